// The whole overlay over the simulated game, under a private X server with a compositor: k7-overlay snaps
// onto k7-sim's window, polls, calibrates on its own when the player moves to a board of the route, keeps
// the route's current marker on its node while the game pans and zooms, and identifies the board again
// when the game shows another one (an ordinary board, then the starter board). Where the marker stands is
// read from screenshots of the whole screen (kept in the test program's build folder as overlay-e2e-*.png,
// whatever the working directory); the polling and
// the calibrations from the track log.
//
// It also mends itself with no key pressed: after its page's web process is killed, and after the game's
// window closes and opens again (on top of the overlay, as on an X server without a window manager).
//
// The soak run is disabled by default (scripts/soak.sh runs it): polling for K7_SOAK_SECONDS (600) while
// the game pans all the time and closes and reopens its window every 30 s.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim/overlay_e2e_fixture.h"  // last: it includes Xlib

namespace k7::sim::e2e {
namespace {

TEST(OverlayScreenshots, AreKeptInTheTestProgramsBuildFolderWhateverTheWorkingDirectory) {
  const fs::path program_folder = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path before = fs::current_path();
  fs::current_path("/");
  const fs::path shot = screenshot_path("overlay-e2e-1-calibrated.png");
  fs::current_path(before);
  EXPECT_EQ(fs::weakly_canonical(shot.parent_path()), fs::weakly_canonical(program_folder));
}

using sim_test::descendant;
using sim_test::rss_kib;

// Whether top-level window `upper` stands above `lower` in the stacking order of the root's children.
bool stacked_above(Display* d, unsigned long upper, unsigned long lower) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return false;
  std::optional<unsigned> upper_at, lower_at;  // bottom first
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == upper) upper_at = i;
    if (children[i] == lower) lower_at = i;
  }
  if (children) XFree(children);
  return upper_at && lower_at && *upper_at > *lower_at;
}

TEST_F(OverlayOverSim, SnapsCalibratesFollowsPanAndZoomAndReidentifiesTheBoard) {
  start_overlay_on_second_board();
  if (HasFatalFailure()) return;
  const std::string on_second = first_step(boards_[1]).id;
  EXPECT_LE(marker_settles_on(on_second, 0.25, milliseconds(15000), "overlay-e2e-1-calibrated.png"), 0.25);

  // About ten polls a second: each starts 100 ms after the previous reply.
  ASSERT_TRUE(
      eventually([&] { return read_track_log(track_log_).tick_ms.size() >= 30; }, milliseconds(30000)));
  std::vector<double> ticks = read_track_log(track_log_).tick_ms;
  std::vector<double> gaps;
  for (std::size_t i = ticks.size() - 20; i < ticks.size(); ++i) gaps.push_back(ticks[i] - ticks[i - 1]);
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  const double median_gap = gaps[gaps.size() / 2];
  RecordProperty("median_poll_gap_ms", int(median_gap));
  EXPECT_GE(median_gap, 100);
  EXPECT_LE(median_gap, 400);

  // The game pans and zooms in, then out (the board stays where a calibration could measure it, should the
  // tracker lose it); the marker follows its node.
  send("glide 15 30 1.02 4000");
  EXPECT_LE(marker_settles_on(on_second, 0.25, milliseconds(10000), "overlay-e2e-2-panned-zoomed-in.png"),
            0.25);
  send("glide -26 -40 0.98 4000");
  EXPECT_LE(marker_settles_on(on_second, 0.25, milliseconds(10000), "overlay-e2e-3-panned-zoomed-out.png"),
            0.25);

  // Quick drags, as players do: three flicks of 450 px/s for 100 ms (0.8 cell, mostly between two polls),
  // a second apart. The tracker follows them to the right node by itself (the polls after the drags
  // are locked there, and no calibration has to find the board again), and the marker is back on its node
  // once the board rests.
  {
    // The track log's tick rows: time (ms), status and the raw x translation.
    struct Row {
      double ms = 0;
      int status = 0;
      double raw_tx = 0;
    };
    const auto rows = [&] {
      std::vector<Row> out;
      std::ifstream in(track_log_);
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::vector<std::string> f;
        for (std::size_t at = 0, comma; at <= line.size(); at = comma + 1) {
          comma = std::min(line.find(',', at), line.size());
          f.push_back(line.substr(at, comma - at));
        }
        if (f.size() > 15) out.push_back({std::stod(f[1]), std::stoi(f[7]), std::stod(f[15])});
      }
      return out;
    };
    const auto now_ms = [] {
      return double(
          std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count());
    };
    const double pitch = shown_.number("pitch");
    const std::size_t calibrations = read_track_log(track_log_).calibrations;
    const std::vector<Row> before = rows();
    ASSERT_FALSE(before.empty());
    for (int flick = 0; flick < 3; ++flick) {
      send("glide -450 0 1 100");
      send("wait 1000");
    }
    const double rested_ms = now_ms();
    EXPECT_LE(marker_settles_on(on_second, 0.25, milliseconds(10000), "overlay-e2e-3-fast-drag.png"), 0.25);
    std::vector<Row> after;
    for (const Row& r : rows())
      if (r.ms > rested_ms) after.push_back(r);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[1].status, 2) << "the tracker lost the board in the drag";
    EXPECT_NEAR(after[1].raw_tx, before.back().raw_tx - 135, 0.25 * pitch) << "the tracker is off its node";
    EXPECT_EQ(read_track_log(track_log_).calibrations, calibrations) << "the tracker lost the board";
    send("glide 90 0 1 1500");  // slowly back
  }

  // The game shows the route's third board: the overlay identifies it and draws that board's route.
  send("board " + boards_[2].slug);
  EXPECT_LE(
      marker_settles_on(first_step(boards_[2]).id, 0.25, milliseconds(45000), "overlay-e2e-4-next-board.png"),
      0.25);
  // Back to the starter board, of the other kind: identified as well, and its route is drawn from the step
  // where the player left it.
  send("board " + boards_[0].slug);
  EXPECT_LE(marker_settles_on(first_step(boards_[0]).id, 0.25, milliseconds(45000),
                              "overlay-e2e-5-starter-board.png"),
            0.25);
  EXPECT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
}

// A first launch, no key pressed, with the game on the route's first board (the starter board): the overlay
// calibrates on its own and the route locks onto the board. Then the player looks at the skill tree three times,
// long enough for the tracker to give the board up, and moves the board a little meanwhile; back on the board, a
// calibration finds it and the route is on it again each time, and stays there once live detection has left the
// skill tree's manifest.
TEST_F(OverlayOverSim, LocksOnItsOwnAtFirstLaunchAndStaysOnTheBoardThroughSkillTreeRoundTrips) {
  start_overlay();
  const std::string node = first_step(boards_[0]).id;
  EXPECT_LE(marker_settles_on(node, 0.25, milliseconds(30000), "overlay-e2e-first-launch.png"), 0.25);
  const double pitch = shown_.number("pitch");
  for (int trip = 1; trip <= 3; ++trip) {
    send("screen skill_tree");
    // However slowly the overlay polls, until the tracker has stopped looking for the board (its last attempt
    // comes 35 ticks after it reported it lost): back on the board, only a calibration finds it again.
    ASSERT_TRUE(eventually([&] { return read_track_log(track_log_).lost_ticks >= 36; }, milliseconds(60000)))
        << "the tracker did not give the board up on the skill tree, round trip " << trip;
    send(fmt::format("pan {} 0", 0.45 * pitch));
    send("screen paragon");
    send("wait 3000");
    EXPECT_LE(marker_settles_on(node, 0.25, milliseconds(10000), fmt::format("overlay-e2e-round-trip-{}.png", trip)),
              0.25)
        << "after round trip " << trip;
    EXPECT_GE(read_track_log(track_log_).calibrations, std::size_t(1 + trip)) << "round trip " << trip;
  }
  EXPECT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
}

TEST_F(OverlayOverSim, ComesBackAfterItsWebProcessDiesAndStaysAboveTheGamesNewWindow) {
  // The game shows the route's first board, the one the overlay starts on (the page starts there again when
  // it is loaded again): the overlay locks the route onto it on its own.
  start_overlay_over_game();
  if (HasFatalFailure()) return;
  const std::string node = first_step(boards_[0]).id;
  EXPECT_LE(marker_settles_on(node, 0.25, milliseconds(30000), "overlay-e2e-6-locked.png"), 0.25);

  // The page's web process dies while the overlay polls: the page comes back and polls again, the route
  // is drawn again, and k7-overlay itself never restarted.
  const pid_t overlay_pid = overlay_->pid();
  const std::optional<pid_t> web = descendant(overlay_pid, "WebKitWebProces");  // /proc keeps 15 characters
  ASSERT_TRUE(web) << "no web process";
  const std::size_t ticks = read_track_log(track_log_).tick_ms.size();
  ASSERT_EQ(kill(*web, SIGKILL), 0);
  EXPECT_TRUE(eventually(
      [&] {
        const std::optional<pid_t> now = descendant(overlay_pid, "WebKitWebProces");
        return now && now != web && read_track_log(track_log_).tick_ms.size() >= ticks + 5;
      },
      milliseconds(10000)))
      << "polling did not resume";
  // The window keeps the dead page's last picture: the board moves, so that only a live page draws the
  // marker on its node.
  send("glide 60 0 1 1000");
  EXPECT_LE(marker_settles_on(node, 0.25, milliseconds(10000), "overlay-e2e-7-page-reloaded.png"), 0.25);
  ASSERT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";

  // The game's window closes and opens again, above the overlay: the overlay comes back above it.
  const unsigned long before = shown_.window();
  send("reopen 1000");
  ASSERT_NE(shown_.window(), before);
  const auto overlay_window = window(kOverlayTitle);
  ASSERT_TRUE(overlay_window);
  const auto overlay_on_top = [&] { return stacked_above(display_, overlay_window->id, shown_.window()); };
  EXPECT_TRUE(eventually(overlay_on_top, milliseconds(10000))) << "the game's new window covers the overlay";
  // The game raises its window: the overlay comes back above it.
  XRaiseWindow(display_, shown_.window());
  XSync(display_, False);
  EXPECT_TRUE(eventually(overlay_on_top, milliseconds(5000))) << "the game's raised window covers the overlay";
  EXPECT_LE(marker_settles_on(node, 0.25, milliseconds(10000), "overlay-e2e-8-game-reopened.png"), 0.25);
  EXPECT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
}

TEST_F(OverlayOverSim, DISABLED_Soak) {
  const char* seconds_text = std::getenv("K7_SOAK_SECONDS");
  const int seconds = seconds_text ? std::atoi(seconds_text) : 600;
  start_overlay_on_second_board();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const long rss_start = rss_kib(overlay_->pid());

  const int cycles = std::max(2, seconds / 30);
  // The first minutes fill caches and allocator pools: memory is compared from the end of a warm-up of the
  // longer of two minutes and a third of the run (at most half of it, so that a short run compares as well).
  const int warm_up_cycles = std::clamp(std::max(4, cycles / 3), 1, cycles / 2);
  int resumed = 0;
  long rss_warm = 0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Pans back and forth for 29 s (slow enough for the tracker at a few polls a second, and keeping the
    // board where a calibration could measure it), then the window is closed for a second and comes back.
    const int sign = cycle % 2 ? -1 : 1;
    send(fmt::format("glide {} {} 1 14500", sign * 6, sign * 8));
    send(fmt::format("glide {} {} 1 14500", -sign * 6, -sign * 8));
    const unsigned long before = shown_.window();
    send("reopen 1000");
    EXPECT_NE(shown_.window(), before);
    // The overlay keeps answering: the tracker ticks again on frames of the new window.
    const std::size_t ticks = read_track_log(track_log_).tick_ms.size();
    if (eventually([&] { return read_track_log(track_log_).tick_ms.size() >= ticks + 5; },
                   milliseconds(15000)))
      ++resumed;
    ASSERT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
    const long rss = rss_kib(overlay_->pid());
    if (cycle + 1 == warm_up_cycles) rss_warm = rss;
    fmt::print("soak: cycle {}: k7-overlay RSS {} MiB\n", cycle + 1, rss / 1024);
  }
  const long rss_end = rss_kib(overlay_->pid());
  fmt::print(
      "soak: {} reopens, polling resumed after {}; k7-overlay RSS {} MiB at start, {} MiB after the warm-up "
      "({} cycles), {} MiB at the end\n",
      cycles, resumed, rss_start / 1024, rss_warm / 1024, warm_up_cycles, rss_end / 1024);
  RecordProperty("rss_start_kib", int(rss_start));
  RecordProperty("rss_warm_kib", int(rss_warm));
  RecordProperty("rss_end_kib", int(rss_end));
  EXPECT_EQ(resumed, cycles);
  // After the warm-up, memory stays where it is.
  EXPECT_LE(rss_end, rss_warm + 16 * 1024) << "memory grew after the warm-up";
}

}  // namespace
}  // namespace k7::sim::e2e
