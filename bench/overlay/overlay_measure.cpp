// What the running overlay takes from the machine: k7-overlay over k7-sim (1920 x 2064) on a private Xvfb
// with xcompmgr, as the end-to-end test runs them. Prints, for each state, the CPU time k7-overlay, its web
// process and the X server used over the measured seconds (in % of one core, from /proc/<pid>/stat), their
// resident memory at the end (VmRSS), the overlay's polls a second and the share of them that were locked
// (the track log's rows, and those with the tracker's status 2):
//   console      the console layout over the snapped window, polling
//   compact      the compact overlay, the board at rest
//   glide        the compact overlay while the board glides at 200 px/s (back and forth)
//   calibrate    the calibration panel open over the board at rest
// and two steps that measure nothing: `glows` and `no-glows` switch k7-sim's glows on and off (a few small
// glows that pulse and drift on the board and beside it, so that the game window sends new frames while the
// board stands); the states measured while they are on are named with "+glows".
//
//   overlay_measure [--seconds N] [--states compact,glide,...] [--keep DIR] [--overlay PATH]
//   overlay_measure [--seconds N] [--keep DIR] --floor [web_floor arguments]
//
// The overlay is measured locked: after the snap it is moved to the game's board (F9), which calibrates it,
// and every state but the glide starts only once the last rows of the track log are locked (the glide's own
// share is in its row). The states are measured in the order given (by default console, compact, glide,
// compact again, then compact, glide and compact with the glows, and calibrate: after a glide the tracker's
// pan no longer stands exactly where the calibration put it, as after any move of the player). --overlay runs
// another k7-overlay program, to compare builds. --floor measures web_floor instead, the least any page's
// frames cost the web process at the game's size (its arguments follow). The overlay's configuration and
// track log live in a fresh folder under the temporary folder, removed at the end unless --keep names a
// folder: then it is moved there, with a screenshot of the screen after each state.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace k7::sim_test;
using k7::x11_test::proc_stat;
using k7::x11_test::ProcStat;
using std::chrono::milliseconds;

constexpr const char* kGameTitle = "Kharos VII";
constexpr const char* kOverlayTitle = "V7 Izova Rozezed";
constexpr int kGameX = 160, kGameY = 48;
constexpr double kGlideSpeed = 200;  // px/s
constexpr double kGlideHalfSpan = 250;
constexpr std::size_t kLockedRows = 10;  // about a second of polls

struct Figures {
  double cpu_percent = -1;
  long rss_kib = -1;
};

// CPU of each process over `seconds`, RSS at the end.
std::vector<Figures> measure(const std::vector<pid_t>& pids, double seconds) {
  const double hz = double(sysconf(_SC_CLK_TCK));
  std::vector<unsigned long long> before;
  for (pid_t p : pids) before.push_back(p > 0 ? proc_stat(p).value_or(ProcStat{}).ticks : 0);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<Figures> out;
  for (std::size_t i = 0; i < pids.size(); ++i) {
    Figures f;
    if (pids[i] > 0) {
      if (auto s = proc_stat(pids[i])) f.cpu_percent = 100.0 * double(s->ticks - before[i]) / hz / elapsed;
      f.rss_kib = rss_kib(pids[i]);
    }
    out.push_back(f);
  }
  return out;
}

// What the track log holds: its calibration lines, and the status (`anchors`) of every tick row in order.
struct TrackLog {
  std::size_t calibrations = 0;
  std::vector<int> statuses;

  std::size_t ticks() const { return statuses.size(); }
  // The last `n` rows are locked (status 2).
  bool locked_for(std::size_t n) const {
    return calibrations > 0 && statuses.size() >= n &&
           std::all_of(statuses.end() - std::ptrdiff_t(n), statuses.end(), [](int s) { return s == 2; });
  }
};

TrackLog read_track_log(const fs::path& path) {
  std::ifstream in(path);
  TrackLog log;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("CALIBRATE,")) {
      ++log.calibrations;
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      // tick,ms,fw,fh,pan_scale,raw_scale,ncc,anchors,...
      std::size_t at = 0;
      for (int field = 0; field < 7 && at != std::string::npos; ++field) at = line.find(',', at + 1);
      log.statuses.push_back(at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 1));
    }
  }
  return log;
}

void print_header(double seconds) {
  fmt::print("CPU in % of one core over {:g} s, RSS in MiB at its end ({} cores)\n\n", seconds,
             std::thread::hardware_concurrency());
  fmt::print("| {:<14} | {:>12} | {:>12} | {:>9} | {:>9} | {:>8} | {:>9} | {:>7} |\n", "state", "overlay CPU",
             "overlay RSS", "web CPU", "web RSS", "Xvfb CPU", "polls/s", "locked");
  fmt::print("|{:-<16}|{:->14}|{:->14}|{:->11}|{:->11}|{:->10}|{:->11}|{:->9}|\n", "", "", "", "", "", "", "",
             "");
}

// One state's figures: the program, its web process, the X server.
void print_row(const std::string& state, const std::vector<Figures>& f, const std::string& polls,
               const std::string& locked) {
  auto cpu = [](const Figures& x) {
    return x.cpu_percent < 0 ? std::string("--") : fmt::format("{:.0f}", x.cpu_percent);
  };
  auto rss = [](const Figures& x) {
    return x.rss_kib < 0 ? std::string("--") : fmt::format("{}", x.rss_kib / 1024);
  };
  fmt::print("| {:<14} | {:>12} | {:>12} | {:>9} | {:>9} | {:>8} | {:>9} | {:>7} |\n", state, cpu(f[0]),
             rss(f[0]), cpu(f[1]), rss(f[1]), cpu(f[2]), polls, locked);
  std::fflush(stdout);
}

// The floor under the overlay's web process: web_floor (a transparent window of the game's size whose page
// changes a little every 140 ms) alone on a private Xvfb with xcompmgr, its arguments after the size given.
// With `keep`, three screenshots 0.35 s apart land there.
void floor_row(double seconds, const fs::path& keep, const std::vector<std::string>& args) {
  XServer x(2560, 2160, /*compositor=*/true);
  std::vector<std::string> argv{K7_WEB_FLOOR_BINARY, "--size", "1920x2064"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process floor(argv, {"DISPLAY=" + x.display()});
  pid_t web = -1;
  std::optional<int> exited;
  if (!eventually(
          [&] {
            web = descendant(floor.pid(), "WebKitWebProces").value_or(-1);
            exited = floor.wait_exit(milliseconds(0));
            return web > 0 || exited;
          },
          milliseconds(30000)) ||
      exited)
    throw std::runtime_error("web_floor started no web process");
  const pid_t xvfb = descendant(getpid(), "Xvfb", true).value_or(-1);
  std::this_thread::sleep_for(milliseconds(4000));
  print_header(seconds);
  print_row("floor", measure({floor.pid(), web, xvfb}, seconds), "--", "--");
  if (keep.empty()) return;
  fs::create_directories(keep);
  for (int i = 1; i <= 3; ++i) {
    if (i > 1) std::this_thread::sleep_for(milliseconds(350));
    (void)screenshot(x.display(), "root", (keep / fmt::format("floor-{}.png", i)).string());
  }
}

class Run {
 public:
  Run(double seconds, fs::path keep, std::string overlay)
      : seconds_(seconds), keep_(std::move(keep)), overlay_binary_(std::move(overlay)) {
    home_ = fs::temp_directory_path() / fmt::format("k7-overlay-measure-{}", getpid());
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    track_log_ = home_ / "track.log";
    display_ = XOpenDisplay(x_.display().c_str());
    if (!display_) throw std::runtime_error("cannot open " + x_.display());
    sim_.emplace(K7_SIM_BINARY, x_.display(),
                 std::vector<std::string>{"--position", fmt::format("{},{}", kGameX, kGameY)});
    sim_->ready();
  }
  ~Run() {
    overlay_.reset();
    sim_.reset();
    if (display_) XCloseDisplay(display_);
    if (!keep_.empty()) {
      std::error_code ignored;
      fs::remove_all(keep_, ignored);
      fs::create_directories(keep_.parent_path(), ignored);
      fs::copy(home_, keep_, fs::copy_options::recursive, ignored);
    }
    fs::remove_all(home_);
  }

  // As the end-to-end test: the game shows the route's second board, the overlay snaps onto it and is moved
  // there (F9), which calibrates it; then it is left until it is locked.
  void start_overlay() {
    send("board next");
    overlay_.emplace(
        std::vector<std::string>{overlay_binary_},
        std::vector<std::string>{"DISPLAY=" + x_.display(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "K7_TRACK_LOG=" + track_log_.string()});
    const auto game = windows_titled(display_, kGameTitle);
    if (game.size() != 1) throw std::runtime_error("no game window");
    const bool covered = eventually(
        [&] {
          const auto o = windows_titled(display_, kOverlayTitle);
          return o.size() == 1 && o[0].x == game[0].x && o[0].y == game[0].y && o[0].width == game[0].width &&
                 o[0].height == game[0].height;
        },
        milliseconds(60000));
    if (!covered) throw std::runtime_error("the overlay window never covered the game's client area");
    key("F9");
    if (!eventually([&] { return read_track_log(track_log_).calibrations >= 1; }, milliseconds(30000)))
      throw std::runtime_error("the overlay did not calibrate");
    web_ = descendant(overlay_->pid(), "WebKitWebProces").value_or(-1);  // comm keeps 15 characters
    xvfb_ = descendant(getpid(), "Xvfb", true).value_or(-1);
    settle();
    wait_locked();
  }

  // Until the last rows of the track log (a second's polls) are locked.
  void wait_locked() {
    if (!eventually([&] { return read_track_log(track_log_).locked_for(kLockedRows); }, milliseconds(60000)))
      throw std::runtime_error("the overlay did not lock on the board");
  }

  void glows(bool on) {
    send(on ? "glows on" : "glows off");
    glows_ = on;
    settle();
  }

  void key(const std::string& name) {
    Process xdotool({"xdotool", "key", name}, {"DISPLAY=" + x_.display()});
    if (xdotool.wait_exit(milliseconds(10000)) != 0)
      throw std::runtime_error("xdotool key " + name + " failed");
  }

  StatusLine send(const std::string& command) {
    StatusLine s = sim_->send(command, milliseconds(60000));
    if (s.head != "ok") throw std::runtime_error(command + ": " + s.head + " " + s.text);
    return s;
  }

  void settle() { std::this_thread::sleep_for(milliseconds(4000)); }

  void row(const std::string& state) {
    const std::size_t ticks = read_track_log(track_log_).ticks();
    const std::vector<Figures> f = measure({overlay_->pid(), web_, xvfb_}, seconds_);
    const TrackLog log = read_track_log(track_log_);
    const std::size_t polls = log.ticks() - std::min(ticks, log.ticks());
    const auto locked = std::count(log.statuses.end() - std::ptrdiff_t(polls), log.statuses.end(), 2);
    const std::string name = glows_ ? state + "+glows" : state;
    print_row(
        name, f, fmt::format("{:.1f}", double(polls) / seconds_),
        polls == 0 ? std::string("--") : fmt::format("{:.0f} %", 100.0 * double(locked) / double(polls)));
    if (!keep_.empty())
      (void)screenshot(x_.display(), "root", (home_ / fmt::format("{}-{}.png", ++rows_, name)).string());
  }

  void compact() {
    wait_locked();
    row("compact");
  }

  // Back and forth about where the board stands, at 200 px/s, for the whole measurement.
  void glide() {
    const int ms = int(std::lround(2 * kGlideHalfSpan / kGlideSpeed * 1000));
    const int pairs = int(std::ceil((seconds_ + 3) * 1000 / (2.0 * ms)));
    std::vector<std::string> lines{fmt::format("glide {} 0 1 {}", kGlideSpeed, ms / 2)};
    for (int i = 0; i < pairs; ++i) {
      lines.push_back(fmt::format("glide {} 0 1 {}", -kGlideSpeed, ms));
      lines.push_back(fmt::format("glide {} 0 1 {}", kGlideSpeed, ms));
    }
    lines.push_back(fmt::format("glide {} 0 1 {}", -kGlideSpeed, ms / 2));
    for (const std::string& l : lines) sim_->post(l);
    std::this_thread::sleep_for(milliseconds(1500));
    row("glide");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const StatusLine s = sim_->next(milliseconds(60000));
      if (s.head != "ok") throw std::runtime_error("glide: " + s.head + " " + s.text);
    }
    settle();
  }

  void calibrate() {
    wait_locked();
    key("F11");
    settle();
    row("calibrate");
    key("F11");
    settle();
  }

  void console() {
    wait_locked();
    key("F10");
    settle();
    row("console");
    key("F10");
    settle();
  }

 private:
  double seconds_;
  fs::path keep_;
  std::string overlay_binary_;
  int rows_ = 0;
  bool glows_ = false;
  XServer x_{2560, 2160, /*compositor=*/true};
  Display* display_ = nullptr;
  fs::path home_;
  fs::path track_log_;
  std::optional<SimDriver> sim_;
  std::optional<Process> overlay_;
  pid_t web_ = -1;
  pid_t xvfb_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string states = "console,compact,glide,compact,glows,compact,glide,compact,no-glows,calibrate";
  fs::path keep;
  std::string overlay = K7_OVERLAY_BINARY;
  std::optional<std::vector<std::string>> floor;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--states" && i + 1 < argc) {
      states = argv[++i];
    } else if (a == "--keep" && i + 1 < argc) {
      keep = fs::absolute(argv[++i]);
    } else if (a == "--overlay" && i + 1 < argc) {
      overlay = argv[++i];
    } else if (a == "--floor") {
      floor.emplace(argv + i + 1, argv + argc);
      break;
    } else {
      fmt::print(
          stderr,
          "usage: {} [--seconds N] [--states console,compact,glide,calibrate,glows,no-glows] [--keep DIR] "
          "[--overlay PATH] [--floor [web_floor arguments]]\n",
          argv[0]);
      return 2;
    }
  }
  try {
    if (floor) {
      floor_row(seconds, keep, *floor);
      return 0;
    }
    Run run(seconds, keep, overlay);
    run.start_overlay();
    print_header(seconds);
    std::stringstream list(states);
    for (std::string s; std::getline(list, s, ',');) {
      if (s == "console")
        run.console();
      else if (s == "compact")
        run.compact();
      else if (s == "glide")
        run.glide();
      else if (s == "calibrate")
        run.calibrate();
      else if (s == "glows" || s == "no-glows")
        run.glows(s == "glows");
      else
        throw std::runtime_error("unknown state " + s);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "overlay_measure: {}\n", e.what());
    return 1;
  }
  return 0;
}
