#pragma once
// The whole overlay over the simulated game, under a private X server with a compositor, for the end-to-end
// tests of the overlay: k7-sim with its script on a pipe, k7-overlay with its own configuration folder and
// track log, the node's true place on the screen from k7-sim, and the route's current marker read off
// screenshots of the whole screen (kept in the test program's build folder, whatever the working directory).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "image/codec.h"
#include "sim.h"
#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status` (so this header comes last in a test program too).
#include <X11/Xlib.h>

namespace k7::sim::e2e {

namespace fs = std::filesystem;
using sim_test::Clock;
using sim_test::eventually;
using sim_test::milliseconds;
using sim_test::Process;
using sim_test::SimDriver;
using sim_test::StatusLine;
using sim_test::TopLevel;
using sim_test::windows_titled;

inline constexpr const char* kGameTitle = "Kharos VII";
inline constexpr const char* kOverlayTitle = "V7 Izova Rozezed";
inline constexpr int kGameX = 160, kGameY = 48;  // where the simulated game's window opens on the screen

// Where a screenshot is kept: the test program's build folder, fixed when the build is configured.
inline fs::path screenshot_path(const std::string& shot_name) {
  return fs::path(K7_SCREENSHOT_DIR) / shot_name;
}

struct Point {
  double x = NAN;
  double y = NAN;
};

inline double distance(Point a, Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The track log's lines: tick rows (times in ms) and calibration lines.
struct TrackLog {
  std::vector<double> tick_ms;
  std::size_t lost_ticks = 0;  // the last ticks in a row that found no board (status 0)
  std::size_t calibrations = 0;
  int last_status = -1;  // the last tick's: 0 lost, 1 holding, 2 locked
};

inline TrackLog read_track_log(const fs::path& path) {
  TrackLog log;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("CALIBRATE,")) {
      ++log.calibrations;
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      const std::size_t comma = line.find(',');
      log.tick_ms.push_back(std::strtod(line.c_str() + comma + 1, nullptr));
      std::size_t at = 0;  // the anchors column, the eighth
      for (int column = 0; column < 7 && at != std::string::npos; ++column) at = line.find(',', at + 1);
      log.last_status = at != std::string::npos ? std::atoi(line.c_str() + at + 1) : -1;
      const bool lost = log.last_status == 0;
      log.lost_ticks = lost ? log.lost_ticks + 1 : 0;
    }
  }
  return log;
}

// The route's current marker on the screenshot, near `near`.
inline std::optional<Point> current_marker(const image::Rgb8& shot, Point near, double radius,
                                          const sim_test::Beneath* settling_over = nullptr) {
  const auto found = sim_test::current_marker(shot, near.x, near.y, radius, settling_over);
  if (!found) return std::nullopt;
  return Point{(*found)[0], (*found)[1]};
}

// The board's route node with the lowest step: where the overlay starts on that board.
inline const RouteNode& first_step(const RouteBoard& board) {
  const RouteNode* best = nullptr;
  for (const RouteNode& n : board.nodes)
    if (n.step && (!best || *n.step < *best->step)) best = &n;
  if (!best) throw std::runtime_error(board.slug + " has no route step");
  return *best;
}

// What a run of screenshots saw of the current marker after a moment of the game: the distance from its node
// in pitches on the first screenshot that found it within the tolerance (else on the last one; infinite when
// no marker stood near the node), and when that screenshot was taken, in seconds after the moment.
// `gap` is the time between the start of that screenshot and the start of the one before it (0 when it was
// the first): a marker that came just after a screenshot began is only seen on the next.
struct Sighting {
  double pitches = INFINITY;
  double seconds = INFINITY;
  double gap = 0;
  bool on_node = false;
};

// The simulated game and the overlay over it, each with its own private state, on a screen of the given
// size. The game starts on the route's first board at rest in SetUp unless the test starts it itself.
class OverlayOverSim : public ::testing::Test {
 protected:
  explicit OverlayOverSim(unsigned screen_width = 2560, unsigned screen_height = 2160,
                          bool game_in_set_up = true)
      : x_(screen_width, screen_height, /*compositor=*/true), game_in_set_up_(game_in_set_up) {}

  void SetUp() override {
    auto data = load_sim_data(fs::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
    ASSERT_TRUE(data) << data.error();
    boards_ = data->boards;
    ASSERT_GE(boards_.size(), 3u);
    ASSERT_TRUE(boards_[0].starter);

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = fmt::format("{}.{}", test->test_suite_name(), test->name());
    std::ranges::replace(name, '/', '.');
    home_ = fs::temp_directory_path() / fmt::format("k7-overlay-e2e-{}-{}", getpid(), name);
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    track_log_ = home_ / "track.log";
    display_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(display_, nullptr);
    if (game_in_set_up_) start_game();
  }

  void TearDown() override {
    overlay_.reset();
    sim_.reset();
    if (display_) XCloseDisplay(display_);
    if (HasFailure())
      fmt::print("the overlay's configuration and track log are kept in {}\n", home_.string());
    else
      fs::remove_all(home_);
  }

  // k7-sim on the route's first board at rest, its window at (kGameX, kGameY), with these further options;
  // returns when it shows it.
  void start_game(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"--position", fmt::format("{},{}", kGameX, kGameY)};
    args.insert(args.end(), options.begin(), options.end());
    sim_.emplace(K7_SIM_BINARY, x_.display(), args);
    shown_ = sim_->ready();
  }

  // Starts k7-overlay with its own configuration folder; each launch after the first writes its own track
  // log.
  void start_overlay() {
    if (launches_++) track_log_ = home_ / fmt::format("track-{}.log", launches_);
    overlay_.reset();
    overlay_.emplace(
        std::vector<std::string>{K7_OVERLAY_BINARY},
        std::vector<std::string>{"DISPLAY=" + x_.display(), "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                 "K7_TRACK_LOG=" + track_log_.string()});
  }

  // The player stands on the route's second board; the overlay starts on the route's first. It lands
  // exactly on the game's client area; moving it to the board on screen (next route board) calibrates on its
  // own and locks the route onto that board.
  void start_overlay_on_second_board() {
    send("board " + boards_[1].slug);
    start_overlay_over_game();
    if (HasFatalFailure()) return;
    key("F9");
    ASSERT_TRUE(eventually([&] { return read_track_log(track_log_).calibrations >= 1; }, milliseconds(30000)))
        << "no calibration";
  }

  // Whether the overlay window covers the game window exactly.
  bool overlay_covers_game() {
    const auto game = window(kGameTitle);
    const auto o = window(kOverlayTitle);
    return game && o && o->x == game->x && o->y == game->y && o->width == game->width &&
           o->height == game->height;
  }

  // Starts the overlay and waits until it has snapped onto the game's client area.
  void start_overlay_over_game() {
    start_overlay();
    const TopLevel game = *window(kGameTitle);
    EXPECT_EQ(game.x, kGameX);
    EXPECT_EQ(game.y, kGameY);
    ASSERT_TRUE(eventually([&] { return overlay_covers_game(); }, milliseconds(60000)))
        << "the overlay window never covered the game's client area";
  }

  // Starts the overlay; returns when its window covers the game's client area (the snap), after printing how
  // long that took.
  Clock::time_point start_overlay_until_snapped() {
    const Clock::time_point started = Clock::now();
    start_overlay();
    EXPECT_TRUE(eventually([&] { return overlay_covers_game(); }, milliseconds(60000)))
        << "the overlay window never covered the game's client area";
    const Clock::time_point snapped = Clock::now();
    fmt::print("the overlay covered the game's window {:.2f} s after it started\n",
               seconds_between(started, snapped));
    return snapped;
  }

  std::optional<TopLevel> window(const char* title) {
    const auto found = windows_titled(display_, title);
    return found.size() == 1 ? std::optional(found[0]) : std::nullopt;
  }

  // Runs xdotool with these arguments on the test's display.
  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Process run(argv, {"DISPLAY=" + x_.display()});
    ASSERT_EQ(run.wait_exit(milliseconds(10000)), 0) << fmt::format("{}", fmt::join(argv, " "));
  }

  void key(const std::string& name) { xdotool({"key", name}); }

  StatusLine send(const std::string& command) {
    StatusLine s = sim_->send(command, milliseconds(30000));
    EXPECT_EQ(s.head, "ok") << command << ": " << s.text;
    if (s.head == "ok") shown_ = s;
    return s;
  }

  // Sends the commands one after the other and returns when k7-sim says it showed the last one.
  Clock::time_point shown_after(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) sim_->post(c);
    for (const std::string& c : commands) {
      const StatusLine s = sim_->next(milliseconds(30000));
      EXPECT_EQ(s.head, "ok") << c << ": " << s.text;
      if (s.head == "ok") shown_ = s;
    }
    return Clock::now();
  }

  // Where the game's window stands on the screen now.
  Point game_origin() {
    const auto game = window(kGameTitle);
    return game ? Point{double(game->x), double(game->y)} : Point{};
  }

  // The node's true place on the screen, as the simulated game reports it.
  Point node_on_screen(const std::string& id) {
    const StatusLine s = send("node " + id);
    const Point origin = game_origin();
    return {s.number("at", 0) + origin.x, s.number("at", 1) + origin.y};
  }

  // The game window's own pixels (without the overlay over it), where it stands on the screen.
  struct GamePicture {
    image::Rgb8 picture;
    Point origin;
    sim_test::Beneath beneath() const { return {picture, int(origin.x), int(origin.y)}; }
  };
  GamePicture game_picture() {
    const auto game = window(kGameTitle);
    if (!game) throw std::runtime_error("the game's window is not there");
    return {sim_test::window_image(display_, game->id), {double(game->x), double(game->y)}};
  }

  // The whole screen as the player sees it; kept as `shot_name` when one is given.
  image::Rgb8 screen(const std::string& shot_name = {}) {
    image::Rgb8 shot = sim_test::screen_image(display_);
    if (!shot_name.empty()) keep(shot, shot_name);
    return shot;
  }

  static void keep(const image::Rgb8& shot, const std::string& shot_name) {
    if (auto written = image::write_png_file(screenshot_path(shot_name), shot); !written)
      ADD_FAILURE() << "keep " << shot_name << ": " << written.error();
  }

  // Waits until the current marker stands within `tolerance` pitches of the node; returns the last distance
  // in pitches (infinite when no marker was seen near it) and keeps the last screenshot as `shot_name`.
  double marker_settles_on(const std::string& node_id, double tolerance, milliseconds timeout,
                           const std::string& shot_name) {
    const Point truth = node_on_screen(node_id);
    const double pitch = shown_.number("pitch");
    double last = INFINITY;
    const auto shot_path = screenshot_path(shot_name).string();
    eventually(
        [&] {
          const image::Rgb8 shot = sim_test::screenshot(x_.display(), "root", shot_path);
          const auto marker = current_marker(shot, truth, 2.5 * pitch);
          last = marker ? distance(*marker, truth) / pitch : INFINITY;
          return last <= tolerance;
        },
        timeout);
    fmt::print("{}: the current marker stands {:.2f} pitches from node {}\n", shot_name, last, node_id);
    return last;
  }

  // Screenshots from now until the current marker stands within a quarter pitch of the node (on the shown
  // board), for at most `limit` after `since` plus the time of one screenshot; when it is not there by then,
  // screenshots go on for `diagnose` longer, to say when it came, if at all. Each screenshot is first handed
  // to `also` (with its time after `since`), which may hold it against other rules. The last screenshot is
  // kept as `shot_name`; the figures are printed under `step`.
  Sighting marker_on_node_within(const std::string& step, const std::string& node_id, milliseconds limit,
                                 Clock::time_point since, const std::string& shot_name,
                                 milliseconds diagnose = kDiagnose,
                                 const std::function<void(const image::Rgb8&, double)>& also = {},
                                 const sim_test::Beneath* settling_over = nullptr) {
    const Point truth = node_on_screen(node_id);
    const double pitch = shown_.number("pitch");
    const double limit_s = std::chrono::duration<double>(limit).count();
    const double give_up_s = limit_s + kShotHeadroom + std::chrono::duration<double>(diagnose).count();
    Sighting seen;
    image::Rgb8 shot;
    std::optional<double> previous;
    while (true) {
      const Clock::time_point taken = Clock::now();
      shot = screen();
      const double at = seconds_between(since, taken);
      seen.gap = previous ? at - *previous : 0;
      previous = at;
      if (also) also(shot, at);
      const auto marker = current_marker(shot, truth, 2.5 * pitch, settling_over);
      seen.pitches = marker ? distance(*marker, truth) / pitch : INFINITY;
      seen.seconds = at;
      if (seen.pitches <= 0.25) {
        seen.on_node = true;
        break;
      }
      if (at > give_up_s) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    keep(shot, shot_name);
    if (seen.on_node) {
      fmt::print(
          "{}: the current marker stands {:.2f} pitches from node {} after {:.2f} s (limit {:.1f} s; the "
          "screenshot before began {:.2f} s earlier)\n",
          step, seen.pitches, node_id, seen.seconds, limit_s, seen.gap);
    } else {
      const auto anywhere = any_current_marker(shot);
      const TrackLog log = read_track_log(track_log_);
      fmt::print(
          "{}: after {:.2f} s the current marker stands {:.2f} pitches from node {} (limit {:.1f} s): {}; "
          "this launch's track log has {} calibrations and {}\n",
          step, seen.seconds, seen.pitches, node_id, limit_s,
          anywhere ? fmt::format("the marker is drawn at {:.0f},{:.0f}, {:.2f} pitches from the node",
                                 anywhere->x, anywhere->y, distance(*anywhere, truth) / pitch)
                   : std::string("no current marker is drawn over the game"),
          log.calibrations,
          log.last_status < 0 ? std::string("no tick") : fmt::format("last tick status {}", log.last_status));
    }
    return seen;
  }

  // One step of a test: the current marker on the node within `limit` of `since`, else a failure naming the
  // step and what the screenshots saw (`also` as for marker_on_node_within). Prints where the game's and the
  // overlay's windows stand.
  Sighting expect_on_node_within(const std::string& step, const std::string& node, milliseconds limit,
                                 Clock::time_point since, const std::string& shot_name,
                                 const std::function<void(const image::Rgb8&, double)>& also = {},
                                 const sim_test::Beneath* settling_over = nullptr) {
    const Sighting seen =
        marker_on_node_within(step, node, limit, since, shot_name, kDiagnose, also, settling_over);
    EXPECT_TRUE(in_time(seen, limit))
        << step << ": "
        << (seen.on_node
                ? fmt::format("the current marker came onto node {} only after {:.2f} s", node, seen.seconds)
                : fmt::format("after {:.2f} s the current marker stands {:.2f} pitches from node {}",
                              seen.seconds, seen.pitches, node));
    const auto game = window(kGameTitle);
    const auto overlay = window(kOverlayTitle);
    if (game && overlay)
      fmt::print("{}: the game's window is {}x{} at {},{}, the overlay's {}x{} at {},{}\n", step, game->width,
                 game->height, game->x, game->y, overlay->width, overlay->height, overlay->x, overlay->y);
    return seen;
  }

  // Where the current marker stands over the game's window, wherever that is (none when it is not drawn; the
  // first when there are several).
  std::optional<Point> any_current_marker(const image::Rgb8& shot) {
    const auto game = window(kGameTitle);
    if (!game) return std::nullopt;
    const auto found = sim_test::current_markers(shot, game->x, game->y, game->x + game->width - 1,
                                                 game->y + game->height - 1);
    if (found.empty()) return std::nullopt;
    return Point{found[0][0], found[0][1]};
  }

  // Whether the sighting is in time: on its node by the limit, give or take the time of one screenshot (at
  // most kShotHeadroom).
  static bool in_time(const Sighting& s, milliseconds limit) {
    return s.on_node &&
           s.seconds <= std::chrono::duration<double>(limit).count() + std::min(s.gap, kShotHeadroom);
  }

  // How long screenshots go on after a step's limit, to say when the marker came if it was late.
  static constexpr milliseconds kDiagnose{8000};

  // A screenshot of the whole screen takes about 0.2 to 0.4 s on a busy machine.
  static constexpr double kShotHeadroom = 0.5;

  sim_test::XServer x_;
  bool game_in_set_up_;
  Display* display_ = nullptr;
  fs::path home_;
  fs::path track_log_;  // the last launch's
  int launches_ = 0;
  std::vector<RouteBoard> boards_;
  std::optional<SimDriver> sim_;
  std::optional<Process> overlay_;
  StatusLine shown_;
};

}  // namespace k7::sim::e2e
