// route_accuracy: how closely the overlay's route follows the board, as a player would see it over the
// simulated game. On a private X server with a compositor it starts k7-sim (with its frame trace) and the
// real k7-overlay (with its own configuration folder and track log), lets the overlay calibrate on the
// route's second board, drives the game through scripted scenarios (slow pans, glides, jumps, zooms with and
// without pans, a skill-tree round trip, board changes, a window reopen) and prints one table per frame size.
//
// A poll's drawn route is the last calibration's hub (the track log's calibration line) plus the poll's pan,
// mapped to the frame as the front end maps it (hub at the alignment's offset, rounded to 0.1 %; one cell the
// calibrated pitch in 0.01 % of the frame width, times the pan's scale). Its error is the largest distance
// between a drawn and a true allocated node of the shown board on screen; during motion a poll counts against
// every frame it could have come from (each frame shown since the previous poll, and the one showing when
// that poll ended) and is off when it is more than a quarter cell from all of them. At the end of each rest
// a screenshot finds the current marker and measures it against k7-sim's `node` position.
//
//   route_accuracy [--size WxH]... [--only NAME] [--keep DIR]
//
// --size (repeatable; 1920x2064 and 2560x1440 by default), --only runs the scenarios whose name contains
// NAME, --keep saves the screenshots, the track logs and the traces in DIR.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sim.h"
#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using k7::sim::RouteBoard;
using k7::sim_test::milliseconds;
using k7::sim_test::SimDriver;
using k7::sim_test::StatusLine;

constexpr const char* kGameTitle = "Kharos VII";
constexpr const char* kOverlayTitle = "V7 Izova Rozezed";
constexpr double kQuarterCell = 0.25;
constexpr double kInf = std::numeric_limits<double>::infinity();

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sleep_ms(double ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// One frame k7-sim showed, from its trace.
struct Frame {
  double ms = 0;
  std::string board;  // the shown board's slug
  bool paragon = false;
  double hub_x = NAN, hub_y = NAN, pitch = NAN;  // NaN when no board shows
  std::uint32_t width = 0, height = 0;
};

std::vector<Frame> read_trace(const fs::path& path) {
  std::vector<Frame> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    StatusLine f = k7::sim_test::words_of(line);
    Frame fr;
    fr.ms = std::strtod(line.c_str(), nullptr);
    fr.board = f.fields["board"];
    fr.paragon = f.fields["screen"] == "paragon";
    fr.hub_x = f.number("hub", 0), fr.hub_y = f.number("hub", 1), fr.pitch = f.number("pitch");
    std::sscanf(f.fields["size"].c_str(), "%ux%u", &fr.width, &fr.height);
    if (fr.ms > 0) out.push_back(fr);
  }
  return out;
}

// Where the front end draws the hub and one cell, in frame pixels, after a calibration.
struct Alignment {
  double hub_x = 0, hub_y = 0, cell = 0;
};

// A tick row of the track log, with the alignment of the calibration before it.
struct Poll {
  double ms = 0;
  int status = 0;
  double tx = 0, ty = 0, scale = 1;
  std::optional<Alignment> alignment;
};

std::vector<Poll> read_track_log(const fs::path& path) {
  std::vector<Poll> out;
  std::optional<Alignment> alignment;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("CALIBRATE,")) {
      const StatusLine f = k7::sim_test::words_of(line, ',');
      const double fw = f.number("fw"), fh = f.number("fh");
      const double x_pct = std::round(f.number("hub_x_pct") * 10) / 10;
      const double y_pct = std::round(f.number("hub_y_pct") * 10) / 10;
      const double cell_pct = std::round(100 * 100 * f.number("pitch") / fw) / 100;
      if (std::isfinite(x_pct) && std::isfinite(y_pct))
        alignment = Alignment{x_pct * fw / 100, y_pct * fh / 100, cell_pct * fw / 100};
      continue;
    }
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
    std::vector<double> v;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t comma = std::min(line.find(',', at), line.size());
      v.push_back(std::strtod(line.c_str() + at, nullptr));
      at = comma + 1;
    }
    if (v.size() < 17) continue;
    out.push_back({v[1], int(v[7]), v[14], v[16], v[4], alignment});
  }
  return out;
}

// The allocated nodes of each route board (pivot-relative cells) and its first route step.
struct BoardNodes {
  std::vector<std::array<double, 2>> allocated;
  std::string first_step;
  std::array<double, 2> first_step_cell{};
};

std::map<std::string, BoardNodes> nodes_of(const std::vector<RouteBoard>& boards) {
  std::map<std::string, BoardNodes> out;
  for (const RouteBoard& b : boards) {
    BoardNodes& n = out[b.slug];
    std::optional<std::uint64_t> first;
    for (const auto& node : b.nodes) {
      if (node.allocated) n.allocated.push_back(node.cell);
      if (node.step && (!first || *node.step < *first)) {
        first = node.step;
        n.first_step = node.id;
        n.first_step_cell = node.cell;
      }
    }
  }
  return out;
}

// The drawn and the true place of a node (pivot-relative cell) of a poll over a frame.
std::array<double, 2> drawn_node(const Poll& p, std::array<double, 2> cell) {
  const Alignment& a = *p.alignment;
  return {a.hub_x + p.tx + cell[0] * a.cell * p.scale, a.hub_y + p.ty + cell[1] * a.cell * p.scale};
}

std::array<double, 2> true_node(const Frame& f, std::array<double, 2> cell) {
  return {f.hub_x + cell[0] * f.pitch, f.hub_y + cell[1] * f.pitch};
}

// The poll's error over a frame, in cells of that frame: the farthest allocated node on screen (the hub when
// none is); infinite when the frame shows no board or nothing is drawn.
double error_cells(const Poll& p, const Frame& f, const std::map<std::string, BoardNodes>& nodes) {
  if (!p.alignment || !f.paragon || !std::isfinite(f.pitch) || f.pitch <= 0) return kInf;
  double worst = -1;
  if (const auto it = nodes.find(f.board); it != nodes.end())
    for (const auto& cell : it->second.allocated) {
      const auto t = true_node(f, cell);
      if (t[0] < 0 || t[1] < 0 || t[0] >= f.width || t[1] >= f.height) continue;
      const auto d = drawn_node(p, cell);
      worst = std::max(worst, std::hypot(d[0] - t[0], d[1] - t[1]));
    }
  if (worst < 0) {
    const auto d = drawn_node(p, {0, 0});
    worst = std::hypot(d[0] - f.hub_x, d[1] - f.hub_y);
  }
  return worst / f.pitch;
}

// One stop of the board: the motion from `start` to `stop`, the rest until `end` (wall-clock ms).
struct Stop {
  std::string scenario;
  std::string what;  // the commands, for the detail lines
  double start = 0, stop = 0, end = 0;
  // Filled at the end of the rest:
  double shot_px = NAN;      // the current marker on the screenshot against its node (NaN: not found)
  double shot_log_px = NAN;  // the same node as the track log places it
};

struct PollVerdict {
  bool locked = false;
  bool off = false;           // more than a quarter cell from every frame it could have come from
  double error_cells = kInf;  // the smallest over those frames
  double error_px = kInf;
};

// The frames a poll ending at `ms` could have come from: the one showing when the previous poll ended and
// every frame shown after it up to `ms`.
PollVerdict judge(const Poll& p, double previous_ms, const std::vector<Frame>& frames,
                  const std::map<std::string, BoardNodes>& nodes) {
  PollVerdict v;
  v.locked = p.status == 2;
  auto it = std::upper_bound(frames.begin(), frames.end(), previous_ms,
                             [](double ms, const Frame& f) { return ms < f.ms; });
  if (it != frames.begin()) --it;
  for (; it != frames.end() && it->ms <= p.ms; ++it) {
    const double e = error_cells(p, *it, nodes);
    if (e < v.error_cells) v.error_cells = e, v.error_px = e * it->pitch;
  }
  v.off = !(v.error_cells <= kQuarterCell);
  return v;
}

struct StopFigures {
  int motion_locked = 0, motion_off = 0;     // locked polls during the motion, and those off the board
  int after_locked = 0, after_off = 0;       // after it, up to the end of the rest
  std::optional<double> settled_s;           // until every later poll is locked and on the board
  int settled_poll = 0;                      // from which poll after the stop (1: the first)
  double rest_px = kInf, rest_cells = kInf;  // the last poll of the rest
  int polls = 0;
  double seconds = 0;
};

StopFigures figures_of(const Stop& s, const std::vector<Poll>& polls, const std::vector<Frame>& frames,
                       const std::map<std::string, BoardNodes>& nodes) {
  StopFigures out;
  out.seconds = (s.end - s.start) / 1000;
  std::optional<double> good_since;
  int after = 0;
  for (std::size_t i = 1; i < polls.size(); ++i) {
    const Poll& p = polls[i];
    if (p.ms <= s.start || p.ms > s.end) continue;
    ++out.polls;
    const PollVerdict v = judge(p, polls[i - 1].ms, frames, nodes);
    const bool moving = p.ms <= s.stop;
    (moving ? out.motion_locked : out.after_locked) += v.locked;
    (moving ? out.motion_off : out.after_off) += v.locked && v.off;
    if (moving) continue;
    ++after;
    if (!v.locked || v.off) {
      good_since.reset();
    } else if (!good_since) {
      good_since = p.ms;
      out.settled_poll = after;
    }
    out.rest_px = v.error_px, out.rest_cells = v.error_cells;
  }
  if (good_since) out.settled_s = std::max(0.0, (*good_since - s.stop) / 1000);
  return out;
}

struct Options {
  std::vector<std::array<std::uint32_t, 2>> sizes;
  std::string only;
  fs::path keep;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        fmt::print(stderr, "route_accuracy: missing value after {}\n", a);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--size") {
      unsigned w = 0, h = 0;
      if (std::sscanf(value().c_str(), "%ux%u", &w, &h) != 2 || w < 640 || h < 480 || w > 2560 || h > 2160) {
        fmt::print(stderr, "route_accuracy: --size takes WxH, at most 2560x2160\n");
        std::exit(2);
      }
      o.sizes.push_back({w, h});
    } else if (a == "--only") {
      o.only = value();
    } else if (a == "--keep") {
      o.keep = value();
    } else {
      fmt::print(stderr, "usage: route_accuracy [--size WxH]... [--only NAME] [--keep DIR]\n");
      std::exit(2);
    }
  }
  if (o.sizes.empty()) o.sizes = {{1920, 2064}, {2560, 1440}};
  return o;
}

// One run over one frame size: the game, the overlay, the scenarios and their stops.
class Run {
 public:
  Run(std::uint32_t width, std::uint32_t height, const Options& options, std::vector<RouteBoard> boards)
      : width_(width),
        height_(height),
        options_(options),
        boards_(std::move(boards)),
        nodes_(nodes_of(boards_)) {
    home_ = fs::temp_directory_path() / fmt::format("k7-route-accuracy-{}-{}x{}", getpid(), width, height);
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    display_ = XOpenDisplay(x_.display().c_str());
    if (!display_) throw std::runtime_error("cannot open " + x_.display());
    sim_.emplace(K7_SIM_BINARY, x_.display(),
                 std::vector<std::string>{"--size", fmt::format("{}x{}", width, height), "--position", "0,0",
                                          "--trace", (home_ / "trace.txt").string()});
    shown_ = sim_->ready();
  }

  ~Run() {
    overlay_.reset();
    sim_.reset();
    if (display_) XCloseDisplay(display_);
    if (!options_.keep.empty()) {
      const std::string tag = fmt::format("{}x{}", width_, height_);
      fs::create_directories(options_.keep);
      fs::copy_file(home_ / "track.log", options_.keep / ("route-accuracy-" + tag + "-track.log"),
                    fs::copy_options::overwrite_existing);
      fs::copy_file(home_ / "trace.txt", options_.keep / ("route-accuracy-" + tag + "-trace.txt"),
                    fs::copy_options::overwrite_existing);
    }
    fs::remove_all(home_);
  }

  // The overlay starts on the route's first board while the game shows the second; moving it there (F9)
  // calibrates it on that board.
  void start_overlay() {
    send("board " + boards_.at(1).slug);
    overlay_.emplace(
        std::vector<std::string>{K7_OVERLAY_BINARY},
        std::vector<std::string>{"DISPLAY=" + x_.display(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "K7_TRACK_LOG=" + (home_ / "track.log").string()});
    const auto game = window(kGameTitle);
    if (!game) throw std::runtime_error("no game window");
    if (!k7::sim_test::eventually(
            [&] {
              const auto o = window(kOverlayTitle);
              return o && o->x == game->x && o->y == game->y && o->width == game->width &&
                     o->height == game->height;
            },
            milliseconds(90000)))
      throw std::runtime_error("the overlay never covered the game");
    k7::x11_test::Process xdotool({"xdotool", "key", "F9"}, {"DISPLAY=" + x_.display()});
    xdotool.wait_exit(milliseconds(10000));
    const double since = now_ms();
    if (!k7::sim_test::eventually([&] { return calibrations() >= 1; }, milliseconds(60000)))
      throw std::runtime_error("the overlay never calibrated");
    // Until the route stands on the board.
    Stop warm{"start", "F9", since, since, since};
    rest(warm, 3000, 30000);
  }

  // A scenario of motions, each followed by a rest of at least `rest_ms` (up to `longest_ms` until the polls
  // are locked and on the board).
  void scenario(const std::string& name, const std::vector<std::string>& motions, double rest_ms = 3000,
                double longest_ms = 3000) {
    if (!options_.only.empty() && name.find(options_.only) == std::string::npos) return;
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    for (const std::string& motion : motions) {
      Stop s{name, motion, now_ms()};
      std::size_t from = 0;
      while (from < motion.size()) {  // commands joined by "; "
        const std::size_t end = std::min(motion.find("; ", from), motion.size());
        send(motion.substr(from, end - from));
        from = end + 2;
      }
      s.stop = now_ms();
      rest(s, rest_ms, longest_ms);
      screenshot(s);
      stops_.push_back(s);
      detail(s);
    }
  }

  double pitch() const { return shown_.number("pitch"); }

  void print_table() const {
    const std::vector<Poll> polls = read_track_log(home_ / "track.log");
    const std::vector<Frame> frames = read_trace(home_ / "trace.txt");
    fmt::print("\n{} x {}:\n", width_, height_);
    fmt::print(
        "| scenario | stops | error at rest px | cells | marker on screenshot px | locked off in motion | "
        "locked off after | settled s | polls/s |\n|---|---|---|---|---|---|---|---|---|\n");
    const auto num = [](double v, int decimals) {
      return std::isfinite(v) ? fmt::format("{:.{}f}", v, decimals) : std::string("-");
    };
    for (const std::string& name : order_) {
      int stops = 0, m_locked = 0, m_off = 0, a_locked = 0, a_off = 0, polls_n = 0;
      double rest_px = 0, rest_cells = 0, shot = 0, seconds = 0, settled = 0;
      bool never = false, shot_missing = false;
      for (const Stop& s : stops_) {
        if (s.scenario != name) continue;
        const StopFigures f = figures_of(s, polls, frames, nodes_);
        ++stops;
        m_locked += f.motion_locked, m_off += f.motion_off, a_locked += f.after_locked, a_off += f.after_off;
        rest_px = std::max(rest_px, f.rest_px), rest_cells = std::max(rest_cells, f.rest_cells);
        if (std::isfinite(s.shot_px))
          shot = std::max(shot, s.shot_px);
        else
          shot_missing = true;
        if (f.settled_s)
          settled = std::max(settled, *f.settled_s);
        else
          never = true;
        polls_n += f.polls, seconds += f.seconds;
      }
      fmt::print("| {} | {} | {} | {} | {}{} | {}/{} | {}/{} | {} | {} |\n", name, stops, num(rest_px, 1),
                 num(rest_cells, 2), num(shot, 1), shot_missing ? " (not found)" : "", m_off, m_locked, a_off,
                 a_locked, never ? std::string("never") : num(settled, 2), num(polls_n / seconds, 1));
    }
  }

 private:
  std::optional<k7::sim_test::TopLevel> window(const char* title) {
    const auto found = k7::sim_test::windows_titled(display_, title);
    return found.size() == 1 ? std::optional(found[0]) : std::nullopt;
  }

  StatusLine send(const std::string& command) {
    StatusLine s = sim_->send(command, milliseconds(60000));
    if (s.head != "ok") throw std::runtime_error(command + ": " + s.text);
    shown_ = s;
    return s;
  }

  std::size_t calibrations() const {
    std::ifstream in(home_ / "track.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with("CALIBRATE,");
    return n;
  }

  // At least `least_ms`; then until the last two seconds of polls are locked and on the board, at most
  // `most_ms` after the stop.
  void rest(Stop& s, double least_ms, double most_ms) {
    sleep_ms(least_ms);
    while (now_ms() - s.stop < most_ms) {
      s.end = now_ms();
      const StopFigures f =
          figures_of(s, read_track_log(home_ / "track.log"), read_trace(home_ / "trace.txt"), nodes_);
      if (f.settled_s && s.end - s.stop - 1000 * *f.settled_s >= 2000) break;
      sleep_ms(250);
    }
    s.end = now_ms();
  }

  // The current marker (the shown board's first route step) on a screenshot, against where k7-sim draws the
  // node and where the track log's last poll draws it.
  void screenshot(Stop& s) {
    const auto it = nodes_.find(shown_.fields["board"]);
    if (it == nodes_.end() || shown_.fields["screen"] != "paragon") return;
    const StatusLine at = send("node " + it->second.first_step);
    const double x = at.number("at", 0), y = at.number("at", 1);
    const std::string keep =
        options_.keep.empty()
            ? std::string()
            : (options_.keep / fmt::format("route-accuracy-{}x{}-{:02}.png", width_, height_, stops_.size()))
                  .string();
    if (!options_.keep.empty()) fs::create_directories(options_.keep);
    const k7::image::Rgb8 shot = k7::sim_test::screenshot(x_.display(), "root", keep);
    if (const auto m = k7::sim_test::current_marker(shot, x, y, 2.5 * pitch()))
      s.shot_px = std::hypot((*m)[0] - x, (*m)[1] - y);
    const std::vector<Poll> polls = read_track_log(home_ / "track.log");
    if (!polls.empty() && polls.back().alignment) {
      const auto d = drawn_node(polls.back(), it->second.first_step_cell);
      s.shot_log_px = std::hypot(d[0] - x, d[1] - y);
    }
  }

  void detail(const Stop& s) const {
    const StopFigures f =
        figures_of(s, read_track_log(home_ / "track.log"), read_trace(home_ / "trace.txt"), nodes_);
    fmt::print(
        stderr,
        "{}x{} {}: {}: rest {:.1f} px ({:.2f} cells), marker {:.1f} px on the screenshot, {:.1f} px by "
        "the log; off {}/{} moving, {}/{} after; settled {}; {} polls in {:.1f} s\n",
        width_, height_, s.scenario, s.what, f.rest_px, f.rest_cells, s.shot_px, s.shot_log_px, f.motion_off,
        f.motion_locked, f.after_off, f.after_locked,
        f.settled_s ? fmt::format("{:.2f} s (from poll {} after the stop)", *f.settled_s, f.settled_poll)
                    : "never",
        f.polls, f.seconds);
  }

  std::uint32_t width_, height_;
  const Options& options_;
  std::vector<RouteBoard> boards_;
  std::map<std::string, BoardNodes> nodes_;
  k7::sim_test::XServer x_{2560, 2160, /*compositor=*/true};
  Display* display_ = nullptr;
  fs::path home_;
  std::optional<SimDriver> sim_;
  std::optional<k7::x11_test::Process> overlay_;
  StatusLine shown_;
  std::vector<std::string> order_;
  std::vector<Stop> stops_;
};

std::string glide(double speed, double degrees, double distance) {
  const double a = degrees * std::numbers::pi / 180;
  return fmt::format("glide {:.1f} {:.1f} 1 {}", speed * std::cos(a), speed * std::sin(a),
                     std::lround(1000 * distance / speed));
}

std::string pan(double dx, double dy) {
  return fmt::format("pan {:.1f} {:.1f}", dx + 0.0, dy + 0.0);  // never "-0.0"
}

void run_scenarios(Run& run) {
  const double p = run.pitch();
  run.scenario("slow pan 45 px/s", {"glide 38 24 1 2500", "glide -38 -24 1 2500"});
  // Eight directions, each glide undone by the next.
  constexpr double kDirections[] = {0, 180, 90, 270, 45, 225, 135, 315};
  for (const double speed : {300.0, 700.0, 1100.0, 1500.0}) {
    std::vector<std::string> glides;
    for (const double d : kDirections) glides.push_back(glide(speed, d, 400));
    run.scenario(fmt::format("glide {:.0f} px/s", speed), glides);
  }
  for (const auto& [cells, degrees] : {std::pair{0.5, 0.0}, {1.0, 135.0}, {2.0, 270.0}, {5.0, 180.0}}) {
    const double a = degrees * std::numbers::pi / 180;
    const double dx = cells * p * std::cos(a), dy = cells * p * std::sin(a);
    run.scenario(fmt::format("jump {} cells", cells), {pan(dx, dy), pan(-dx, -dy)});
  }
  run.scenario("zoom 1.2/s in, out", {"glide 0 0 1.2 1500", "glide 0 0 0.833333 1500"});
  run.scenario("zoom 2/s in, out", {"glide 0 0 2 800", "glide 0 0 0.5 800"});
  run.scenario("zoom 2/s out, in", {"glide 0 0 0.5 800", "glide 0 0 2 800"});
  run.scenario("zoom 1.5/s with pan", {"glide 200 -120 1.5 1000", "glide -200 120 0.666667 1000"});
  run.scenario("skill tree and back", {"screen skill_tree; wait 1500; screen paragon"}, 3000, 20000);
  run.scenario("board change", {"board next", "board prev"}, 3000, 45000);
  run.scenario("window reopen", {"reopen 1000"}, 3000, 30000);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  auto data = k7::sim::load_sim_data(fs::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data) {
    fmt::print(stderr, "route_accuracy: {}\n", data.error());
    return 1;
  }
  if (data->boards.size() < 3) {
    fmt::print(stderr, "route_accuracy: the sample build has fewer than three route boards\n");
    return 1;
  }
  double load[3] = {};
  getloadavg(load, 3);
  fmt::print("route_accuracy: load average {:.1f} at the start\n", load[0]);
  std::fflush(stdout);
  try {
    for (const auto& [w, h] : options.sizes) {
      Run run(w, h, options, data->boards);
      run.start_overlay();
      run_scenarios(run);
      run.print_table();
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "route_accuracy: {}\n", e.what());
    return 1;
  }
  getloadavg(load, 3);
  fmt::print("route_accuracy: load average {:.1f} at the end\n", load[0]);
  return 0;
}
