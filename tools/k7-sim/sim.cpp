/*
 * Loads a class's paragon catalog and builds, projects one build onto its route boards, parses
 * script lines into commands, and keeps the simulated game state that those commands change.
 * load_sim_data produces the SimData a Sim is constructed from. parse_command turns each line into
 * a Command, and Sim::apply changes pan, zoom, screen, board or glows and reports whether the
 * picture changed. scene_setup hands the state to the renderer, and truth and node_position read
 * positions back from the scene rendered from it, as the renderer's hub plus the selected board's
 * cells times the shown pitch.
 */
#include "sim.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "paragon/build_list.h"
#include "paragon/catalog.h"
#include "paragon/projection.h"

namespace k7::sim {
namespace {

// Bounds that set_pose clamps every zoom to.
constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 10;
// Delay a bare `reopen` gets; it is also written into the command's text.
constexpr std::int64_t kDefaultReopenDelayMs = 500;

// Splits on spaces, tabs and carriage returns, so runs of separators give no empty words: " pan
// 3\t-2\r" gives "pan", "3", "-2". At the last word find_first_of returns npos, which the min
// turns into the line's end.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r", at);
    if (at == std::string_view::npos) return out;
    const std::size_t end = std::min(line.find_first_of(" \t\r", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
}

// The whole word must parse, so "3px" fails, and from_chars rejects a leading '+'; infinities and
// NaN are refused as well.
Result<double> number(std::string_view w) {
  double v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size() || !std::isfinite(v))
    return fail("`{}` is not a number", w);
  return v;
}

// Integers only: "1.5" stops at the '.' and fails; the range is 0 to 3600000.
Result<std::int64_t> milliseconds(std::string_view w) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  if (ec != std::errc() || end != w.data() + w.size() || v < 0 || v > 3'600'000)
    return fail("`{}` is not a duration in milliseconds (0 to 3600000)", w);
  return v;
}

// Zero and negative factors fail here; a positive one multiplies the zoom and set_pose clamps the
// product.
Result<double> zoom_factor(std::string_view w) {
  const double v = K7_TRY(number(w));
  if (v <= 0) return fail("zoom factor `{}` is not above 0", w);
  return v;
}

}  // namespace

Result<SimData> load_sim_data(const std::filesystem::path& data_dir, std::string_view class_slug,
                              const std::optional<std::string>& build_id) {
  const std::filesystem::path folder = data_dir / "game-data" / std::string(class_slug);
  const paragon::ParagonCatalog catalog =
      K7_TRY(paragon::load_paragon_catalog((folder / "paragon-positions.json").string()));
  std::vector<paragon::WarlockBuild> builds = K7_TRY(paragon::load_builds((folder / "builds.json").string()));
  std::optional<std::string> id = build_id;
  if (!id) {
    // build_list gets a copy, so `builds` stays whole for the search and move below.
    for (const paragon::BuildSummary& s : paragon::build_list(std::vector(builds)))
      if (s.paragon_board_count >= 2) {
        id = s.id;
        break;
      }
    if (!id) return fail("no build of class {} has two boards or more", class_slug);
  }
  const auto build = std::find_if(builds.begin(), builds.end(), [&](const auto& b) { return b.id == *id; });
  if (build == builds.end()) return fail("build {} not found", *id);
  // The first build of the list with two boards or more is used when no id was given; an explicit
  // id that is missing fails below instead.
  const paragon::ProjectionReport projection = K7_TRY(paragon::project_build(*build, catalog, 1920, 2064));
  // Moves the build out of `builds`, which is not used afterwards.
  return SimData{std::move(*build), route_boards(projection)};
}

Result<std::optional<Command>> parse_command(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  // Blank lines and lines whose first word starts with '#' are skipped, not errors; a '#' after
  // arguments counts as another argument.
  if (w.empty() || w[0].starts_with('#')) return std::nullopt;
  const std::string_view verb = w[0];
  // Counts arguments after the verb (w is non-empty here). The message says "argument" only for
  // exactly one, else "0 arguments" or "0 to 1 arguments".
  const auto arity = [&](std::size_t least, std::size_t most) -> Result<void> {
    if (w.size() - 1 < least || w.size() - 1 > most)
      return fail("`{}` takes {} argument{}", verb,
                  least == most ? fmt::to_string(least) : fmt::format("{} to {}", least, most),
                  least == 1 && most == 1 ? "" : "s");
    return {};
  };
  Command c;
  using K = Command::Kind;
  if (verb == "pan") {
    K7_TRY(arity(2, 2));
    // Each K7_TRY returns its failure at once, so a bad number leaves the half-filled Command
    // unused.
    c.kind = K::pan, c.x = K7_TRY(number(w[1])), c.y = K7_TRY(number(w[2]));
  } else if (verb == "zoom") {
    K7_TRY(arity(1, 1));
    c.kind = K::zoom, c.x = K7_TRY(zoom_factor(w[1]));
  } else if (verb == "screen") {
    K7_TRY(arity(1, 1));
    if (w[1] != "paragon" && w[1] != "skill_tree")
      return fail("screen `{}` is neither paragon nor skill_tree", w[1]);
    c.kind = K::screen, c.arg = w[1];
  } else if (verb == "board") {
    K7_TRY(arity(1, 1));
    // Not checked here; apply resolves next, prev or a slug against the route.
    c.kind = K::board, c.arg = w[1];
  } else if (verb == "glide") {
    K7_TRY(arity(4, 4));
    c.kind = K::glide, c.x = K7_TRY(number(w[1])), c.y = K7_TRY(number(w[2]));
    c.rate = K7_TRY(zoom_factor(w[3])), c.ms = K7_TRY(milliseconds(w[4]));
  } else if (verb == "wait") {
    K7_TRY(arity(1, 1));
    c.kind = K::wait, c.ms = K7_TRY(milliseconds(w[1]));
  } else if (verb == "reopen") {
    K7_TRY(arity(0, 1));
    c.kind = K::reopen, c.ms = w.size() > 1 ? K7_TRY(milliseconds(w[1])) : kDefaultReopenDelayMs;
  } else if (verb == "node") {
    K7_TRY(arity(1, 1));
    c.kind = K::node, c.arg = w[1];
  } else if (verb == "glows") {
    K7_TRY(arity(1, 1));
    if (w[1] != "on" && w[1] != "off") return fail("glows `{}` is neither on nor off", w[1]);
    c.kind = K::glows, c.arg = w[1];
  } else if (verb == "status" || verb == "quit") {
    K7_TRY(arity(0, 0));
    c.kind = verb == "status" ? K::status : K::quit;
  } else {
    return fail("unknown command `{}`", verb);
  }
  // Rebuilds the text from the words, so "  pan 3   -2" is written back as "pan 3 -2".
  c.text = std::string(verb);
  for (std::size_t i = 1; i < w.size(); ++i) c.text += fmt::format(" {}", w[i]);
  // A bare `reopen` reads back as "reopen 500", with the default delay.
  if (c.kind == K::reopen && w.size() == 1) c.text += fmt::format(" {}", c.ms);
  return c;
}

Sim::Sim(SimData data, std::uint32_t width, std::uint32_t height)
    : data_(std::move(data)), width_(width), height_(height) {}

bool Sim::resize(std::uint32_t width, std::uint32_t height) {
  if (width == width_ && height == height_) return false;
  width_ = width, height_ = height;
  return true;
}

bool Sim::set_pose(const scene::BoardPose& pose) {
  // Zoom is clamped before comparing: at 8, `zoom 2` gives 10, and a second `zoom 2` gives 10
  // again and returns false.
  const scene::BoardPose next{pose.pan_x, pose.pan_y, std::clamp(pose.zoom, kMinZoom, kMaxZoom)};
  if (next.pan_x == pose_.pan_x && next.pan_y == pose_.pan_y && next.zoom == pose_.zoom) return false;
  pose_ = next;
  // The pose is stored on either screen, but only the paragon screen shows it.
  return screen_ == scene::Screen::paragon;
}

Result<bool> Sim::apply(const Command& c) {
  using K = Command::Kind;
  switch (c.kind) {
    case K::pan:
      return set_pose({pose_.pan_x + c.x, pose_.pan_y + c.y, pose_.zoom});
    case K::zoom:
      return set_pose({pose_.pan_x, pose_.pan_y, pose_.zoom * c.x});
    case K::screen: {
      const scene::Screen next = c.arg == "paragon" ? scene::Screen::paragon : scene::Screen::skill_tree;
      const bool changed = next != screen_;
      screen_ = next;
      return changed;
    }
    case K::board: {
      const std::size_t n = data_.boards.size(), before = board_;
      if (c.arg == "next") {
        // Wraps both ways: with 3 boards, next from 2 gives 0 and prev from 0 gives (0 + 3 - 1) %
        // 3 = 2.
        board_ = (board_ + 1) % n;
      } else if (c.arg == "prev") {
        board_ = (board_ + n - 1) % n;
      } else {
        const auto it = std::find_if(data_.boards.begin(), data_.boards.end(),
                                     [&](const RouteBoard& b) { return b.slug == c.arg; });
        if (it == data_.boards.end())
          return fail("board {} is not on the route of {}", c.arg, data_.build.id);
        board_ = std::size_t(it - data_.boards.begin());
      }
      // board_ changes on the skill tree screen too, but the picture changes only on the paragon
      // screen.
      return board_ != before && screen_ == scene::Screen::paragon;
    }
    case K::glows: {
      const bool on = c.arg == "on", changed = on != glows_;
      glows_ = on;
      return changed;
    }
    default:
      return false;
  }
}

scene::SceneSetup Sim::scene_setup() const {
  scene::SceneSetup out;
  out.width = width_;
  out.height = height_;
  out.screen = screen_;
  out.board = pose_;
  out.layout = board().layout;
  return out;
}

std::string Sim::truth(const scene::Scene& shown) const {
  std::string hub = "none", pitch = "none";
  if (shown.board) {
    const RouteBoard& b = board();
    // The calibrated hub in frame pixels: renderer hub 900, pitch 20, board hub -0.5 gives
    // 890.000.
    hub = fmt::format("{:.3f},{:.3f}", shown.board->hub_x + b.hub[0] * shown.board->pitch,
                      shown.board->hub_y + b.hub[1] * shown.board->pitch);
    pitch = fmt::format("{:.4f}", shown.board->pitch);
  }
  // Starts with a space so it can be appended to a status line.
  return fmt::format(" board={} screen={} hub={} pitch={} zoom={:.6f} pan={:.3f},{:.3f} size={}x{}",
                     board().slug,
                     scene::tag_name(screen_ == scene::Screen::paragon ? scene::ScreenTag::paragon
                                                                       : scene::ScreenTag::skill_tree),
                     hub, pitch, pose_.zoom, pose_.pan_x, pose_.pan_y, width_, height_);
}

std::optional<std::array<double, 2>> Sim::node_position(const scene::Scene& shown,
                                                        std::string_view id) const {
  if (!shown.board) return std::nullopt;
  const RouteBoard& b = board();
  for (const RouteNode& n : b.nodes)
    if (n.id == id) {
      const double p = shown.board->pitch;
      // Matches the node places that lay_out puts in the layout: hub_x 900, board hub 0.5, cell
      // 2.5 and pitch 20 give 900 + 3 × 20 = 960. With duplicate ids the first node wins.
      return std::array{shown.board->hub_x + (b.hub[0] + n.cell[0]) * p,
                        shown.board->hub_y + (b.hub[1] + n.cell[1]) * p};
    }
  return std::nullopt;
}

}  // namespace k7::sim
