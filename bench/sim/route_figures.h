#pragma once
// What route_accuracy concludes from what it recorded: k7-sim's trace (every shown frame with its truth) and
// the overlay's track log (a row per poll, the calibration lines between them). No X server and no processes
// here, so that the rules can be checked on hand-made rows; route_accuracy.cpp states them for the reader of
// its table and reads the files.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace k7::route_accuracy {

inline constexpr double kQuarterCell = 0.25;
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// One frame k7-sim showed.
struct Frame {
  double ms = 0;         // when the window showed it (wall clock)
  std::string board;     // the shown board's slug (also while the skill tree shows)
  bool paragon = false;  // the Paragon screen (else the skill tree)
  double hub_x = std::numeric_limits<double>::quiet_NaN(), hub_y = std::numeric_limits<double>::quiet_NaN();
  double pitch = std::numeric_limits<double>::quiet_NaN();  // NaN when no board shows
  std::uint32_t width = 0, height = 0;
};

// Where the front end draws the hub and one cell, in frame pixels, after a successful calibration, the time
// of that calibration's track-log line and the board whose route it draws from then on (see
// name_drawn_boards).
struct Alignment {
  double hub_x = 0, hub_y = 0, cell = 0;
  double ms = 0;
  std::string board;     // empty: the shown board's, whichever it is
  bool starter = false;  // measured for the starter board (else for an ordinary one)
};

// A track-log row, with the alignment of the last successful calibration line before it (none before the
// first one: the front end then draws no route).
struct Poll {
  double ms = 0;
  int status = 0;  // 0 lost, 1 holding, 2 locked
  double tx = 0, ty = 0, scale = 1;
  std::optional<Alignment> alignment;
};

// The allocated nodes of a route board (pivot-relative cells) and its first route step.
struct BoardNodes {
  std::vector<std::array<double, 2>> allocated;
  std::string first_step;
  std::array<double, 2> first_step_cell{};
};
using Nodes = std::map<std::string, BoardNodes>;

// The drawn place of a node (pivot-relative cell) by a poll, and its true place in a frame.
std::array<double, 2> drawn_node(const Poll& p, std::array<double, 2> cell);
std::array<double, 2> true_node(const Frame& f, std::array<double, 2> cell);

// The board the front end draws after a calibration is the one the game showed when the calibration's line
// was written: the calibration that follows a board change is the one that identifies the new board, and the
// front end changes its board only then. Names it in each poll's alignment. A calibration measured for the
// other kind of board than the one it names (the starter board's or an ordinary one's: the kind of the board
// the front end showed before) places no route: the front end drops it, and the calibration after it places
// the board.
void name_drawn_boards(std::vector<Poll>& polls, const std::vector<Frame>& frames);

// The poll's error over a frame, in cells of that frame: the farthest allocated node of the shown board that
// lies in the frame (the hub when none does); infinite when the frame shows no board, the poll has no
// alignment or it draws another board's route.
double error_cells(const Poll& p, const Frame& f, const Nodes& nodes);

struct PollVerdict {
  bool drawn = false;            // the front end draws a route for this poll
  bool held = false;             // status 1
  bool locked = false;           // status 2
  bool over_skill_tree = false;  // drawn while the game shows the skill tree
  bool off = false;              // drawn, and over the skill tree or more than a quarter cell from the board
  double error_cells = kInf;     // the smallest over the Paragon frames it could have come from
  double error_px = kInf;
};

// The frames a poll written at `p.ms` could have come from are the one showing when the previous row was
// written (`previous_ms`) and every frame shown after it up to `p.ms`. The poll draws a route when it has an
// alignment, its status is 1 or 2 and one of those frames shows the Paragon screen (over a frame of the skill
// tree the front end's landmarks say so and it hides the route). A drawn poll is over the skill tree when the
// frame showing at `p.ms` is one of the skill tree, and off when it is over the skill tree or more than a
// quarter cell from every Paragon frame it could have come from.
PollVerdict judge(const Poll& p, double previous_ms, const std::vector<Frame>& frames, const Nodes& nodes);

// A run of status-1 rows, from the first of them to the next row of another status (the held route stays
// drawn until that row's reply replaces it), or to `until` when no such row came.
struct Hold {
  double start_ms = 0, end_ms = 0;
};
std::vector<Hold> holds(const std::vector<Poll>& polls, double until);

// The longest time without a row within (start, end]: between the last row at or before `start` (else
// `start`) and the rows written in the window, and from the last of them to `end`.
double longest_gap_ms(const std::vector<Poll>& polls, double start, double end);

// The first frame in (start, end] that shows another board than the frame before it.
std::optional<double> board_change_ms(const std::vector<Frame>& frames, double start, double end);

// A stop: the motion from `start` to `stop`, the rest until `end` (wall-clock ms).
struct Window {
  double start = 0, stop = 0, end = 0;
};

struct StopFigures {
  int motion_drawn = 0, motion_off = 0, motion_off_held = 0;  // polls up to the stop
  int after_drawn = 0, after_off = 0, after_off_held = 0;     // after it, up to the end of the rest
  int over_skill_tree = 0;                                    // drawn polls over the skill tree (all off)
  std::optional<double> settled_s;  // from the stop until every later poll is locked and on the board
  int settled_poll = 0;             // from which poll after the stop (1: the first)
  std::optional<double> board_change_ms;
  std::optional<double> follow_s;  // from the board change until every later poll is on the new board
  double rest_px = kInf, rest_cells = kInf;  // the last poll of the rest
  double longest_gap_ms = 0;
  double longest_hold_ms = 0;  // of the holds that start in the window
  int polls = 0;
  double seconds = 0;
};

// The figures of one stop. The board change is followed from the first poll after the change whose alignment
// comes from a calibration line written at or after the change and that is, like every later poll of the
// window, drawn and not off; its time is that poll's row time less the change's frame time.
StopFigures figures_of(const Window& w, const std::vector<Poll>& polls, const std::vector<Frame>& frames,
                       const Nodes& nodes);

}  // namespace k7::route_accuracy
