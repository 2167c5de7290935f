// route_accuracy: how closely the overlay's route follows the board, as a player would see it over the
// simulated game. On a private X server with a compositor it starts k7-sim (with its frame trace) and the
// real k7-overlay (with its own configuration folder and track log), lets the overlay calibrate on the
// route's second board, drives the game through scripted scenarios (slow pans, glides, jumps, zooms with and
// without pans, a fast zoom out and back five times, skill-tree round trips, board changes, a window reopen)
// and prints one table per frame size.
//
//   route_accuracy [--size WxH]... [--only NAME] [--keep DIR] [--busy N] [--overlay PATH]
//
// --size (repeatable; 1920x2064 and 2560x1440 by default), --only runs the scenarios whose name contains
// NAME, --keep saves in DIR the screenshots, the track logs, the traces, each poll's verdict
// (route-accuracy-WxH-polls.csv) and screen grabs taken halfway through each glide, 1 s into each rest and
// over the skill tree (named by their wall-clock ms, to be set beside the polls); --busy runs N busy loops
// (processes that spin at the overlay's priority) from before the overlay starts until the run's table is
// printed; --overlay measures another build of k7-overlay.
//
// What the front end draws, from the track log and the trace (the rows say no more):
// - A poll is a track-log row. Before the first successful calibration line (one with a hub) the front end
//   draws no route; after it, a row draws the route when its status (`anchors`) is 1 (holding) or 2
//   (locked) and it can have come from a frame of the Paragon screen. Status 0 draws nothing.
// - The frames a poll could have come from: the one showing when the previous row was written, and every
//   frame shown after it up to the poll's own row. When all of them show the skill tree the front end's
//   landmarks say so and it hides the route (checked on the screen: see the skill tree below).
// - The drawn route is the last successful calibration's hub (the line's hub_x_pct, hub_y_pct, rounded to
//   0.1 % as the front end rounds them) plus the row's pan, one cell the line's pitch in 0.01 % of the frame
//   width (rounded) times the pan's scale. The route is that of the board the game showed when the
//   calibration line was written (the front end changes its board only when a calibration identifies the
//   new one; the screenshot at each rest checks the current marker, which another board's route puts
//   elsewhere). A calibration line measured for the other kind of board (is_starter) than the one the game
//   showed draws nothing: the front end drops it, and the next calibration places the board.
// - A drawn poll's error over a Paragon frame is the largest distance between a drawn and a true allocated
//   node of the shown board that lies in the frame, in cells of that frame, and infinite over another board.
//   The poll is off when it is more than a quarter cell from every Paragon frame it could have come from,
//   and whenever the frame showing at its row's time is one of the skill tree: a route drawn over the skill
//   tree is off wherever it stands.
//
// The figures, per scenario (the largest over its stops unless said):
// - error at rest: the last poll of each rest; marker on screenshot: the current marker found on a
//   screenshot at the end of each rest against k7-sim's `node` position.
// - off in motion / after: off polls among the drawn ones up to the motion's end (its last command's
//   reply) and after it, summed over the stops; "held" counts the off ones of status 1.
// - settled: from the motion's end until every later poll of the rest is locked, drawn and not off.
// - follow (stops whose trace shows another board): from the first frame that shows the new board until the
//   first poll that, like every later poll of the rest, is drawn, not off and has its alignment from a
//   calibration line written at or after that frame; "never" when the rest ends first or when no screenshot
//   finds the current marker within a quarter cell of the new board's first step (they are taken again for
//   up to 20 s after the rest while the front end draws the route faded as it settles on the board).
// - longest gap: the longest time between two rows, or from the last row to the end of the stop, within the
//   stop (a gap that began in the stop before counts from its row). Calibrations, full scans and the
//   tracker's searches lengthen it.
// - longest hold: the longest run of status-1 rows that starts in the stop, from its first row to the next
//   row of another status (the held route is replaced then).
// - over skill tree: drawn polls over the skill tree (counted in "off"), and the screen grabs taken while
//   the skill tree shows, from 1 s after the first row that can only have come from a skill-tree frame until
//   the Paragon screen comes back, that show the route's current marker where the last row would draw it.
// - on screen: screenshots from the motion's end (for a board change, from when the game showed the new
//   board) until one shows the current marker within a quarter cell of its node on the board shown (the
//   faded route of a board still settling counts): the time of that screenshot, "never" when none does
//   within the rest. Unlike the other figures it is what the player sees, the page's paint included.
// - old route gone (board changes): the time of the first of those screenshots from which on none shows
//   the current marker (as drawn, not faded) within half a cell of where the board left behind had its
//   first route step.
// - polls per second: rows over the scenario's time (they vary with the machine's load).
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "image/codec.h"
#include "route_figures.h"
#include "sim.h"
#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using k7::route_accuracy::Alignment;
using k7::route_accuracy::Frame;
using k7::route_accuracy::Nodes;
using k7::route_accuracy::Poll;
using k7::route_accuracy::PollVerdict;
using k7::route_accuracy::StopFigures;
using k7::sim::RouteBoard;
using k7::sim_test::milliseconds;
using k7::sim_test::SimDriver;
using k7::sim_test::StatusLine;

constexpr const char* kGameTitle = "Kharos VII";
constexpr const char* kOverlayTitle = "V7 Izova Rozezed";
constexpr double kSkillTreeGrace = 1000;  // ms the front end may take to hide the route over the skill tree
constexpr double kSkillTreeGrabEvery = 250;
constexpr double kMarkerWait = 20000;  // ms after a board change's rest until the current marker shows
constexpr double kScreenWatch = 10000;  // ms after a stop that screenshots look for the route on the board
constexpr double kScreenshotPause = 20;  // ms between two of them

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void sleep_ms(double ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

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

// The rows of the track log, each with the alignment of the last successful calibration line before it.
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
      const auto kind = f.fields.find("is_starter");
      const bool starter = kind != f.fields.end() && kind->second == "true";
      if (std::isfinite(x_pct) && std::isfinite(y_pct))
        alignment =
            Alignment{x_pct * fw / 100, y_pct * fh / 100, cell_pct * fw / 100, f.number("ms"), {}, starter};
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

Nodes nodes_of(const std::vector<RouteBoard>& boards) {
  Nodes out;
  for (const RouteBoard& b : boards) {
    k7::route_accuracy::BoardNodes& n = out[b.slug];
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

// The screen (the root window as the compositor shows it) from the top left corner, w × h pixels.
k7::image::Rgb8 grab(Display* display, std::uint32_t w, std::uint32_t h) {
  XImage* x = XGetImage(display, DefaultRootWindow(display), 0, 0, w, h, AllPlanes, ZPixmap);
  if (!x) throw std::runtime_error("XGetImage failed");
  k7::image::Rgb8 out(w, h);
  const bool bgrx = x->bits_per_pixel == 32 && x->red_mask == 0xff0000 && x->green_mask == 0xff00 &&
                    x->blue_mask == 0xff && x->byte_order == LSBFirst;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* o = out.row(y);
    const auto* in = reinterpret_cast<const std::uint8_t*>(x->data) + std::size_t(y) * x->bytes_per_line;
    for (std::uint32_t i = 0; i < w; ++i, o += 3) {
      if (bgrx) {
        o[0] = in[4 * i + 2], o[1] = in[4 * i + 1], o[2] = in[4 * i];
      } else {
        const unsigned long p = XGetPixel(x, int(i), int(y));
        o[0] = std::uint8_t((p & x->red_mask) >> 16), o[1] = std::uint8_t((p & x->green_mask) >> 8);
        o[2] = std::uint8_t(p & x->blue_mask);
      }
    }
  }
  XDestroyImage(x);
  return out;
}

// N processes that spin until they are killed or this program ends.
class BusyLoops {
 public:
  explicit BusyLoops(int n) {
    const pid_t parent = getpid();
    for (int i = 0; i < n; ++i) {
      const pid_t pid = fork();
      if (pid < 0) throw std::runtime_error("fork failed");
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        volatile std::uint64_t spin = 0;
        while (true) spin = spin + 1;
      }
      pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) kill(pid, SIGKILL);
    for (const pid_t pid : pids_)
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// One stop of the board: its commands, the motion from `start` to `stop`, the rest until `end`.
struct Stop {
  std::string scenario;
  std::string what;  // the commands, for the detail lines
  k7::route_accuracy::Window window;
  bool skill_tree = false;  // the motion shows the skill tree
  // Filled at the end of the rest:
  double shot_px = NAN;      // the current marker on the screenshot against its node (NaN: not found)
  double shot_log_px = NAN;  // the same node as the track log places it
  double shot_pitch = NAN;   // the board's pitch then
  double shot_ms = NAN;      // when it was taken
  int skill_grabs = 0, skill_grabs_with_route = 0;
  // Screenshots from the stop (see the header): where the first route step of the board shown before the
  // motion stood, and the seconds after the stop until the screen showed the route on the board and until
  // it no longer showed that old step's marker (NaN: never, or not asked).
  std::optional<std::array<double, 2>> old_step_at;
  double on_screen_s = NAN;
  double old_gone_s = NAN;
};

struct Options {
  std::vector<std::array<std::uint32_t, 2>> sizes;
  std::string only;
  fs::path keep;
  int busy = 0;
  std::string overlay = K7_OVERLAY_BINARY;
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
    } else if (a == "--overlay") {
      o.overlay = value();
    } else if (a == "--busy") {
      const std::string v = value();
      char* end = nullptr;
      const long n = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || n < 0 || n > 64) {
        fmt::print(stderr, "route_accuracy: --busy takes a number of loops from 0 to 64\n");
        std::exit(2);
      }
      o.busy = int(n);
    } else {
      fmt::print(stderr,
                 "usage: route_accuracy [--size WxH]... [--only NAME] [--keep DIR] [--busy N] [--overlay PATH]\n");
      std::exit(2);
    }
  }
  if (o.sizes.empty()) o.sizes = {{1920, 2064}, {2560, 1440}};
  return o;
}

// The screenshot at the end of the stop's rest found the current marker within a quarter cell of its node.
bool marker_on_board(const Stop& s) {
  return s.shot_px <= k7::route_accuracy::kQuarterCell * s.shot_pitch;
}

std::string num(double v, int decimals) {
  return std::isfinite(v) ? fmt::format("{:.{}f}", v, decimals) : std::string("-");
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
    if (!options_.keep.empty()) fs::create_directories(options_.keep);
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
    busy_.reset();
    if (display_) XCloseDisplay(display_);
    if (!options_.keep.empty()) {
      for (const char* name : {"track.log", "trace.txt"})
        if (fs::exists(home_ / name))
          fs::copy_file(home_ / name, keep_path(name), fs::copy_options::overwrite_existing);
    }
    fs::remove_all(home_);
  }

  // The overlay starts on the route's first board while the game shows the second; moving it there (F9)
  // calibrates it on that board. The busy loops start first.
  void start_overlay() {
    if (options_.busy > 0) busy_.emplace(options_.busy);
    send("board " + boards_.at(1).slug);
    overlay_.emplace(
        std::vector<std::string>{options_.overlay},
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
    Stop warm{"start", "F9", {since, since, since}};
    rest(warm, 3000, 30000);
  }

  // A scenario of motions, each followed by a rest of at least `rest_ms` (up to `longest_ms` until the polls
  // are locked and on the board).
  void scenario(const std::string& name, const std::vector<std::string>& motions, double rest_ms = 3000,
                double longest_ms = 3000) {
    if (!options_.only.empty() && name.find(options_.only) == std::string::npos) return;
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    for (const std::string& motion : motions) {
      Stop s{name, motion, {now_ms()}};
      s.old_step_at = first_step_on_screen();
      std::vector<std::pair<double, k7::image::Rgb8>> grabs;  // kept for --keep
      std::size_t from = 0;
      while (from < motion.size()) {  // commands joined by "; "
        const std::size_t end = std::min(motion.find("; ", from), motion.size());
        run_command(s, motion.substr(from, end - from), grabs);
        from = end + 2;
      }
      s.window.stop = now_ms();
      rest(s, rest_ms, longest_ms, &grabs);
      screenshot(s);
      // After a board change the front end draws the route faded while it settles on the new board, which
      // hides the marker's colour: the screenshot is taken again until it shows the marker, for up to 20 s.
      const bool changed =
          k7::route_accuracy::board_change_ms(recorded().frames, s.window.start, s.window.end).has_value();
      while (changed && !marker_on_board(s) && now_ms() - s.window.end < kMarkerWait) {
        sleep_ms(2000);
        screenshot(s);
      }
      for (const auto& [ms, image] : grabs)
        save(image, fmt::format("{:02}-grab-{:.0f}.png", stops_.size(), ms));
      stops_.push_back(s);
      detail(s);
    }
  }

  double pitch() const { return shown_.number("pitch"); }

  void print_table() const {
    const auto [polls, frames] = recorded();
    fmt::print("\n{} x {}{}:\n", width_, height_,
               options_.busy > 0 ? fmt::format(", {} busy loops beside the overlay", options_.busy) : "");
    fmt::print(
        "| scenario | stops | error at rest px | cells | marker on screenshot px | off in motion (held) | "
        "off after (held) | settled s | on screen s | follow s | old route gone s | longest gap ms | "
        "longest hold ms | over skill tree | polls/s |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
        "---|\n");
    for (const std::string& name : order_) {
      int stops = 0, polls_n = 0, over = 0, grabs = 0, grabs_route = 0;
      int m_drawn = 0, m_off = 0, m_held = 0, a_drawn = 0, a_off = 0, a_held = 0;
      double rest_px = 0, rest_cells = 0, shot = NAN, seconds = 0, settled = 0, follow = 0, gap = 0, hold = 0;
      double on_screen = 0, old_gone = 0;
      bool never = false, shot_missing = false, changes = false, never_followed = false, skill = false;
      bool never_on_screen = false, old_never_gone = false;
      for (const Stop& s : stops_) {
        if (s.scenario != name) continue;
        const StopFigures f = k7::route_accuracy::figures_of(s.window, polls, frames, nodes_);
        ++stops;
        m_drawn += f.motion_drawn, m_off += f.motion_off, m_held += f.motion_off_held;
        a_drawn += f.after_drawn, a_off += f.after_off, a_held += f.after_off_held;
        rest_px = std::max(rest_px, f.rest_px), rest_cells = std::max(rest_cells, f.rest_cells);
        if (std::isfinite(s.shot_px))
          shot = std::isnan(shot) ? s.shot_px : std::max(shot, s.shot_px);
        else
          shot_missing = true;
        if (f.settled_s)
          settled = std::max(settled, *f.settled_s);
        else
          never = true;
        if (std::isfinite(s.on_screen_s))
          on_screen = std::max(on_screen, s.on_screen_s);
        else
          never_on_screen = true;
        if (f.board_change_ms) {
          changes = true;
          if (std::isfinite(s.old_gone_s))
            old_gone = std::max(old_gone, s.old_gone_s);
          else
            old_never_gone = true;
          if (f.follow_s && marker_on_board(s))
            follow = std::max(follow, *f.follow_s);
          else
            never_followed = true;
        }
        gap = std::max(gap, f.longest_gap_ms), hold = std::max(hold, f.longest_hold_ms);
        over += f.over_skill_tree;
        skill |= s.skill_tree, grabs += s.skill_grabs, grabs_route += s.skill_grabs_with_route;
        polls_n += f.polls, seconds += f.seconds;
      }
      fmt::print(
          "| {} | {} | {} | {} | {}{} | {}/{} ({}) | {}/{} ({}) | {} | {} | {} | {} | {:.0f} | {:.0f} | {} | {} "
          "|\n",
          name, stops, num(rest_px, 1), num(rest_cells, 2), num(shot, 1), shot_missing ? " (not found)" : "",
          m_off, m_drawn, m_held, a_off, a_drawn, a_held, never ? std::string("never") : num(settled, 2),
          never_on_screen ? std::string("never") : num(on_screen, 2),
          !changes         ? std::string("-")
          : never_followed ? std::string("never")
                           : num(follow, 2),
          !changes ? std::string("-") : old_never_gone ? std::string("never") : num(old_gone, 2), gap, hold,
          skill ? fmt::format("{} polls, {}/{} grabs", over, grabs_route, grabs) : std::to_string(over),
          num(polls_n / seconds, 1));
    }
    if (!options_.keep.empty()) write_verdicts(polls, frames);
  }

 private:
  std::optional<k7::sim_test::TopLevel> window(const char* title) {
    const auto found = k7::sim_test::windows_titled(display_, title);
    return found.size() == 1 ? std::optional(found[0]) : std::nullopt;
  }

  // The rows and frames so far, each row's alignment naming the board the front end draws.
  struct Recording {
    std::vector<Poll> polls;
    std::vector<Frame> frames;
  };
  Recording recorded() const {
    Recording r{read_track_log(home_ / "track.log"), read_trace(home_ / "trace.txt")};
    k7::route_accuracy::name_drawn_boards(r.polls, r.frames);
    return r;
  }

  fs::path keep_path(const std::string& name) const {
    return options_.keep / fmt::format("route-accuracy-{}x{}{}-{}", width_, height_,
                                       options_.busy > 0 ? fmt::format("-busy{}", options_.busy) : "", name);
  }

  void save(const k7::image::Rgb8& image, const std::string& name) const {
    if (options_.keep.empty()) return;
    if (auto written = k7::image::write_png_file(keep_path(name), image); !written)
      fmt::print(stderr, "route_accuracy: {}\n", written.error());
  }

  StatusLine send(const std::string& command) {
    StatusLine s = sim_->send(command, milliseconds(60000));
    if (s.head != "ok") throw std::runtime_error(command + ": " + s.text);
    shown_ = s;
    return s;
  }

  StatusLine reply(const std::string& command) {
    StatusLine s = sim_->next(milliseconds(60000));
    if (s.head != "ok") throw std::runtime_error(command + ": " + s.text);
    shown_ = s;
    return s;
  }

  // One command of a motion. A wait while the skill tree shows watches the screen for the route; with --keep
  // a glide's screen is grabbed halfway through.
  void run_command(Stop& s, const std::string& command,
                   std::vector<std::pair<double, k7::image::Rgb8>>& grabs) {
    if (command == "screen skill_tree") s.skill_tree = true;
    int ms = 0;
    if (command.starts_with("wait ") && shown_.fields["screen"] == "skill_tree" &&
        std::sscanf(command.c_str(), "wait %d", &ms) == 1) {
      sim_->post(command);
      const double until = now_ms() + ms;
      while (now_ms() < until) {
        const double at = now_ms();
        watch_skill_tree(s);
        sleep_ms(std::min(kSkillTreeGrabEvery - (now_ms() - at), until - now_ms()));
      }
      reply(command);
      return;
    }
    if (!options_.keep.empty() && command.starts_with("glide ")) {
      double dx = 0, dy = 0, rate = 0;
      if (std::sscanf(command.c_str(), "glide %lf %lf %lf %d", &dx, &dy, &rate, &ms) == 4) {
        sim_->post(command);
        sleep_ms(ms / 2.0);
        const double at = now_ms();
        grabs.emplace_back(at, grab(display_, width_, height_));
        reply(command);
        return;
      }
    }
    send(command);
  }

  // While the skill tree shows, from 1 s after the first row that can only have come from a skill-tree frame:
  // a grab of the screen, and whether it shows the current marker where the last row would draw it.
  void watch_skill_tree(Stop& s) {
    const auto [polls, frames] = recorded();
    const auto skill = std::find_if(frames.begin(), frames.end(),
                                    [&](const Frame& f) { return f.ms > s.window.start && !f.paragon; });
    if (skill == frames.end()) return;
    std::optional<double> hidden_since;
    for (std::size_t i = 1; i < polls.size() && !hidden_since; ++i)
      if (polls[i - 1].ms >= skill->ms) hidden_since = polls[i].ms;
    if (!hidden_since || now_ms() < *hidden_since + kSkillTreeGrace) return;
    const auto last = std::find_if(polls.rbegin(), polls.rend(), [](const Poll& p) { return p.alignment; });
    const auto board = nodes_.find(shown_.fields["board"]);
    if (last == polls.rend() || board == nodes_.end()) return;
    const double at = now_ms();
    const k7::image::Rgb8 shot = grab(display_, width_, height_);
    const auto d = k7::route_accuracy::drawn_node(*last, board->second.first_step_cell);
    const double radius = std::max(40.0, 2.5 * last->alignment->cell * last->scale);
    const bool route = k7::sim_test::current_marker(shot, d[0], d[1], radius).has_value();
    ++s.skill_grabs;
    s.skill_grabs_with_route += route;
    if (route || s.skill_grabs == 1)
      save(shot, fmt::format("{:02}-skill-tree-{:.0f}{}.png", stops_.size(), at, route ? "-route" : ""));
  }

  std::size_t calibrations() const {
    std::ifstream in(home_ / "track.log");
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with("CALIBRATE,");
    return n;
  }

  // At least `least_ms`; then until the last two seconds of polls are locked and on the board, at most
  // `most_ms` after the stop. With --keep the screen is grabbed 1 s into the rest.
  void rest(Stop& s, double least_ms, double most_ms,
            std::vector<std::pair<double, k7::image::Rgb8>>* grabs = nullptr) {
    watch_screen(s, std::max(least_ms, kScreenWatch));
    if (grabs && !options_.keep.empty() && now_ms() - s.window.stop < 1000) {
      sleep_ms(1000 - (now_ms() - s.window.stop));
      const double at = now_ms();
      grabs->emplace_back(at, grab(display_, width_, height_));
    }
    sleep_ms(least_ms - (now_ms() - s.window.stop));
    while (now_ms() - s.window.stop < most_ms) {
      s.window.end = now_ms();
      const auto [polls, frames] = recorded();
      const StopFigures f = k7::route_accuracy::figures_of(s.window, polls, frames, nodes_);
      if (f.settled_s && s.window.end - s.window.stop - 1000 * *f.settled_s >= 2000) break;
      sleep_ms(250);
    }
    s.window.end = now_ms();
  }

  // Where k7-sim draws the shown board's first route step, if it shows the Paragon screen.
  std::optional<std::array<double, 2>> first_step_on_screen() {
    const auto it = nodes_.find(shown_.fields["board"]);
    if (it == nodes_.end() || shown_.fields["screen"] != "paragon") return std::nullopt;
    const StatusLine at = send("node " + it->second.first_step);
    return std::array{at.number("at", 0), at.number("at", 1)};
  }

  // Screenshots from the stop for at most `most_ms` after it: the time until the current marker stands on
  // the shown board's first route step (faded while the route settles), and after a board change until
  // the old board's step no longer shows (see the header).
  void watch_screen(Stop& s, double most_ms) {
    const auto node = first_step_on_screen();
    const auto game = window(kGameTitle);
    if (!node || !game) return;
    const double quarter = k7::route_accuracy::kQuarterCell * pitch();
    const bool old_apart =
        s.old_step_at && std::hypot((*s.old_step_at)[0] - (*node)[0], (*s.old_step_at)[1] - (*node)[1]) > pitch();
    const k7::image::Rgb8 picture = k7::sim_test::window_image(display_, game->id);
    const k7::sim_test::Beneath beneath{picture, game->x, game->y};
    std::optional<double> after_old;  // the first screenshot after the last one that showed the old step
    while (now_ms() - s.window.stop < most_ms) {
      const double at = (now_ms() - s.window.stop) / 1000;
      const k7::image::Rgb8 shot = grab(display_, width_, height_);
      if (old_apart) {
        const auto& [ox, oy] = *s.old_step_at;
        const auto old = k7::sim_test::current_marker(shot, ox, oy, pitch());
        if (old && std::hypot((*old)[0] - ox, (*old)[1] - oy) <= 2 * quarter)
          after_old.reset();
        else if (!after_old)
          after_old = at;
      }
      const auto m = k7::sim_test::current_marker(shot, (*node)[0], (*node)[1], 2.5 * pitch(), &beneath);
      if (m && std::hypot((*m)[0] - (*node)[0], (*m)[1] - (*node)[1]) <= quarter) {
        s.on_screen_s = at;
        break;
      }
      sleep_ms(kScreenshotPause);
    }
    if (after_old) s.old_gone_s = *after_old;
  }

  // The current marker (the shown board's first route step) on a screenshot, against where k7-sim draws the
  // node and where the track log's last poll draws it.
  void screenshot(Stop& s) {
    const auto it = nodes_.find(shown_.fields["board"]);
    if (it == nodes_.end() || shown_.fields["screen"] != "paragon") return;
    const StatusLine at = send("node " + it->second.first_step);
    const double x = at.number("at", 0), y = at.number("at", 1);
    s.shot_pitch = pitch();
    s.shot_ms = now_ms();
    const std::string keep =
        options_.keep.empty() ? std::string() : keep_path(fmt::format("{:02}.png", stops_.size())).string();
    const k7::image::Rgb8 shot = k7::sim_test::screenshot(x_.display(), "root", keep);
    if (const auto m = k7::sim_test::current_marker(shot, x, y, 2.5 * pitch()))
      s.shot_px = std::hypot((*m)[0] - x, (*m)[1] - y);
    const std::vector<Poll> polls = recorded().polls;
    if (!polls.empty() && polls.back().alignment) {
      const auto d = k7::route_accuracy::drawn_node(polls.back(), it->second.first_step_cell);
      s.shot_log_px = std::hypot(d[0] - x, d[1] - y);
    }
  }

  void detail(const Stop& s) const {
    const auto [polls, frames] = recorded();
    const StopFigures f = k7::route_accuracy::figures_of(s.window, polls, frames, nodes_);
    fmt::print(
        stderr,
        "{}x{} {}: {}: rest {:.1f} px ({:.2f} cells), marker {:.1f} px on the screenshot {:.1f} s after "
        "the rest, {:.1f} px by the log; off {}/{} moving ({} held), {}/{} after ({} held); settled {}; on "
        "screen {}{}{}; longest gap {:.0f} ms, hold {:.0f} ms{}; {} polls in {:.1f} s\n",
        width_, height_, s.scenario, s.what, f.rest_px, f.rest_cells, s.shot_px,
        (s.shot_ms - s.window.end) / 1000, s.shot_log_px, f.motion_off, f.motion_drawn, f.motion_off_held,
        f.after_off, f.after_drawn, f.after_off_held,
        f.settled_s ? fmt::format("{:.2f} s (from poll {} after the stop)", *f.settled_s, f.settled_poll)
                    : "never",
        std::isfinite(s.on_screen_s) ? fmt::format("{:.2f} s", s.on_screen_s) : "never",
        !f.board_change_ms ? std::string()
        : std::isfinite(s.old_gone_s) ? fmt::format(", old route gone {:.2f} s", s.old_gone_s)
                                      : std::string(", old route never gone"),
        !f.board_change_ms ? std::string()
        : !f.follow_s      ? std::string(", never followed the board")
        : marker_on_board(s)
            ? fmt::format(", followed the board in {:.2f} s", *f.follow_s)
            : fmt::format(", on the board in {:.2f} s by the log but the current marker is not on it",
                          *f.follow_s),
        f.longest_gap_ms, f.longest_hold_ms,
        s.skill_tree ? fmt::format("; over the skill tree {} polls, route on {}/{} grabs", f.over_skill_tree,
                                   s.skill_grabs_with_route, s.skill_grabs)
                     : std::string(),
        f.polls, f.seconds);
  }

  // Every row's verdict, for setting beside the kept screenshots and grabs.
  void write_verdicts(const std::vector<Poll>& polls, const std::vector<Frame>& frames) const {
    std::ofstream out(keep_path("polls.csv"));
    out << "ms,status,drawn,over_skill_tree,off,error_px,error_cells,scenario,stop\n";
    for (std::size_t i = 0; i < polls.size(); ++i) {
      const PollVerdict v =
          k7::route_accuracy::judge(polls[i], i ? polls[i - 1].ms : polls[i].ms, frames, nodes_);
      std::string scenario = "-";
      std::size_t stop = 0;
      for (std::size_t k = 0; k < stops_.size(); ++k)
        if (polls[i].ms > stops_[k].window.start && polls[i].ms <= stops_[k].window.end)
          scenario = stops_[k].scenario, stop = k;
      out << fmt::format("{:.0f},{},{},{},{},{},{},\"{}\",{:02}\n", polls[i].ms, polls[i].status,
                         int(v.drawn), int(v.over_skill_tree), int(v.off), num(v.error_px, 1),
                         num(v.error_cells, 3), scenario, stop);
    }
  }

  std::uint32_t width_, height_;
  const Options& options_;
  std::vector<RouteBoard> boards_;
  Nodes nodes_;
  k7::sim_test::XServer x_{2560, 2160, /*compositor=*/true};
  Display* display_ = nullptr;
  fs::path home_;
  std::optional<BusyLoops> busy_;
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
  // Out to half the size in a second and back, five times without a rest.
  std::string fast_zoom;
  for (int i = 0; i < 5; ++i)
    fast_zoom += std::string(i ? "; " : "") + "glide 0 0 0.5 1000; glide 0 0 2 1000";
  run.scenario("fast zoom 0.5 and back x5", {fast_zoom}, 3000, 20000);
  run.scenario("skill tree and back", {"screen skill_tree; wait 1500; screen paragon"}, 3000, 20000);
  // Back within the tracker's hold, and after it has given the board up; the board moved meanwhile.
  run.scenario("skill tree 0.4 s, board moved",
               {fmt::format("screen skill_tree; wait 400; {}; screen paragon", pan(0.45 * p, 0))}, 3000,
               20000);
  run.scenario("skill tree 8 s, board moved",
               {fmt::format("screen skill_tree; wait 8000; {}; screen paragon", pan(-0.45 * p, 0))}, 3000,
               20000);
  run.scenario("board change", {"board next", "board prev"}, 3000, 45000);
  run.scenario("board change, starter board", {"board prev", "board next"}, 3000, 45000);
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
      getloadavg(load, 3);
      fmt::print("(load average {:.1f})\n", load[0]);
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
