// The rules route_accuracy judges the overlay's polls by: which polls draw a route and which of those are
// off, the holds, the gaps between polls and the time to follow a board change. One board of three allocated
// nodes, a pitch of 50 px, frames of 1920 × 1080.
#include "route_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace k7::route_accuracy {
namespace {

constexpr double kPitch = 50;

Nodes nodes() {
  Nodes n;
  n["a"].allocated = {{0, 0}, {2, 0}, {0, 3}};
  n["b"].allocated = {{1, 1}, {-2, 0}};
  return n;
}

Frame paragon(double ms, double hub_x, const std::string& board = "a") {
  return {.ms = ms,
          .board = board,
          .paragon = true,
          .hub_x = hub_x,
          .hub_y = 500,
          .pitch = kPitch,
          .width = 1920,
          .height = 1080};
}

Frame skill_tree(double ms) {
  return {.ms = ms, .board = std::string("a"), .width = 1920, .height = 1080};
}

// A poll that draws the hub at (hub_x, 500) at the scale, from a calibration at (500, 500) written at cal_ms.
Poll poll(double ms, int status, double hub_x, double scale = 1, double cal_ms = 0) {
  return Poll{ms, status, hub_x - 500, 0, scale, Alignment{500, 500, kPitch, cal_ms}};
}

struct Case {
  const char* what;
  std::vector<Frame> frames;
  Poll poll;
  double previous_ms;
  bool drawn, over_skill_tree, off;
};

TEST(RouteFigures, JudgesWhatTheFrontEndDraws) {
  const Case cases[] = {
      {"locked on the board", {paragon(0, 500)}, poll(100, 2, 505), 0, true, false, false},
      {"held a frame behind a glide: it may have come from that frame",
       {paragon(0, 500), paragon(50, 540), paragon(90, 580)},
       poll(100, 1, 540),
       60,
       true,
       false,
       false},
      {"held where the board was two polls ago: off, like a locked poll there",
       {paragon(0, 400), paragon(50, 500), paragon(90, 540)},
       poll(100, 1, 400),
       60,
       true,
       false,
       true},
      {"locked a third of a cell off", {paragon(0, 500)}, poll(100, 2, 517), 0, true, false, true},
      {"lost: nothing drawn", {paragon(0, 500)}, poll(100, 0, 900), 0, false, false, false},
      {"before the first calibration: nothing drawn",
       {paragon(0, 500)},
       Poll{100, 2, 0, 0, 1, std::nullopt},
       0,
       false,
       false,
       false},
      {"right at the hub but zoomed 10 %: the farthest node is off",
       {paragon(0, 500)},
       poll(100, 2, 500, 1.1),
       0,
       true,
       false,
       true},
      {"only skill-tree frames: the front end hides it",
       {paragon(0, 500), skill_tree(40), skill_tree(80)},
       poll(100, 2, 500),
       50,
       false,
       false,
       false},
      {"from the Paragon frame before the switch, drawn over the skill tree",
       {paragon(0, 500), skill_tree(40)},
       poll(100, 2, 500),
       20,
       true,
       true,
       true},
      {"another board's route where this board's would be",
       {paragon(0, 500, "b")},
       [] {
         Poll p = poll(100, 2, 500);
         p.alignment->board = "a";
         return p;
       }(),
       0,
       true,
       false,
       true},
      {"back from the skill tree, on the board",
       {skill_tree(0), paragon(40, 500)},
       poll(100, 1, 500),
       20,
       true,
       false,
       false},
      {"back from the skill tree, held where the board was before it moved",
       {skill_tree(0), paragon(40, 500)},
       poll(100, 1, 480),
       20,
       true,
       false,
       true},
  };
  for (const Case& c : cases) {
    const PollVerdict v = judge(c.poll, c.previous_ms, c.frames, nodes());
    EXPECT_EQ(v.drawn, c.drawn) << c.what;
    EXPECT_EQ(v.over_skill_tree, c.over_skill_tree) << c.what;
    EXPECT_EQ(v.off, c.off) << c.what;
    EXPECT_EQ(v.held, c.poll.status == 1) << c.what;
  }
}

TEST(RouteFigures, ErrorIsTheFarthestNodeInTheFrame) {
  // At scale 1.1 about the hub the node 3 cells down is 0.3 cells off; it counts only while in the frame.
  EXPECT_NEAR(error_cells(poll(0, 2, 500, 1.1), paragon(0, 500), nodes()), 0.3, 1e-9);
  Frame cut = paragon(0, 500);
  cut.height = 600;  // the node at y 650 lies below it; the one at 2 cells right is 0.2 off
  EXPECT_NEAR(error_cells(poll(0, 2, 500, 1.1), cut, nodes()), 0.2, 1e-9);
  EXPECT_EQ(error_cells(poll(0, 2, 500), skill_tree(0), nodes()), kInf);
}

std::vector<Poll> rows(const std::vector<int>& statuses, double every_ms = 100) {
  std::vector<Poll> out;
  for (std::size_t i = 0; i < statuses.size(); ++i)
    out.push_back(poll(double(i) * every_ms, statuses[i], 500));
  return out;
}

TEST(RouteFigures, HoldLastsUntilARowOfAnotherStatus) {
  const std::vector<Hold> h = holds(rows({2, 1, 1, 2, 1, 1, 1, 0, 1}), 1000);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0].start_ms, 100);
  EXPECT_EQ(h[0].end_ms, 300);
  EXPECT_EQ(h[1].start_ms, 400);
  EXPECT_EQ(h[1].end_ms, 700);  // ended by the status-0 row
  EXPECT_EQ(h[2].start_ms, 800);
  EXPECT_EQ(h[2].end_ms, 1000);  // still holding at the end
}

TEST(RouteFigures, LongestGapCountsFromTheRowBeforeTheStopAndToItsEnd) {
  std::vector<Poll> p = rows({2, 2, 2});  // 0, 100, 200
  p.push_back(poll(700, 2, 500));
  p.push_back(poll(800, 2, 500));
  EXPECT_EQ(longest_gap_ms(p, 50, 900), 500);
  EXPECT_EQ(longest_gap_ms(p, 50, 150), 100);    // from the row at 0 to the one at 100; 50 to the end
  EXPECT_EQ(longest_gap_ms(p, 250, 600), 400);   // no row in it: from the row at 200 to its end
  EXPECT_EQ(longest_gap_ms(p, 750, 1500), 700);  // the overlay stopped writing rows
}

TEST(RouteFigures, FollowsABoardChangeOnceACalibrationAfterItPutsEveryLaterPollOnTheNewBoard) {
  // Board a at hub 500 until 1000, then board b with its hub at 600.
  std::vector<Frame> frames;
  for (double ms = 0; ms < 1000; ms += 50) frames.push_back(paragon(ms, 500, "a"));
  for (double ms = 1000; ms < 2000; ms += 50) frames.push_back(paragon(ms, 600, "b"));
  std::vector<Poll> polls = {
      poll(900, 2, 500),           poll(1010, 1, 500),  // held: it may have come from the old board's last
                                                        // frame
      poll(1120, 1, 500),                               // held, from a frame of the new board: off
      poll(1240, 0, 500),                               // lost
      poll(1400, 2, 600, 1, 1300),                      // calibrated on the new board
      poll(1520, 1, 560, 1, 1300),                      // held off the board: starts the count again
      poll(1640, 2, 600, 1, 1300), poll(1760, 2, 601, 1, 1300), poll(1880, 2, 600, 1, 1300),
  };
  name_drawn_boards(polls, frames);
  ASSERT_EQ(polls[1].alignment->board, "a");
  ASSERT_EQ(polls[4].alignment->board, "b");
  const Window w{800, 1005, 1900};
  StopFigures f = figures_of(w, polls, frames, nodes());
  ASSERT_TRUE(f.board_change_ms);
  EXPECT_EQ(*f.board_change_ms, 1000);
  ASSERT_TRUE(f.follow_s);
  EXPECT_NEAR(*f.follow_s, 0.64, 1e-9);
  EXPECT_EQ(f.after_drawn, 7);
  EXPECT_EQ(f.after_off, 2);  // the old route over board b and the held one
  EXPECT_EQ(f.after_off_held, 2);
  EXPECT_EQ(f.longest_hold_ms, 230);  // 1010 to the lost row at 1240

  // On the new board without a calibration after the change: not followed.
  for (Poll& p : polls) p.alignment->ms = 0;
  f = figures_of(w, polls, frames, nodes());
  EXPECT_FALSE(f.follow_s);
}

TEST(RouteFigures, ACalibrationForTheOtherKindOfBoardThanTheOneItNamesDrawsNothing) {
  // The starter board until 1000, then board b; the first calibration after the change asks for the starter
  // board (the board shown before), the next for an ordinary one.
  std::vector<Frame> frames;
  for (double ms = 0; ms < 1000; ms += 50) frames.push_back(paragon(ms, 500, "warlock-starter-board"));
  for (double ms = 1000; ms < 2000; ms += 50) frames.push_back(paragon(ms, 600, "b"));
  std::vector<Poll> polls = {poll(900, 2, 500), poll(1400, 2, 600, 1, 1300), poll(1600, 2, 600, 1, 1500)};
  polls[0].alignment->starter = polls[1].alignment->starter = true;
  name_drawn_boards(polls, frames);
  ASSERT_TRUE(polls[0].alignment);
  EXPECT_EQ(polls[0].alignment->board, "warlock-starter-board");
  EXPECT_FALSE(polls[1].alignment);
  EXPECT_FALSE(judge(polls[1], 900, frames, nodes()).drawn);
  ASSERT_TRUE(polls[2].alignment);
  EXPECT_EQ(polls[2].alignment->board, "b");
}

TEST(RouteFigures, CountsHeldAndLockedPollsInMotionAndAfterIt) {
  std::vector<Frame> frames;
  for (double ms = 0; ms <= 1000; ms += 20) frames.push_back(paragon(ms, 500 + ms / 2));  // 500 px/s
  frames.push_back(paragon(1010, 1000));
  const std::vector<Poll> polls = {
      poll(100, 2, 550),   // on the board
      poll(300, 1, 500),   // held where the board was before the previous row: off
      poll(500, 2, 740),   // locked, on the frame of 480 ms
      poll(1050, 0, 740),  // lost, not drawn
      poll(1100, 1, 980),  // held, 0.4 cells off after the stop
      poll(1200, 2, 1000),
  };
  const StopFigures f = figures_of({50, 1000, 1300}, polls, frames, nodes());
  EXPECT_EQ(f.motion_drawn, 3);
  EXPECT_EQ(f.motion_off, 1);
  EXPECT_EQ(f.motion_off_held, 1);
  EXPECT_EQ(f.after_drawn, 2);
  EXPECT_EQ(f.after_off, 1);
  EXPECT_EQ(f.after_off_held, 1);
  ASSERT_TRUE(f.settled_s);
  EXPECT_NEAR(*f.settled_s, 0.2, 1e-9);
  EXPECT_EQ(f.settled_poll, 3);
  EXPECT_EQ(f.longest_gap_ms, 550);
  EXPECT_EQ(f.longest_hold_ms, 200);  // 300 → 500 (the one at 1100 lasts 100 ms)
}

}  // namespace
}  // namespace k7::route_accuracy
