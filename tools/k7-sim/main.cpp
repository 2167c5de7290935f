// k7-sim: a simulated Kharos VII game window for people and end-to-end tests. It shows scene-renderer frames
// of the Paragon screen with the boards of a build's route (or the skill-tree screen) in a top-level X window
// titled "Kharos VII", and follows the keyboard and a script of commands; every applied command prints one
// status line with the true board geometry on standard output once the window shows it.
//
//   k7-sim [--size WxH] [--class SLUG] [--build ID] [--data DIR] [--position X,Y] [--script FILE|-]
//          [--trace FILE] [--glows]
//
// --trace writes one line for every frame the window shows, once it shows it: the wall-clock time in
// milliseconds since the Unix epoch and the truth fields of the status lines, e.g. `1712345678901.234
// board=… screen=paragon hub=1238.000,1329.600 pitch=56.0000 zoom=1.000000 pan=0.000,0.000 size=1920x2064`
// (for measuring how closely the overlay follows the board).
//
// --glows shows the glows of sim_glows.h from the start (the script command `glows on|off` switches them): a
// few small glows that pulse and drift while the board stands, so that the window sends new frames at rest as
// the game's does.
//
// Keys: arrows pan, +/- zoom, S skill tree / Paragon, N / P next / previous board, C close and reopen, Q
// quit. Script commands (one a line; '#' starts a comment line): see parse_command in sim.h. Ours first: Xlib
// defines `Status` as a macro.
#include "sim.h"
#include "sim_glows.h"
#include "sim_window.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace {

using k7::sim::Command;
using k7::sim::Sim;
using k7::sim::SimWindow;
using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Kharos VII";
constexpr double kKeyPan = 50;
constexpr double kKeyZoom = 1.1;
constexpr auto kGlowPeriod = std::chrono::microseconds(1'000'000 / k7::sim::kGlowFramesPerSecond);

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(
      stderr,
      "k7-sim: %s\nusage: k7-sim [--size WxH] [--class SLUG] [--build ID] [--data DIR] [--position X,Y] "
      "[--script FILE|-] [--trace FILE] [--glows]\n",
      why.c_str());
  std::exit(2);
}

bool two_ints(const std::string& s, char sep, int& a, int& b) {
  const std::size_t at = s.find(sep);
  if (at == std::string::npos) return false;
  const char* end = s.data() + s.size();
  const auto r1 = std::from_chars(s.data(), s.data() + at, a);
  const auto r2 = std::from_chars(s.data() + at + 1, end, b);
  return r1.ec == std::errc() && r1.ptr == s.data() + at && r2.ec == std::errc() && r2.ptr == end;
}

struct Options {
  std::uint32_t width = 1920;
  std::uint32_t height = 2064;
  std::string class_slug = "warlock";
  std::optional<std::string> build;
  std::filesystem::path data = K7_DATA_DIR;
  std::optional<std::array<int, 2>> position;
  std::optional<std::string> script;
  std::optional<std::string> trace;
  bool glows = false;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + a);
      return argv[++i];
    };
    int x = 0, y = 0;
    if (a == "--size") {
      if (!two_ints(value(), 'x', x, y) || x < 64 || y < 64 || x > 8192 || y > 8192)
        usage("--size takes WxH, each 64 to 8192");
      o.width = std::uint32_t(x), o.height = std::uint32_t(y);
    } else if (a == "--class") {
      o.class_slug = value();
    } else if (a == "--build") {
      o.build = value();
    } else if (a == "--data") {
      o.data = value();
    } else if (a == "--position") {
      if (!two_ints(value(), ',', x, y)) usage("--position takes X,Y");
      o.position = std::array{x, y};
    } else if (a == "--script") {
      o.script = value();
    } else if (a == "--trace") {
      o.trace = value();
    } else if (a == "--glows") {
      o.glows = true;
    } else {
      usage("unknown option " + a);
    }
  }
  return o;
}

// Script lines read on their own thread (standard input may block), handed to the main loop, which a byte on
// a pipe wakes.
class ScriptInbox {
 public:
  ScriptInbox() {
    if (pipe(wake_) != 0) throw std::runtime_error("pipe failed");
  }
  int wake_fd() const { return wake_[0]; }

  void start(std::unique_ptr<std::istream> owned, std::istream& in) {
    std::thread([this, owned = std::move(owned), &in] {
      std::string line;
      while (std::getline(in, line)) push(std::move(line));
    }).detach();
  }

  std::optional<std::string> pop() {
    std::lock_guard lock(mutex_);
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  void drain_wake() {
    char buf[256];
    while (true) {
      pollfd p{wake_[0], POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || read(wake_[0], buf, sizeof buf) <= 0) return;
    }
  }

 private:
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &c, 1);  // a full pipe is awake already
  }

  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

class App {
 public:
  App(Display* display, Sim sim, const Options& options, std::FILE* trace)
      : display_(display), sim_(std::move(sim)), position_(options.position), trace_(trace) {}

  int run(ScriptInbox* inbox) {
    if (auto opened = open_window(); !opened) return fatal(opened.error());
    const int xfd = ConnectionNumber(display_);
    while (!quit_) {
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        handle(e);
      }
      if (quit_) break;
      step_actions();
      if (window_ && exposed_ && (dirty_ || stale_))
        show();
      else if (glows_due())
        show_glows();
      while (inbox && !busy() && !quit_)
        if (auto line = inbox->pop())
          run_line(*line);
        else
          break;
      if (quit_) break;
      // Events that Xlib has already read (while it waited for a reply) do not wake the poll.
      pollfd fds[2] = {{xfd, POLLIN, 0}, {inbox ? inbox->wake_fd() : -1, POLLIN, 0}};
      if (poll(fds, 2, XPending(display_) ? 0 : timeout_ms()) > 0 && (fds[1].revents & POLLIN))
        inbox->drain_wake();
    }
    report_line("ok quit");
    window_.reset();
    return 0;
  }

 private:
  struct Timed {
    Clock::time_point at;
    Command c;
  };
  struct Glide {
    Command c;
    Clock::time_point last;
    Clock::time_point end;
    std::uint64_t frames;  // shown while gliding
  };

  int fatal(const std::string& why) {
    std::fprintf(stderr, "k7-sim: %s\n", why.c_str());
    return 1;
  }

  k7::Result<void> open_window() {
    auto w = SimWindow::open(display_, {kTitle, sim_.width(), sim_.height(), position_});
    if (!w) return std::unexpected(w.error());
    window_ = std::move(*w);
    exposed_ = false;
    stale_ = true;
    return {};
  }

  // Script lines wait while a timed command runs and until the window shows the current frame.
  bool busy() const { return glide_ || wait_ || reopen_ || !window_ || !exposed_ || stale_ || dirty_; }

  int timeout_ms() const {
    if (glide_) return 0;
    std::optional<Clock::time_point> at;
    if (const std::optional<Timed>& next = wait_ ? wait_ : reopen_) at = next->at;
    if (glows_shown()) at = at ? std::min(*at, next_glow_) : next_glow_;
    if (!at) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now()).count();
    return int(std::clamp<long long>(left + 1, 0, 60'000));
  }

  // The glows are on and the window shows the current frame with them.
  bool glows_shown() const { return sim_.glows() && window_ && exposed_ && !dirty_ && !stale_; }
  bool glows_due() const { return glows_shown() && Clock::now() >= next_glow_; }
  double glow_seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  void handle(const XEvent& e) {
    if (!window_ || e.xany.window != window_->id()) return;
    switch (e.type) {
      case Expose:
        if (e.xexpose.count == 0) exposed_ = true, stale_ = true;
        break;
      case ConfigureNotify:
        if (sim_.resize(std::uint32_t(e.xconfigure.width), std::uint32_t(e.xconfigure.height))) dirty_ = true;
        break;
      case ClientMessage:
        if (Atom(e.xclient.data.l[0]) == window_->delete_atom()) quit_ = true;
        break;
      case KeyPress:
        key(XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0));
        break;
      default:
        break;
    }
  }

  void key(KeySym k) {
    std::string line;
    switch (k) {
      case XK_Left:
        line = fmt::format("pan {} 0", -kKeyPan);
        break;
      case XK_Right:
        line = fmt::format("pan {} 0", kKeyPan);
        break;
      case XK_Up:
        line = fmt::format("pan 0 {}", -kKeyPan);
        break;
      case XK_Down:
        line = fmt::format("pan 0 {}", kKeyPan);
        break;
      case XK_plus:
      case XK_equal:
      case XK_KP_Add:
        line = fmt::format("zoom {}", kKeyZoom);
        break;
      case XK_minus:
      case XK_KP_Subtract:
        line = fmt::format("zoom {}", 1 / kKeyZoom);
        break;
      case XK_s:
        line = sim_.screen() == k7::scene::Screen::paragon ? "screen skill_tree" : "screen paragon";
        break;
      case XK_n:
        line = "board next";
        break;
      case XK_p:
        line = "board prev";
        break;
      case XK_c:
        line = "reopen";
        break;
      case XK_q:
        line = "quit";
        break;
      default:
        return;
    }
    run_line(line);
  }

  void run_line(const std::string& line) {
    auto parsed = k7::sim::parse_command(line);
    if (!parsed) return report_line("error " + parsed.error());
    if (*parsed) run(**parsed);
  }

  void run(const Command& c) {
    using K = Command::Kind;
    switch (c.kind) {
      case K::quit:
        quit_ = true;
        return;
      case K::wait:
        wait_ = Timed{Clock::now() + std::chrono::milliseconds(c.ms), c};
        return;
      case K::glide: {
        const auto now = Clock::now();
        glide_ = Glide{c, now, now + std::chrono::milliseconds(c.ms), 0};
        return;
      }
      case K::reopen:
        window_.reset();
        reopen_ = Timed{Clock::now() + std::chrono::milliseconds(c.ms), c};
        return;
      case K::node: {
        const auto at = sim_.node_position(shown_, c.arg);
        if (!at) return report_line(fmt::format("error node {} is not a node of the shown board", c.arg));
        return report(fmt::format("{} at={:.3f},{:.3f}", c.text, (*at)[0], (*at)[1]));
      }
      default:
        break;
    }
    auto changed = sim_.apply(c);
    if (!changed) return report_line("error " + changed.error());
    if (*changed) {
      dirty_ = true;
      show();
    }
    report(c.text);
  }

  // Timed commands: the glide moves the board by the clock; a wait or a closed window ends at its time.
  void step_actions() {
    const auto now = Clock::now();
    if (glide_) {
      const auto until = std::min(now, glide_->end);
      const double dt = std::chrono::duration<double>(until - glide_->last).count();
      const k7::scene::BoardPose& p = sim_.pose();
      if (sim_.set_pose({p.pan_x + glide_->c.x * dt, p.pan_y + glide_->c.y * dt,
                         p.zoom * std::pow(glide_->c.rate, dt)}))
        dirty_ = true;
      glide_->last = until;
      if (until >= glide_->end) {
        const Glide done = *glide_;
        glide_.reset();
        if (dirty_) show();
        report(fmt::format("{} frames={}", done.c.text, done.frames + 1));
      }
    }
    if (wait_ && now >= wait_->at) {
      report(wait_->c.text);
      wait_.reset();
    }
    if (reopen_ && now >= reopen_->at) {
      reopened_ = reopen_->c.text;
      reopen_.reset();
      if (auto opened = open_window(); !opened) {
        report_line("error reopen: " + opened.error());
        quit_ = true;
      }
    }
  }

  void show() {
    if (dirty_ || shown_.frame.empty()) shown_ = k7::scene::render_scene(sim_.scene_setup());
    dirty_ = false;
    if (!window_ || !exposed_) return;
    if (sim_.glows()) {
      glowing_ = shown_.frame;
      glow_areas_.clear();
      k7::sim::draw_glows(glowing_, shown_.frame, k7::sim::glows_at(shown_, glow_seconds()), glow_areas_);
      window_->present(glowing_);
      next_glow_ = Clock::now() + kGlowPeriod;
    } else {
      glowing_ = {};
      window_->present(shown_.frame);
    }
    stale_ = false;
    trace_frame();
    if (glide_) ++glide_->frames;
    if (!ready_) {
      ready_ = true;
      std::string boards;
      for (const auto& b : sim_.data().boards) boards += (boards.empty() ? "" : ",") + b.slug;
      report(fmt::format("build={} boards={} pid={}", sim_.data().build.id, boards, getpid()), "ready");
    }
    if (reopened_) {
      report(*reopened_);
      reopened_.reset();
    }
  }

  // The glows' next moment over the frame shown: only their areas are drawn again.
  void show_glows() {
    const std::vector<k7::sim::Area> changed =
        k7::sim::draw_glows(glowing_, shown_.frame, k7::sim::glows_at(shown_, glow_seconds()), glow_areas_);
    window_->present(glowing_, changed);
    next_glow_ = std::max(next_glow_ + kGlowPeriod, Clock::now());
    trace_frame();
  }

  void trace_frame() {
    if (!trace_) return;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::fputs(
        fmt::format("{:.3f}{}\n", std::chrono::duration<double, std::milli>(now).count(), sim_.truth(shown_))
            .c_str(),
        trace_);
    std::fflush(trace_);
  }

  void report(const std::string& text, std::string_view head = "ok") {
    report_line(
        fmt::format("{} {}{} window={:#x}", head, text, sim_.truth(shown_), window_ ? window_->id() : 0));
  }

  static void report_line(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }

  Display* display_;
  Sim sim_;
  std::optional<std::array<int, 2>> position_;
  std::FILE* trace_;  // every shown frame's time and truth, when asked for
  std::unique_ptr<SimWindow> window_;
  k7::scene::Scene shown_;
  const Clock::time_point started_ = Clock::now();  // the glows' clock
  k7::image::Rgba8 glowing_;                        // the shown frame with its glows, while they are on
  std::vector<k7::sim::Area> glow_areas_;           // where the glows were drawn on it
  Clock::time_point next_glow_;
  bool exposed_ = false;
  bool dirty_ = true;  // the state changed since the last render
  bool stale_ = true;  // the window needs the frame again
  bool ready_ = false;
  bool quit_ = false;
  std::optional<Glide> glide_;
  std::optional<Timed> wait_;
  std::optional<Timed> reopen_;          // the window is closed until then
  std::optional<std::string> reopened_;  // reported once the new window shows its frame
};

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  auto data = k7::sim::load_sim_data(options.data, options.class_slug, options.build);
  if (!data) {
    std::fprintf(stderr, "k7-sim: %s\n", data.error().c_str());
    return 1;
  }
  std::unique_ptr<std::istream> file;
  std::unique_ptr<ScriptInbox> inbox;
  if (options.script) {
    if (*options.script != "-") {
      file = std::make_unique<std::ifstream>(*options.script);
      if (!*file) {
        std::fprintf(stderr, "k7-sim: cannot read script %s\n", options.script->c_str());
        return 2;
      }
    }
    inbox = std::make_unique<ScriptInbox>();
    std::istream& in = file ? *file : std::cin;
    inbox->start(std::move(file), in);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "k7-sim: cannot open the X display %s\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(unset)");
    return 1;
  }
  std::FILE* trace = nullptr;
  if (options.trace && !(trace = std::fopen(options.trace->c_str(), "w"))) {
    std::fprintf(stderr, "k7-sim: cannot write the trace %s\n", options.trace->c_str());
    return 2;
  }
  Sim sim(std::move(*data), options.width, options.height);
  if (options.glows) (void)sim.apply({.kind = Command::Kind::glows, .arg = "on"});
  App app(display, std::move(sim), options, trace);
  const int code = app.run(inbox.get());
  XCloseDisplay(display);
  if (trace) std::fclose(trace);
  std::fflush(stdout);
  std::_Exit(code);  // the script thread may still wait on its input
}
