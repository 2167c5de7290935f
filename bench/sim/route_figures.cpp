/*
 * Computes one stop's accuracy figures from the simulator's frame trace and the overlay's poll
 * rows. drawn_node and true_node turn pivot-relative cells into pixels. error_cells measures one
 * poll against one frame, judge keeps the best Paragon frame a poll could have come from, and
 * figures_of runs judge over the window's polls and tallies counts, settle and follow times, gaps
 * and holds. Frames must be sorted by ms for the binary searches, and name_drawn_boards must run
 * first so alignments carry board names.
 */
#include "route_figures.h"

#include <algorithm>
#include <cmath>

namespace k7::route_accuracy {

std::array<double, 2> drawn_node(const Poll& p, std::array<double, 2> cell) {
  const Alignment& a = *p.alignment;
  // The poll's translation and scale sit on top of the alignment: with hub_x 100, tx 5, cell 20,
  // scale 1.5 and cell[0] 2, x is 100+5+60 = 165.
  return {a.hub_x + p.tx + cell[0] * a.cell * p.scale, a.hub_y + p.ty + cell[1] * a.cell * p.scale};
}

std::array<double, 2> true_node(const Frame& f, std::array<double, 2> cell) {
  return {f.hub_x + cell[0] * f.pitch, f.hub_y + cell[1] * f.pitch};
}

double error_cells(const Poll& p, const Frame& f, const Nodes& nodes) {
  // Infinity never beats judge's initial kInf, so such a frame cannot lower a poll's error.
  if (!p.alignment || !f.paragon || !std::isfinite(f.pitch) || f.pitch <= 0) return kInf;
  // An empty board name matches whichever board the frame shows.
  if (!p.alignment->board.empty() && p.alignment->board != f.board) return kInf;
  double worst = -1;
  if (const auto it = nodes.find(f.board); it != nodes.end())
    for (const auto& cell : it->second.allocated) {
      const auto t = true_node(f, cell);
      // Nodes outside the frame are skipped, so worst stays -1 when none lies inside or the board
      // has no entry in nodes.
      if (t[0] < 0 || t[1] < 0 || t[0] >= f.width || t[1] >= f.height) continue;
      const auto d = drawn_node(p, cell);
      worst = std::max(worst, std::hypot(d[0] - t[0], d[1] - t[1]));
    }
  // Falls back to the hub: cell {0,0} is the hub's true place.
  if (worst < 0) {
    const auto d = drawn_node(p, {0, 0});
    worst = std::hypot(d[0] - f.hub_x, d[1] - f.hub_y);
  }
  // In cells of this frame: 10 px at pitch 40 gives 0.25, exactly kQuarterCell, which judge does
  // not count as off.
  return worst / f.pitch;
}

namespace {

// The first frame shown after `ms`.
std::vector<Frame>::const_iterator after(const std::vector<Frame>& frames, double ms) {
  // Returns the first frame with ms strictly greater than `ms`; the frame before it is the one
  // showing at `ms`.
  return std::upper_bound(frames.begin(), frames.end(), ms,
                          [](double t, const Frame& f) { return t < f.ms; });
}

}  // namespace

void name_drawn_boards(std::vector<Poll>& polls, const std::vector<Frame>& frames) {
  for (Poll& p : polls) {
    if (!p.alignment) continue;
    const auto showing = after(frames, p.alignment->ms);
    // With no frame shown before the calibration, the alignment keeps its board name, empty or
    // not.
    if (showing == frames.begin()) continue;
    p.alignment->board = std::prev(showing)->board;
    // A kind mismatch drops the alignment, so this poll draws nothing.
    if (p.alignment->board.ends_with("starter-board") != p.alignment->starter) p.alignment.reset();
  }
}

PollVerdict judge(const Poll& p, double previous_ms, const std::vector<Frame>& frames, const Nodes& nodes) {
  PollVerdict v;
  v.held = p.status == 1;
  v.locked = p.status == 2;
  auto it = after(frames, previous_ms);
  // Steps back to the frame showing when the previous row was written.
  if (it != frames.begin()) --it;
  bool paragon = false;
  for (; it != frames.end() && it->ms <= p.ms; ++it) {
    if (!it->paragon) continue;
    paragon = true;
    const double e = error_cells(p, *it, nodes);
    // Keeps the smallest error and the pixel error of that same frame.
    if (e < v.error_cells) v.error_cells = e, v.error_px = e * it->pitch;
  }
  v.drawn = p.alignment && p.status >= 1 && paragon;
  if (!v.drawn) return v;
  const auto showing = after(frames, p.ms);
  v.over_skill_tree = showing != frames.begin() && !std::prev(showing)->paragon;
  // Written as a negation so an infinite or NaN error also counts as off.
  v.off = v.over_skill_tree || !(v.error_cells <= kQuarterCell);
  return v;
}

std::vector<Hold> holds(const std::vector<Poll>& polls, double until) {
  std::vector<Hold> out;
  for (std::size_t i = 0; i < polls.size();) {
    if (polls[i].status != 1) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < polls.size() && polls[j].status == 1) ++j;
    // Status-1 rows at 10 and 20 then a status-2 row at 30 give {10, 30}; if the run ends the list
    // with until 25, it gives {10, 25}.
    out.push_back({polls[i].ms, j < polls.size() ? polls[j].ms : std::max(until, polls[j - 1].ms)});
    i = j;
  }
  return out;
}

double longest_gap_ms(const std::vector<Poll>& polls, double start, double end) {
  double last = start, longest = 0;
  for (const Poll& p : polls) {
    if (p.ms > end) break;
    // Rows at or before start only move the baseline the first gap is measured from.
    if (p.ms <= start) {
      last = p.ms;
      continue;
    }
    longest = std::max(longest, p.ms - last);
    last = p.ms;
  }
  return std::max(longest, end - last);
}

std::optional<double> board_change_ms(const std::vector<Frame>& frames, double start, double end) {
  // Starts at 1 because each frame is compared with the one before it.
  for (std::size_t i = 1; i < frames.size(); ++i)
    if (frames[i].ms > start && frames[i].ms <= end && frames[i].board != frames[i - 1].board)
      return frames[i].ms;
  return std::nullopt;
}

StopFigures figures_of(const Window& w, const std::vector<Poll>& polls, const std::vector<Frame>& frames,
                       const Nodes& nodes) {
  StopFigures out;
  out.seconds = (w.end - w.start) / 1000;
  out.board_change_ms = board_change_ms(frames, w.start, w.end);
  std::optional<double> good_since;
  double following_since = NAN;  // NaN: no poll follows the new board yet
  int after_stop = 0;
  for (std::size_t i = 0; i < polls.size(); ++i) {
    const Poll& p = polls[i];
    if (p.ms <= w.start || p.ms > w.end) continue;
    ++out.polls;
    // The first poll has no previous row, so its own time stands in.
    const PollVerdict v = judge(p, i ? polls[i - 1].ms : p.ms, frames, nodes);
    const bool moving = p.ms <= w.stop;
    (moving ? out.motion_drawn : out.after_drawn) += v.drawn;
    (moving ? out.motion_off : out.after_off) += v.off;
    (moving ? out.motion_off_held : out.after_off_held) += v.off && v.held;
    out.over_skill_tree += v.over_skill_tree;
    // Any poll after the change that is not on the new board restarts following_since, so follow_s
    // measures only the final unbroken run.
    if (out.board_change_ms && p.ms > *out.board_change_ms) {
      const bool on_new_board = v.drawn && !v.off && p.alignment->ms >= *out.board_change_ms;
      if (!on_new_board)
        following_since = NAN;
      else if (std::isnan(following_since))
        following_since = p.ms;
    }
    if (moving) continue;
    ++after_stop;
    // Settling restarts the same way; settled_poll is the 1-based index among polls after the
    // stop.
    if (!(v.locked && v.drawn && !v.off)) {
      good_since.reset();
    } else if (!good_since) {
      good_since = p.ms;
      out.settled_poll = after_stop;
    }
    // Overwritten on every poll after the stop, so it ends with the last one's error.
    out.rest_px = v.error_px, out.rest_cells = v.error_cells;
  }
  // Clamped so a settle time before the stop reads zero.
  if (good_since) out.settled_s = std::max(0.0, (*good_since - w.stop) / 1000);
  if (!std::isnan(following_since)) out.follow_s = (following_since - *out.board_change_ms) / 1000;
  out.longest_gap_ms = longest_gap_ms(polls, w.start, w.end);
  for (const Hold& h : holds(polls, w.end))
    if (h.start_ms > w.start && h.start_ms <= w.end)
      out.longest_hold_ms = std::max(out.longest_hold_ms, h.end_ms - h.start_ms);
  return out;
}

}  // namespace k7::route_accuracy
