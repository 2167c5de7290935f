// The overlay follows the game's window and finds the board on screen by itself, with no key pressed: a
// launch with the route's second board on screen, the game's window resized to 2560 × 1440 and back and then
// moved; the overlay started before the game; a launch with the board a few cells off the middle of the view.
// Each ends with the route's current marker within a quarter pitch of its node within 10 s, read off
// screenshots (kept in the test program's build folder as overlay-window-*.png).
#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim/overlay_e2e_fixture.h"  // last: it includes Xlib

namespace k7::sim::e2e {
namespace {

constexpr milliseconds kFindsTheBoard{10000};

// A screen wide enough for the game's window at 2560 × 1440 where it opened.
class OverlayFollowsTheGame : public OverlayOverSim {
 protected:
  OverlayFollowsTheGame() : OverlayOverSim(kGameX + 2560, 2160) {}

  // Resizes the game's window and returns when k7-sim shows a frame of that size (its status line says so).
  Clock::time_point resize_game(int width, int height) {
    const auto game = window(kGameTitle);
    EXPECT_TRUE(game);
    if (!game) return Clock::now();
    xdotool({"windowsize", std::to_string(game->id), std::to_string(width), std::to_string(height)});
    const std::string size = fmt::format("{}x{}", width, height);
    Clock::time_point shown = Clock::now();
    EXPECT_TRUE(eventually(
        [&] {
          const StatusLine s = send("status");
          shown = Clock::now();
          return s.fields.contains("size") && s.fields.at("size") == size;
        },
        milliseconds(10000)))
        << "k7-sim never showed a frame of " << size;
    return shown;
  }

  // Moves the game's window; returns when the X server has it there.
  Clock::time_point move_game(int x, int y) {
    const auto game = window(kGameTitle);
    EXPECT_TRUE(game);
    if (!game) return Clock::now();
    xdotool({"windowmove", std::to_string(game->id), std::to_string(x), std::to_string(y)});
    EXPECT_TRUE(eventually(
        [&] {
          const auto now = window(kGameTitle);
          return now && now->x == x && now->y == y;
        },
        milliseconds(10000)))
        << "the game's window did not move to " << x << "," << y;
    return Clock::now();
  }
};

// The screenshots that the timings rest on are the picture that imagemagick's `import` sees of the screen.
TEST_F(OverlayFollowsTheGame, ScreenImageIsWhatImportSees) {
  const Clock::time_point before = Clock::now();
  const image::Rgb8 imported = sim_test::screenshot(x_.display(), "root");
  const Clock::time_point between = Clock::now();
  const image::Rgb8 read = screen();
  fmt::print("a screenshot takes {:.3f} s ({:.3f} s through import)\n", seconds_between(between, Clock::now()),
             seconds_between(before, between));
  ASSERT_EQ(read.width, imported.width);
  ASSERT_EQ(read.height, imported.height);
  EXPECT_TRUE(read.pixels == imported.pixels);
}

// A launch with the route's second board on screen: the overlay identifies the board and draws its route on
// it. Then the game's window is resized to 2560 × 1440 and back to 1920 × 2064 (k7-sim draws the board at its
// window's size), and moved: the overlay follows the window and the route stays on the board.
TEST_F(OverlayFollowsTheGame, LaunchedOnTheSecondBoardFollowsTheWindowThroughResizeAndMove) {
  send("board " + boards_[1].slug);
  const std::string node = first_step(boards_[1]).id;
  const Clock::time_point snapped = start_overlay_until_snapped();
  if (HasFailure()) return;
  expect_on_node_within("launch on the second board", node, kFindsTheBoard, snapped,
                        "overlay-window-1-second-board.png");
  if (HasFailure()) {
    // So that the window steps below measure their own faults: the player moves the overlay to the board.
    fmt::print("launch on the second board: F9 pressed to bring the route onto the board\n");
    key("F9");
    ASSERT_LE(marker_settles_on(node, 0.25, milliseconds(30000), "overlay-window-1-second-board-f9.png"),
              0.25)
        << "the route is not on the second board even after F9; the window steps are not run";
  }

  expect_on_node_within("resized to 2560x1440", node, kFindsTheBoard, resize_game(2560, 1440),
                        "overlay-window-2-2560x1440.png");
  expect_on_node_within("resized back to 1920x2064", node, kFindsTheBoard, resize_game(1920, 2064),
                        "overlay-window-3-1920x2064.png");
  expect_on_node_within("moved to 400,96", node, kFindsTheBoard, move_game(400, 96),
                        "overlay-window-4-moved.png");
  EXPECT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
}

// The overlay starts 5 s before the game: once the game's window shows the board, the overlay finds the
// window, snaps onto it and locks the route onto the board.
class OverlayBeforeTheGame : public OverlayOverSim {
 protected:
  OverlayBeforeTheGame() : OverlayOverSim(2560, 2160, /*game_in_set_up=*/false) {}
};

TEST_F(OverlayBeforeTheGame, FindsTheGamesWindowWhenItOpensLater) {
  start_overlay();
  ASSERT_TRUE(eventually([&] { return window(kOverlayTitle).has_value(); }, milliseconds(60000)))
      << "the overlay's window never showed";
  std::this_thread::sleep_for(std::chrono::seconds(5));
  ASSERT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended without the game";
  start_game();
  const Clock::time_point shown = Clock::now();
  expect_on_node_within("the game opened 5 s after the overlay", first_step(boards_[0]).id, kFindsTheBoard,
                        shown, "overlay-window-5-game-later.png");
  EXPECT_TRUE(overlay_covers_game()) << "the overlay does not cover the game's window";
}

// A launch with the board off the middle of the view, wholly in view: the calibration measures it there.
struct OffCentre {
  double cells_x = 0;
  double cells_y = 0;
  friend void PrintTo(const OffCentre& o, std::ostream* out) { *out << o.cells_x << ", " << o.cells_y << " cells"; }
};

class OverlayOverAnOffCentreBoard : public OverlayOverSim, public ::testing::WithParamInterface<OffCentre> {};

TEST_P(OverlayOverAnOffCentreBoard, LocksOnItAtLaunch) {
  const OffCentre off = GetParam();
  const double pitch = shown_.number("pitch");
  send(fmt::format("pan {} {}", off.cells_x * pitch, off.cells_y * pitch));
  const std::string step =
      fmt::format("launch with the board {:+} cells across, {:+} down", off.cells_x, off.cells_y);
  const Clock::time_point snapped = start_overlay_until_snapped();
  if (HasFailure()) return;
  expect_on_node_within(step, first_step(boards_[0]).id, kFindsTheBoard, snapped,
                        fmt::format("overlay-window-6-off-centre-{:+}-{:+}.png", off.cells_x, off.cells_y));
}

INSTANTIATE_TEST_SUITE_P(TwoAndThreeCells, OverlayOverAnOffCentreBoard,
                         ::testing::Values(OffCentre{2, 0}, OffCentre{-3, 0}), [](const auto& info) {
                           return fmt::format("{}{}Across", info.param.cells_x < 0 ? "Minus" : "Plus",
                                              std::abs(info.param.cells_x));
                         });

}  // namespace
}  // namespace k7::sim::e2e
