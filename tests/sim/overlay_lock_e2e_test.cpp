// The route is drawn only on the board the game shows, as the screen shows it, with no key pressed but the
// player's own: the drawn route keeps up with a glide; a jump that leaves an edge of the board past the frame
// gets the route back; after a board change at another zoom the board left behind's route goes and the new
// board's comes; a step onto the next board while the game still shows the first draws no route until the
// game shows that board; a game window out of view takes the route down and gets it back when it shows again.
// Each time is taken from k7-sim's status line (or the X server) saying the game showed the change; the
// route's current marker is read off screenshots (kept in the test program's build folder as
// overlay-lock-*.png).
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim/overlay_e2e_fixture.h"  // last: it includes Xlib

namespace k7::sim::e2e {
namespace {

// After a glide stops: the drawn route back on the board. (On a quiet machine it is there within half a
// second; this leaves room for a busy or a two-core one.)
constexpr milliseconds kKeepsUp{1000};
// After the game shows another board: the old board's route off the screen (the tracker holds a board it
// does not find for at most a second) ...
constexpr milliseconds kOldRouteGone{1500};
// ... and the new board's route on it.
constexpr milliseconds kOnTheNewBoard{3000};
// After the game's window goes out of view: no route drawn where it stood; back in view: the route on it.
constexpr milliseconds kHiddenRouteGone{1000};
constexpr milliseconds kBackInView{3000};
// After a jump that leaves an edge of the board past the frame (the tracker holds, then locks again, where no
// calibration can measure the view): the route back on the board.
constexpr milliseconds kBackPastTheEdge{3000};
// How long a route that must not be drawn is watched for.
constexpr milliseconds kWatchedFor{4000};
constexpr milliseconds kFindsTheBoard{15000};  // at launch

class OverlayLock : public OverlayOverSim {
 protected:
  // Launches the overlay over the board the game shows; returns when the route is on it.
  void locked_at_launch(const std::string& node, const std::string& shot_name) {
    const Clock::time_point snapped = start_overlay_until_snapped();
    if (HasFailure()) return;
    const Sighting seen = expect_on_node_within("launch", node, kFindsTheBoard, snapped, shot_name);
    ASSERT_TRUE(seen.on_node) << "the first launch did not lock the route onto the board; nothing else is tried";
  }

  // Screenshots from `since` for `watched`: the first that shows a current marker over `area` (the game's
  // window as it stood) from `from` on, if any, with its time after `since`.
  struct Seen {
    double seconds = 0;
    Point at;
  };
  std::optional<Seen> marker_drawn_between(Clock::time_point since, milliseconds from, milliseconds watched,
                                           const TopLevel& area, const std::string& shot_name) {
    std::this_thread::sleep_until(since + from);
    while (Clock::now() < since + watched) {
      const Clock::time_point taken = Clock::now();
      const image::Rgb8 shot = screen();
      const auto found = sim_test::current_markers(shot, area.x, area.y, area.x + area.width - 1,
                                                   area.y + area.height - 1);
      if (!found.empty()) {
        keep(shot, shot_name);
        return Seen{seconds_between(since, taken), {found[0][0], found[0][1]}};
      }
    }
    return std::nullopt;
  }

  // The step of the route the card shows after `presses` strokes of the next-step key, one at a time.
  void step_forward(int presses) {
    for (int i = 0; i < presses; ++i) {
      key("ctrl+alt+Right");
      std::this_thread::sleep_for(milliseconds(30));
    }
  }
};

// Two glides of a second at 500 px/s, one each way: within a second of each stop the drawn route is back on
// the board.
TEST_F(OverlayLock, TheDrawnRouteKeepsUpWithAGlide) {
  const std::string node = first_step(boards_[0]).id;
  locked_at_launch(node, "overlay-lock-0-launch.png");
  if (HasFatalFailure()) return;
  for (const int speed : {500, -500}) {
    const std::string step = fmt::format("glide at {} px/s", speed);
    const Clock::time_point stopped = shown_after({fmt::format("glide {} 0 1 1000", speed)});
    expect_on_node_within(step, node, kKeepsUp, stopped,
                          fmt::format("overlay-lock-1-glide-{}.png", speed > 0 ? "right" : "left"));
  }
}

// On the route's second board, a jump of 300 px right and down takes the board's right edge past the frame:
// the tracker holds a moment and locks again there, and the route is back on its node within 3 s.
TEST_F(OverlayLock, AJumpThatTakesAnEdgePastTheFrameGetsTheRouteBack) {
  send("board " + boards_[1].slug);
  const std::string node = first_step(boards_[1]).id;
  locked_at_launch(node, "overlay-lock-10-launch.png");
  if (HasFatalFailure()) return;
  const Clock::time_point jumped = shown_after({"pan 300 300"});
  expect_on_node_within("a jump with an edge past the frame", node, kBackPastTheEdge, jumped,
                        "overlay-lock-11-edge-past-the-frame.png");
}

// The route's second board at a zoom of 1.26 (panned a little), then the game moves to the starter board
// without a key pressed: the route of the board left behind is gone within 1.5 s and never comes back, and
// the starter board's route is on it within 3 s.
TEST_F(OverlayLock, ABoardChangeAtAnotherZoomDrawsTheRouteOfTheBoardShown) {
  send("board " + boards_[1].slug);
  send("zoom 1.26");
  send("pan -187 -26");
  const std::string old_node = first_step(boards_[1]).id;
  locked_at_launch(old_node, "overlay-lock-2-launch-zoomed.png");
  if (HasFatalFailure()) return;

  const Point old_on_screen = node_on_screen(old_node);
  const double pitch = shown_.number("pitch");
  const Clock::time_point changed = shown_after({"board prev"});
  ASSERT_EQ(shown_.fields["board"], boards_[0].slug);
  const std::string new_node = first_step(boards_[0]).id;
  ASSERT_GT(distance(node_on_screen(new_node), old_on_screen), pitch)
      << "the new board's node lies where the old one's did: the test could not tell them apart";
  std::optional<double> old_seen_at;
  const auto old_route = [&](const image::Rgb8& shot, double at) {
    if (at < std::chrono::duration<double>(kOldRouteGone).count() || old_seen_at) return;
    if (const auto marker = current_marker(shot, old_on_screen, pitch);
        marker && distance(*marker, old_on_screen) <= 0.5 * pitch) {
      old_seen_at = at;
      keep(shot, "overlay-lock-3-board-change-old-route.png");
    }
  };
  const GamePicture game = game_picture();
  const sim_test::Beneath beneath = game.beneath();
  expect_on_node_within("board change at zoom 1.26", new_node, kOnTheNewBoard, changed,
                        "overlay-lock-3-board-change.png", old_route, &beneath);
  EXPECT_FALSE(old_seen_at) << *old_seen_at << " s after the change the old board's route was drawn";
}

// On the starter board, the player steps past its last step onto the next board while the game still shows
// the starter board: no route is drawn over it (the card says the board is not locked and names the board to
// open). Then the game shows that board: its route is on it within 3 s.
TEST_F(OverlayLock, AStepOntoTheNextBoardDrawsNoRouteUntilTheGameShowsIt) {
  const std::string node = first_step(boards_[0]).id;
  locked_at_launch(node, "overlay-lock-4-launch.png");
  if (HasFatalFailure()) return;
  const RouteNode& last = *std::ranges::max_element(
      boards_[0].nodes, {}, [](const RouteNode& n) { return n.step.value_or(0); });
  ASSERT_TRUE(last.step);
  const TopLevel game = *window(kGameTitle);
  step_forward(*last.step);  // from step 1 to the first step of the next board
  const Clock::time_point stepped = Clock::now();
  const auto drawn = marker_drawn_between(stepped, kOldRouteGone, kWatchedFor, game,
                                          "overlay-lock-5-stepped-route.png");
  EXPECT_FALSE(drawn) << "a current marker is drawn at " << drawn->at.x << "," << drawn->at.y << " "
                      << drawn->seconds << " s after the step onto the board the game does not show";

  const Clock::time_point opened = shown_after({"board " + boards_[1].slug});
  expect_on_node_within("the game shows the step's board", first_step(boards_[1]).id, kOnTheNewBoard, opened,
                        "overlay-lock-6-stepped-board-shown.png");
}

// The game's window is unmapped: within a second no route is drawn where it stood, for as long as it is
// away. Mapped again, the route is on its node within 3 s.
TEST_F(OverlayLock, AGameWindowOutOfViewTakesTheRouteDownUntilItShowsAgain) {
  const std::string node = first_step(boards_[0]).id;
  locked_at_launch(node, "overlay-lock-7-launch.png");
  if (HasFatalFailure()) return;
  const TopLevel game = *window(kGameTitle);
  xdotool({"windowunmap", std::to_string(game.id)});
  const Clock::time_point hidden = Clock::now();
  const auto drawn = marker_drawn_between(hidden, kHiddenRouteGone, kWatchedFor, game,
                                          "overlay-lock-8-hidden-route.png");
  EXPECT_FALSE(drawn) << "a current marker is drawn at " << drawn->at.x << "," << drawn->at.y << " "
                      << drawn->seconds << " s after the game's window went out of view";

  xdotool({"windowmap", std::to_string(game.id)});
  const Clock::time_point shown = Clock::now();
  expect_on_node_within("the game's window shows again", node, kBackInView, shown,
                        "overlay-lock-9-shown-again.png");
}

}  // namespace
}  // namespace k7::sim::e2e
