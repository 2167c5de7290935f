// The overlay lets go of the board and finds it again, with no key pressed: after a fast zoom out and back,
// after a trip to the skill tree (no route drawn while it shows), after the game moves to the route's next
// board (the route of the board left behind is not drawn over the new one); and a relaunch over a board that
// moved since its alignment was saved measures the board again. Each time is taken from k7-sim's status line
// that says the game showed the change; the route's current marker is read off screenshots (kept in the test
// program's build folder as overlay-relock-*.png).
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sim/overlay_e2e_fixture.h"  // last: it includes Xlib

namespace k7::sim::e2e {
namespace {

constexpr milliseconds kBackOnTheBoard{2000};  // after a zoom stops, or back from the skill tree
// After the skill tree shows, from when no route is drawn over it: the first poll that sees the skill tree
// takes the route down (about half a second after it shows on a quiet machine, as bench/sim/route_accuracy
// measures it); a second leaves room for a busy one.
constexpr milliseconds kRouteTakenDown{1000};
// After the game moved to another board: the new board's route drawn on it, settling or settled ...
constexpr milliseconds kOnTheNewBoard{3000};
// ... and from when the old board's route is no longer drawn: the first poll that fails to find the board,
// a poll after the change, holds it and asks which board is shown; the answer (or the end of the hold, a
// second at most) takes the old route down.
constexpr milliseconds kOldRouteGone{1500};
constexpr milliseconds kFindsTheBoard{10000};  // at launch

class OverlayLetsGo : public OverlayOverSim {
 protected:
  // The first launch locks onto the board by itself; the steps of a test start from there.
  void locked_at_first_launch(const std::string& node) {
    start_overlay();
    ASSERT_LE(marker_settles_on(node, 0.25, milliseconds(30000), "overlay-relock-0-first-launch.png"), 0.25)
        << "the first launch did not lock the route onto the board; nothing else is tried";
  }

  // The step's marker was not back on its node in time: when it never came back, the next steps cannot say
  // anything of their own.
  void on_node_again(const Sighting& seen, const std::string& step) {
    ASSERT_TRUE(seen.on_node) << "the route never came back onto the board after the " << step
                              << "; the steps after it are not run";
  }
};

// A first launch on the starter board; then, with no key pressed, a fast zoom out and back, a trip to the
// skill tree and a move of the game to the route's next board.
TEST_F(OverlayLetsGo, FindsTheBoardAgainAfterAFastZoomASkillTreeTripAndABoardChange) {
  const std::string node = first_step(boards_[0]).id;
  locked_at_first_launch(node);
  if (HasFatalFailure()) return;

  // A fast zoom out to half and back in a second each: the route is on its node again within 2 s of the stop.
  {
    const std::string step = "fast zoom out and back";
    const Clock::time_point stopped = shown_after({"glide 0 0 0.5 1000", "glide 0 0 2 1000"});
    const Sighting seen =
        expect_on_node_within(step, node, kBackOnTheBoard, stopped, "overlay-relock-1-fast-zoom.png");
    on_node_again(seen, step);
    if (HasFatalFailure()) return;
  }

  // Three seconds on the skill tree: from a second after it shows, no screenshot finds a current marker; back
  // on the board, the route is on its node within 2 s.
  {
    const std::string step = "skill tree";
    const Clock::time_point shown = shown_after({"screen skill_tree"});
    std::size_t shots = 0;
    std::optional<double> marker_seen_at;
    std::optional<Point> marker_seen;
    std::this_thread::sleep_until(shown + kRouteTakenDown);
    while (seconds_between(shown, Clock::now()) < 3.0) {
      const Clock::time_point taken = Clock::now();
      const image::Rgb8 shot = screen();
      ++shots;
      if (const auto marker = any_current_marker(shot); marker && !marker_seen_at) {
        marker_seen_at = seconds_between(shown, taken);
        marker_seen = marker;
        keep(shot, "overlay-relock-2-skill-tree.png");
      }
    }
    fmt::print("{}: {} screenshots from {} ms to 3 s, the first with a current marker at {}\n", step, shots,
               kRouteTakenDown.count(),
               marker_seen_at
                   ? fmt::format("{:.2f} s ({:.0f},{:.0f})", *marker_seen_at, marker_seen->x, marker_seen->y)
                   : std::string("none"));
    EXPECT_FALSE(marker_seen_at) << step << ": a current marker is drawn at " << marker_seen->x << ","
                                 << marker_seen->y << " " << *marker_seen_at
                                 << " s after the skill tree showed";
    const std::string back = "back from the skill tree";
    const Clock::time_point returned = shown_after({"screen paragon"});
    const Sighting seen = expect_on_node_within(back, node, kBackOnTheBoard, returned,
                                                "overlay-relock-3-skill-tree-return.png");
    on_node_again(seen, back);
    if (HasFatalFailure()) return;
  }

  // The game moves to the route's next board: the route of that board is drawn on it within 3 s (at first
  // faded, while the calibrations after the change settle), and from 2 s on no screenshot shows the current
  // marker on the node of the board left behind.
  {
    const std::string step = "board change";
    const Point old_node = node_on_screen(node);
    const double pitch = shown_.number("pitch");
    const Clock::time_point changed = shown_after({"board next"});
    ASSERT_EQ(shown_.fields["board"], boards_[1].slug);
    const std::string new_node = first_step(boards_[1]).id;
    ASSERT_GT(distance(node_on_screen(new_node), old_node), pitch)
        << "the new board's node lies where the old one's did: the test could not tell them apart";
    std::optional<double> old_seen_at;
    double old_off = INFINITY;
    const auto old_route = [&](const image::Rgb8& shot, double at) {
      if (at < std::chrono::duration<double>(kOldRouteGone).count() || old_seen_at) return;
      if (const auto marker = current_marker(shot, old_node, pitch);
          marker && distance(*marker, old_node) <= 0.5 * pitch) {
        old_seen_at = at;
        old_off = distance(*marker, old_node) / pitch;
        keep(shot, "overlay-relock-4-board-change-old-route.png");
      }
    };
    const GamePicture game = game_picture();  // the new board at rest, as the game draws it
    const sim_test::Beneath beneath = game.beneath();
    expect_on_node_within(step, new_node, kOnTheNewBoard, changed, "overlay-relock-4-board-change.png",
                          old_route, &beneath);
    if (old_seen_at)
      fmt::print("{}: the current marker stood {:.2f} pitches from the old board's node {} after {:.2f} s\n",
                 step, old_off, node, *old_seen_at);
    EXPECT_FALSE(old_seen_at) << step << ": " << *old_seen_at
                              << " s after the change the current marker stood " << old_off
                              << " pitches from the old board's node " << node;
  }
  EXPECT_TRUE(overlay_->wait_exit(milliseconds(0)) == std::nullopt) << "the overlay ended";
}

// A first launch calibrates and saves the alignment with the board a cell right of where the game shows it at
// rest; the player quits, the board moves back a cell, and the next launch measures the board where it is now
// instead of drawing the saved alignment. (The pan fitted to the board's landmarks is measured from the view
// at rest, so a saved alignment with the board moved from rest happens to be right; moved back to rest it is
// a cell off.)
TEST_F(OverlayLetsGo, RelaunchedAfterTheBoardMovedFromItsSavedAlignmentLocksOnIt) {
  const std::string node = first_step(boards_[0]).id;
  const double pitch = shown_.number("pitch");
  send(fmt::format("pan {} 0", pitch));
  locked_at_first_launch(node);
  if (HasFatalFailure()) return;

  // The calibration's alignment is in the store.
  fs::path store;
  ASSERT_TRUE(eventually(
      [&] {
        for (const auto& e : fs::recursive_directory_iterator(home_ / "config"))
          if (e.path().filename() == "alignments.json") store = e.path();
        return !store.empty();
      },
      milliseconds(10000)))
      << "no alignments.json under " << (home_ / "config").string();
  std::ifstream in(store);
  const std::string saved{std::istreambuf_iterator<char>(in), {}};
  fmt::print("saved alignment ({}): {}\n", store.string(), saved);
  ASSERT_NE(saved.find("offsetX"), std::string::npos) << "no alignment saved in " << store.string();

  // The player quits (Ctrl+Shift+Q), and the board moves a cell back to the left.
  key("ctrl+shift+q");
  ASSERT_TRUE(overlay_->wait_exit(milliseconds(20000))) << "the overlay did not quit";
  send(fmt::format("pan {} 0", -pitch));

  const Clock::time_point snapped = start_overlay_until_snapped();
  if (HasFailure()) return;
  expect_on_node_within("relaunch over the board moved a cell", node, kFindsTheBoard, snapped,
                        "overlay-relock-5-relaunch.png");
}

}  // namespace
}  // namespace k7::sim::e2e
