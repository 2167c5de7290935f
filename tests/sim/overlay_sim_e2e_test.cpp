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
// The soak run is disabled by default (scripts/soak.sh runs it): K7_SOAK_SECONDS (1800) of a mixed session
// (glides, jumps, zooms, skill-tree trips, board changes, the game's window reopened) with the game's glows
// on, watching the memory of k7-overlay and of its web process.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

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

constexpr double kSoakHalfAtLeast = 300;  // seconds

TEST_F(OverlayOverSim, DISABLED_Soak) {
  const char* seconds_text = std::getenv("K7_SOAK_SECONDS");
  const double seconds = seconds_text ? std::atof(seconds_text) : 1800;
  // The first minutes fill caches and allocator pools: memory is compared from the end of a warm-up of the
  // longer of two minutes and a tenth of the run (at most half of it, so that a short run compares as well).
  const double warm_up_s = std::min(std::max(120.0, seconds / 10), seconds / 2);
  send("glows on");  // the game animates the board at rest, as the real one does: the page repaints all along
  start_overlay_on_second_board();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const pid_t overlay_pid = overlay_->pid();
  const std::optional<pid_t> web = descendant(overlay_pid, "WebKitWebProces");  // /proc keeps 15 characters
  ASSERT_TRUE(web) << "no web process";
  struct Memory {
    long overlay = 0, web = 0;  // RSS, KiB
  };
  const auto memory = [&] { return Memory{rss_kib(overlay_pid), rss_kib(*web)}; };
  const Memory start = memory();

  // One round of the mixed session, about 30 s of play: glides there and back, jumps, a zoom in and out, and
  // by turns a trip to the skill tree, a change of board and back, or the game's window closing and opening
  // again.
  const auto play_round = [&](int round) {
    const int sign = round % 2 ? -1 : 1;
    send(fmt::format("glide {} {} 1 5000", sign * 12, sign * 16));
    send(fmt::format("glide {} {} 1 5000", -sign * 12, -sign * 16));
    send(fmt::format("pan {} {}", sign * 40, -sign * 30));
    send("wait 1500");
    send(fmt::format("pan {} {}", -sign * 40, sign * 30));
    send("wait 1500");
    send("glide 0 0 1.08 2500");
    send("glide 0 0 0.926 2500");
    switch (round % 3) {
      case 0:
        send("screen skill_tree");
        send("wait 3000");
        send("screen paragon");
        break;
      case 1:
        send("board next");
        send("wait 5000");
        send("board prev");
        break;
      case 2:
        send("reopen 1000");
        break;
    }
    send("wait 5000");
  };

  // The web process gives memory back in steps, at its memory-pressure checks every 30 s, so its RSS rises
  // and falls by some 100 MiB: memory is sampled every 2 s after the warm-up, and what would show growth is
  // the mean of the later half of those samples standing above the mean of the earlier half.
  std::vector<Memory> samples;
  std::mutex samples_mutex;
  const Clock::time_point started = Clock::now();
  std::jthread sampler([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      if (seconds_between(started, Clock::now()) < warm_up_s) continue;
      const Memory now = memory();
      std::lock_guard lock(samples_mutex);
      samples.push_back(now);
    }
  });

  int rounds = 0, resumed = 0;
  while (seconds_between(started, Clock::now()) < seconds) {
    play_round(rounds++);
    // The overlay keeps answering: the tracker ticks again after the round.
    const std::size_t ticks = read_track_log(track_log_).tick_ms.size();
    if (eventually([&] { return read_track_log(track_log_).tick_ms.size() >= ticks + 5; },
                   milliseconds(15000)))
      ++resumed;
    ASSERT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
    ASSERT_EQ(descendant(overlay_pid, "WebKitWebProces"), web) << "the web process was replaced";
    const Memory now = memory();
    fmt::print("soak: round {} at {:.0f} s: k7-overlay RSS {} MiB, web process RSS {} MiB\n", rounds,
               seconds_between(started, Clock::now()), now.overlay / 1024, now.web / 1024);
  }
  sampler.request_stop();
  sampler.join();
  ASSERT_GE(samples.size(), 10u) << "too short a run after the warm-up";

  struct Summary {
    Memory mean, highest;
  };
  const auto summary = [](std::span<const Memory> part) {
    Summary s;
    for (const Memory& m : part) {
      s.mean.overlay += m.overlay;
      s.mean.web += m.web;
      s.highest = {std::max(s.highest.overlay, m.overlay), std::max(s.highest.web, m.web)};
    }
    s.mean = {s.mean.overlay / long(part.size()), s.mean.web / long(part.size())};
    return s;
  };
  const std::size_t half = samples.size() / 2;
  const Summary earlier = summary(std::span(samples).first(half));
  const Summary later = summary(std::span(samples).subspan(half));
  fmt::print(
      "soak: {} rounds in {:.0f} s, polling resumed after {}; RSS in MiB at the start, then the mean and the "
      "highest of the earlier and the later half of {} samples after the warm-up of {:.0f} s: k7-overlay {}, "
      "{} {}, {} {}; web process {}, {} {}, {} {}\n",
      rounds, seconds_between(started, Clock::now()), resumed, samples.size(), warm_up_s,
      start.overlay / 1024, earlier.mean.overlay / 1024, earlier.highest.overlay / 1024,
      later.mean.overlay / 1024, later.highest.overlay / 1024, start.web / 1024, earlier.mean.web / 1024,
      earlier.highest.web / 1024, later.mean.web / 1024, later.highest.web / 1024);
  RecordProperty("overlay_rss_earlier_mean_kib", int(earlier.mean.overlay));
  RecordProperty("overlay_rss_later_mean_kib", int(later.mean.overlay));
  RecordProperty("web_rss_earlier_mean_kib", int(earlier.mean.web));
  RecordProperty("web_rss_later_mean_kib", int(later.mean.web));
  EXPECT_EQ(resumed, rounds);
  // After the warm-up, memory stays where it is. A half shorter than a few of the web process's steps (a
  // minute or two each) would compare the moments of its steps instead.
  if (seconds - warm_up_s < 2 * kSoakHalfAtLeast) {
    fmt::print("soak: too short a run to compare its halves (each needs {:.0f} s)\n", kSoakHalfAtLeast);
    return;
  }
  EXPECT_LE(later.mean.overlay, earlier.mean.overlay + 16 * 1024)
      << "k7-overlay's memory grew after the warm-up";
  EXPECT_LE(later.mean.web, earlier.mean.web + 16 * 1024)
      << "the web process's memory grew after the warm-up";
}

}  // namespace
}  // namespace k7::sim::e2e
