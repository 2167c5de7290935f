// The board tracker on rendered sequences: steady pan and zoom, a fast zoom, a jump, the board coming to rest
// after each kind of motion, and the board leaving the view and coming back. Frames are 960 × 1032 (interface
// scale 0.5, pitch 28, tracker half-size 280); lit nodes adjoin in clusters as along a build's paths, which
// the tracker's periodic pitch check relies on. Then, on full-size frames (1920 × 2064 and 2560 × 1440, and
// the other sizes whose frames reacquisition reduces): sudden moves of most of a cell, fast steady pans and
// glides that stop, a board change in the game, and reacquisition.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "scene/board_sequences.h"
#include "sim.h"

namespace k7::board_track {
namespace {

// Ticks ten a second, the pace of the polls that the tracker's counts of ticks were made for.
constexpr std::chrono::milliseconds kPollEvery{100};

struct Tick {
  TickTime now;
  TrackedPan pan;
  TickDiagnostics diagnostics;
  double true_tx = 0, true_ty = 0, true_scale = 1;
  double rest_pitch = 0;  // the node pitch at zoom 1
  double error_px() const { return std::hypot(pan.translate_x - true_tx, pan.translate_y - true_ty); }
  double error_scale() const { return std::abs(pan.scale / true_scale - 1); }
};

// How long after a tick the next one comes.
using PollPace = std::function<std::chrono::milliseconds(const TickDiagnostics& last)>;

std::chrono::milliseconds ten_a_second(const TickDiagnostics&) {
  return kPollEvery;
}

// Calibrates on the path's first frame as the calibration command does (hub estimate as the window centre,
// measured pitch as the expected pitch; the true hub as the anchor, so the true pan is the hub's motion and
// the zoom ratio) and steps the tracker through the rest, at the pace given.
std::vector<Tick> run(const scene::BoardPath& path, const PollPace& pace = ten_a_second) {
  scene::SceneSetup scene_setup;
  scene_setup.width = 960;
  scene_setup.height = 1032;
  scene_setup.lit_pattern = scene::LitPattern::clustered;
  const scene::Scene first = scene::render_path_frame(scene_setup, path, 0);
  const scene::BoardTruth b0 = *first.board;
  const HubEstimate hub = locate_hub_in_frame(first.frame);
  const GridPhase grid = detect_grid_phase(first.frame, hub.hub_x, hub.hub_y, 280);
  EXPECT_TRUE(grid.found);
  BoardTracker t;
  EXPECT_TRUE(calibrate_tracker(t, first.frame,
                                {.center_x = hub.hub_x,
                                 .center_y = hub.hub_y,
                                 .requested_half = 280,
                                 .anchor_x = float(b0.hub_x),
                                 .anchor_y = float(b0.hub_y),
                                 .pitch = grid.pitch}));
  std::vector<Tick> ticks;
  TickTime now{};
  for (std::size_t i = 1; i < path.poses.size(); ++i) {
    const scene::Scene s = scene::render_path_frame(scene_setup, path, i);
    Tick tick;
    now += ticks.empty() ? kPollEvery : pace(ticks.back().diagnostics);
    tick.now = now;
    tick.pan = track_tick(t, s.frame, now);
    tick.diagnostics = t.diagnostics;
    tick.true_tx = s.board->hub_x - b0.hub_x;
    tick.true_ty = s.board->hub_y - b0.hub_y;
    tick.true_scale = s.board->zoom / b0.zoom;
    tick.rest_pitch = b0.pitch / b0.zoom;
    ticks.push_back(tick);
  }
  return ticks;
}

void summarise(const scene::BoardPath& path, const std::vector<Tick>& ticks, std::size_t from) {
  double px = 0, sc = 0;
  for (std::size_t i = from; i < ticks.size(); ++i) {
    px = std::max(px, ticks[i].error_px());
    sc = std::max(sc, ticks[i].error_scale());
  }
  std::printf("%s: %zu frames, from frame %zu: largest error %.2f px, %.2f %% scale\n", path.name.c_str(),
              ticks.size() + 1, from + 1, px, 100 * sc);
}

// The first tick that failed (the count of ticks when none did).
std::size_t first_rejected(const std::vector<Tick>& ticks) {
  for (std::size_t i = 0; i < ticks.size(); ++i)
    if (ticks[i].diagnostics.rejected) return i;
  return ticks.size();
}

void expect_close(const std::vector<Tick>& ticks, std::size_t from, std::size_t to, double px = 2.0) {
  for (std::size_t i = from; i < to; ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i + 1);
    EXPECT_EQ(ticks[i].pan.status, TrackStatus::locked);
    EXPECT_LE(ticks[i].error_px(), px);
    EXPECT_LE(ticks[i].error_scale(), 0.01);
  }
}

TEST(TrackingSequence, SteadyPanAndZoomStaysLocked) {
  const scene::BoardPath path = scene::steady_pan_path(220, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 0);
  expect_close(ticks, 0, ticks.size());
  EXPECT_FALSE(ticks.back().diagnostics.poisoned);
}

TEST(TrackingSequence, FastZoomKeepsUp) {
  const scene::BoardPath path = scene::fast_zoom_path(60, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 40);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i + 1);
    EXPECT_NE(ticks[i].pan.status, TrackStatus::lost);
    EXPECT_NEAR(ticks[i].diagnostics.raw_scale, ticks[i].true_scale, 0.01 * ticks[i].true_scale);
  }
  expect_close(ticks, 40, ticks.size());  // once the smoothing has caught up
}

TEST(TrackingSequence, JumpIsFollowed) {
  // The board jumps by more than one pitch at frame 40: the alignment from the last offset settles on a
  // neighbouring node, which scores no better than the board one pitch further on; the tracker moves to the
  // node that matches and stays locked on the board.
  const scene::BoardPath path = scene::jump_path(80, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 48);
  expect_close(ticks, 0, 38);
  for (std::size_t i = 38; i < ticks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i + 1);
    EXPECT_EQ(ticks[i].pan.status, TrackStatus::locked);
    EXPECT_FALSE(ticks[i].diagnostics.rejected);
    EXPECT_NEAR(ticks[i].diagnostics.raw_tx, ticks[i].true_tx, 1.0);
  }
  expect_close(ticks, 48, ticks.size());  // after the smoothing has caught up
}

// The board's four corner nodes (ten cells from the hub along each axis) as the tick's pan places them and
// where they are, relative to the calibration hub, pixels.
std::array<std::array<double, 2>, 4> corners(const Tick& t, bool reported) {
  const double tx = reported ? t.pan.translate_x : t.true_tx, ty = reported ? t.pan.translate_y : t.true_ty;
  const double s = (reported ? t.pan.scale : t.true_scale) * 10 * t.rest_pitch;
  return {{{tx - s, ty - s}, {tx + s, ty - s}, {tx - s, ty + s}, {tx + s, ty + s}}};
}

// The largest distance between the corners of two placements.
double farthest(const std::array<std::array<double, 2>, 4>& a,
                const std::array<std::array<double, 2>, 4>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    d = std::max(d, std::hypot(a[i][0] - b[i][0], a[i][1] - b[i][1]));
  return d;
}

TEST(TrackingSequence, RouteSettlesOnTheBoardAsItStops) {
  // Each motion, then the board rests. A locked tick never places the board's farthest node more than a
  // quarter cell off; from the second tick on the resting board the route is locked within a quarter cell
  // there, and then it stays still (at most 0.5 px between ticks).
  constexpr struct {
    const char* name;
    int ticks;
    double cells_x, cells_y, zoom;  // per tick
  } kMotions[] = {
      {"slow pan", 12, 0.3, 0.15, 1.0},
      {"fast glide", 6, 1.5, -0.75, 1.0},
      {"jump", 1, 2.5, 1.0, 1.0},
      {"zoom in about the hub", 5, 0, 0, 1.12},
      {"zoom out about the hub", 4, 0, 0, 1 / 1.1},
      {"zoom in with a pan", 6, 0.4, 0.3, 1.07},
  };
  constexpr std::size_t kLeadIn = 2, kRest = 8;
  constexpr double kRestPitch = 28;  // at interface scale 0.5
  for (const auto& m : kMotions) {
    SCOPED_TRACE(m.name);
    scene::BoardPath path{m.name, {kLeadIn + 1, scene::BoardPose{}}};  // calibration, then ticks at rest
    for (int i = 1; i <= m.ticks; ++i)
      path.poses.push_back({i * m.cells_x * kRestPitch, i * m.cells_y * kRestPitch, std::pow(m.zoom, i)});
    for (std::size_t i = 0; i < kRest; ++i) path.poses.push_back(path.poses.back());
    const std::vector<Tick> ticks = run(path);
    const std::size_t stopped = kLeadIn + std::size_t(m.ticks) - 1;  // the first tick on the resting board
    double largest = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "tick " << i + 1);
      const double error = farthest(corners(ticks[i], true), corners(ticks[i], false));
      const double quarter = 0.25 * ticks[i].rest_pitch * ticks[i].true_scale;
      if (ticks[i].pan.status == TrackStatus::locked) {
        EXPECT_LE(error, quarter) << "locked off the board";
      }
      if (i <= stopped) continue;
      EXPECT_EQ(ticks[i].pan.status, TrackStatus::locked);
      EXPECT_LE(error, quarter);
      largest = std::max(largest, error);
      if (i > stopped + 1) {
        EXPECT_LE(farthest(corners(ticks[i], true), corners(ticks[i - 1], true)), 0.5) << "wobbles";
      }
    }
    std::printf("%s: largest error at the farthest node from the second tick at rest: %.2f px\n", m.name,
                largest);
  }
}

TEST(TrackingSequence, LeavesAndIsReacquired) {
  const scene::BoardPath path = scene::leave_and_return_path(80, 0.5);
  const std::vector<Tick> ticks = run(path);
  summarise(path, ticks, 45);
  // Out of view: the tracker holds for fewer than six failed ticks, then reports lost.
  const std::size_t first_failure = first_rejected(ticks);
  ASSERT_LT(first_failure, 20u);
  for (std::size_t i = first_failure; i < first_failure + 5; ++i)
    EXPECT_EQ(ticks[i].pan.status, TrackStatus::holding) << i;
  EXPECT_EQ(ticks[first_failure + 5].pan.status, TrackStatus::lost);
  EXPECT_EQ(ticks[25].pan.status, TrackStatus::lost);  // away
  // Back at rest from frame 38: reacquired and locked on the board (not on a neighbouring node).
  expect_close(ticks, 45, ticks.size(), 7.0);
}

TEST(TrackingSequence, SlowFailedTicksLoseTheBoardAfterASecond) {
  // The board leaves the view as before, but each failed tick that holds it takes 400 ms (the poll then
  // comes 400 ms later): the tracker holds the board for a second from the first failed tick, not for six
  // ticks (over two seconds at this pace), then reports it lost until the board is back and reacquired.
  const scene::BoardPath path = scene::leave_and_return_path(80, 0.5);
  const std::vector<Tick> ticks = run(path, [](const TickDiagnostics& last) {
    return last.rejected && last.status == TrackStatus::holding ? std::chrono::milliseconds(400) : kPollEvery;
  });
  const std::size_t first_failure = first_rejected(ticks);
  ASSERT_LT(first_failure, 20u);
  std::size_t lost_at = ticks.size();
  for (std::size_t i = first_failure; i < ticks.size() && lost_at == ticks.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "tick " << i + 1);
    const auto held = ticks[i].now - ticks[first_failure].now;
    if (held < kHoldFor) {
      EXPECT_EQ(ticks[i].pan.status, TrackStatus::holding) << "held for " << held.count() << " ns";
    } else {
      EXPECT_EQ(ticks[i].pan.status, TrackStatus::lost) << "held for " << held.count() << " ns";
      lost_at = i;
    }
  }
  EXPECT_EQ(lost_at, first_failure + 3);  // at 1.2 s: the fourth failed tick, not the sixth
  for (std::size_t i = lost_at; i < ticks.size(); ++i) {
    if (ticks[i].pan.status == TrackStatus::locked) {
      EXPECT_LE(ticks[i].error_px(), 7.0) << "locked off the board, tick " << i + 1;
    }
  }
  expect_close(ticks, 45, ticks.size(), 7.0);  // reacquired on the board once it is back at rest
}

// A full-size frame of a route-like board, calibrated at rest as the calibration command does (with the
// half-size it gives frames of this interface scale).
struct FullSize {
  scene::SceneSetup setup;
  scene::BoardTruth rest;
  BoardTracker tracker;
  TickTime now{};  // of the last poll
};

FullSize calibrated_at_rest(std::uint32_t width, std::uint32_t height,
                            std::optional<scene::BoardLayout> layout = std::nullopt) {
  FullSize f;
  f.setup.width = width;
  f.setup.height = height;
  f.setup.layout = std::move(layout);
  f.setup.lit_pattern = scene::LitPattern::clustered;
  const scene::Scene first = scene::render_scene(f.setup);
  f.rest = *first.board;
  const HubEstimate hub = locate_hub_in_frame(first.frame);
  const std::int32_t half = std::int32_t(std::lround(560 * scene::ui_scale(f.setup)));
  const GridPhase grid = detect_grid_phase(first.frame, hub.hub_x, hub.hub_y, half);
  EXPECT_TRUE(grid.found);
  EXPECT_TRUE(calibrate_tracker(f.tracker, first.frame,
                                {.center_x = hub.hub_x,
                                 .center_y = hub.hub_y,
                                 .requested_half = half,
                                 .anchor_x = float(f.rest.hub_x),
                                 .anchor_y = float(f.rest.hub_y),
                                 .pitch = grid.pitch}));
  return f;
}

// One poll on the board at this pan and zoom: the reported pan, its errors and the error of the tick's own
// match.
struct Poll {
  TrackedPan pan;
  double error_px = 0;                             // of the reported (smoothed) pan
  double raw_error_px = 0;                         // of the tick's match
  double farthest_error_px = 0;                    // of the reported pan at the board's farthest node
  std::array<std::array<double, 2>, 4> corners{};  // the board's corners as the reported pan places them
};

Poll poll(FullSize& f, double pan_x, double pan_y, double zoom = 1.0) {
  scene::SceneSetup s = f.setup;
  s.board = {pan_x, pan_y, zoom};
  const scene::Scene scene = scene::render_scene(s);
  Tick tick;
  tick.true_tx = scene.board->hub_x - f.rest.hub_x, tick.true_ty = scene.board->hub_y - f.rest.hub_y;
  tick.true_scale = zoom;
  tick.rest_pitch = f.rest.pitch;
  tick.pan = track_tick(f.tracker, scene.frame, f.now += kPollEvery);
  Poll p;
  p.pan = tick.pan;
  p.error_px = std::hypot(p.pan.translate_x - tick.true_tx, p.pan.translate_y - tick.true_ty);
  p.raw_error_px = std::hypot(f.tracker.pan.last_tx - tick.true_tx, f.tracker.pan.last_ty - tick.true_ty);
  p.corners = corners(tick, true);
  p.farthest_error_px = farthest(p.corners, corners(tick, false));
  return p;
}

constexpr std::pair<std::uint32_t, std::uint32_t> kRouteSizes[] = {{1920, 2064}, {2560, 1440}};

// The board that k7-sim shows the overlay first: the sample build's second route board (its catalog's nodes,
// the allocated ones lit, empty grid places bare).
scene::BoardLayout sim_route_board() {
  auto data = sim::load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data || data->boards.size() < 2)
    throw std::runtime_error("the sample build has no second route board");
  return data->boards[1].layout;
}

// The sample build's route boards, in k7-sim's order.
std::vector<scene::BoardLayout> sim_route_boards() {
  auto data = sim::load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data || data->boards.size() < 3)
    throw std::runtime_error("the sample build has fewer than three boards");
  std::vector<scene::BoardLayout> boards;
  for (const auto& b : data->boards) boards.push_back(b.layout);
  return boards;
}

double angle(int eighth) {
  return eighth * std::numbers::pi / 4;
}

TEST(FullSizeTracking, SuddenMoveFromRestEndsOnTheBoard) {
  // One move between two polls of 0.55 to 0.95 of a cell, along each axis both ways and along two diagonals;
  // then the board rests. No tick reports a lock off the board, and at rest the pan is within 3 px.
  constexpr struct {
    double cells;
    int direction;  // eighths of a turn
  } kMoves[] = {{0.55, 0}, {0.7, 2}, {0.85, 4}, {0.95, 6}, {0.75, 1}, {0.9, 5}};
  for (const auto& [w, h] : kRouteSizes) {
    const FullSize at_rest = calibrated_at_rest(w, h);
    double largest = 0;
    for (const auto& move : kMoves) {
      const double cells = move.cells;
      const int dir = move.direction;
      SCOPED_TRACE(::testing::Message()
                   << w << " x " << h << ", " << cells << " cell towards " << 45 * dir << " degrees");
      FullSize f = at_rest;
      const double dx = cells * f.rest.pitch * std::cos(angle(dir));
      const double dy = cells * f.rest.pitch * std::sin(angle(dir));
      Poll p;
      for (int tick = 0; tick < 8; ++tick) {
        p = poll(f, dx, dy);
        if (p.pan.status == TrackStatus::locked) {
          EXPECT_LE(p.raw_error_px, 3.0) << "locked off the board at tick " << tick;
        }
      }
      EXPECT_EQ(p.pan.status, TrackStatus::locked);
      EXPECT_LE(p.error_px, 3.0);
      largest = std::max(largest, p.error_px);
    }
    std::printf("%u x %u: sudden moves: largest error at rest %.2f px\n", w, h, largest);
  }
}

// The board's place at each poll of a steady pan: `cells` further along at every one of `polls` polls.
std::vector<double> steady(double cells, int polls) {
  std::vector<double> at;
  for (int i = 1; i <= polls; ++i) at.push_back(i * cells);
  return at;
}

TEST(FullSizeTracking, FastSteadyPanEndsOnTheBoard) {
  // The board pans (eight polls at 0.6, 0.75 and 0.9 of a cell per poll), glides (two polls of about 3.5
  // cells: 1100-1500 px/s at four or five polls a second), glides and then comes back by more cells than the
  // patch matching reaches in one poll, or zooms out by a quarter a poll, then rests for ten polls. No locked
  // poll places the board's farthest node more than a quarter cell off; from the second poll after the board
  // stopped the route is locked within a quarter cell there and stays still (at most 0.5 px between polls).
  const struct {
    int direction;           // eighths of a turn
    std::vector<double> at;  // the board's place at each poll until it rests, cells along the direction
    std::vector<double> zoom = {};  // its zoom at each of those polls (none: 1)
    bool sim_board = false;         // on k7-sim's route board, else on a route-like board
    std::size_t from = 0;  // the second poll after the stop (0: the second at rest; the first where the poll
                           // before saw a frame from before the stop, as a poll at the end of a glide does)
  } kPans[] = {
      {0, steady(0.6, 8)},
      {3, steady(0.75, 8)},
      {6, steady(0.9, 8)},
      {2, {3.4, 7.15}},                      // the last motion carries the first start at rest past the board
      {0, {2.95, 6.29, 7.14}, {}, true, 3},  // and the alignment from where the board was falls short
      {5, {3.5, 7.0}},
      {2, {3.4, 7.15, 7.15, 7.15, 1.95}},  // back 5.2 cells: the alignment stays near where it started
      {2, {4.9, 10.24, 10.24, 10.24, 0}},  // back past the patch (at 2560 x 1440 within one poll's reach)
      {0, {0, 0}, {0.75, 0.5625}},         // faster than the scale a failed tick may change
  };
  constexpr std::size_t kRest = 10;
  const scene::BoardLayout route_board = sim_route_board();
  for (const auto& [w, h] : kRouteSizes) {
    const FullSize at_rest = calibrated_at_rest(w, h), on_route_board = calibrated_at_rest(w, h, route_board);
    for (const auto& pan : kPans) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << ", " << pan.at.size() << " polls to "
                                        << pan.at.back() << " cells towards " << 45 * pan.direction
                                        << " degrees, zoom " << (pan.zoom.empty() ? 1.0 : pan.zoom.back()));
      FullSize f = pan.sim_board ? on_route_board : at_rest;
      const double quarter = 0.25 * f.rest.pitch;
      const double ux = f.rest.pitch * std::cos(angle(pan.direction));
      const double uy = f.rest.pitch * std::sin(angle(pan.direction));
      const std::size_t moving = pan.at.size();
      Poll p, previous;
      double largest = 0;
      for (std::size_t tick = 1; tick <= moving + kRest; ++tick) {
        SCOPED_TRACE(::testing::Message() << "poll " << tick);
        const std::size_t i = std::min(tick, moving) - 1;
        const double at = pan.at[i], zoom = pan.zoom.empty() ? 1.0 : pan.zoom[i];
        previous = p;
        p = poll(f, at * ux, at * uy, zoom);
        if (p.pan.status == TrackStatus::locked) {
          EXPECT_LE(p.raw_error_px, 3.0) << "locked off the board";
          EXPECT_LE(p.farthest_error_px, zoom * quarter) << "locked off the board";
        }
        const std::size_t from = pan.from ? pan.from : moving + 1;
        if (tick < from) continue;
        EXPECT_EQ(p.pan.status, TrackStatus::locked);
        EXPECT_LE(p.farthest_error_px, zoom * quarter);
        largest = std::max(largest, p.farthest_error_px);
        if (tick > from) {
          EXPECT_LE(farthest(p.corners, previous.corners), 0.5) << "wobbles";
        }
      }
      EXPECT_LE(p.error_px, 3.0);
      std::printf(
          "%u x %u: %zu polls to %.2f cells, zoom %.2f: largest error at rest %.2f px, at the end %.2f px\n",
          w, h, moving, pan.at.back(), pan.zoom.empty() ? 1.0 : pan.zoom.back(), largest, p.error_px);
    }
  }
}

TEST(FullSizeTracking, BoardChangeIsNeverLockedWithTheOldReferenceAndLostWithinASecond) {
  // The game shows the route's next or previous board where the tracked one was (k7-sim's `board next` and
  // `board prev`: the same grid, hub and pose, other nodes and paths), at rest and with the board zoomed in
  // to 1.26 or out to 0.8 and panned. At ten polls a second (and at one every 400 ms at rest), no tick
  // reports the board locked nor re-cuts the reference (the other board is not the tracked one, at this place
  // and zoom or any other that the retries or reacquisition try), and from the first tick a second after the
  // change the board is lost.
  constexpr std::chrono::milliseconds kSlowPoll{400};
  constexpr struct {
    double zoom;
    int step;  // to the route's next board (1) or its previous one (-1)
    std::chrono::milliseconds every;
  } kChanges[] = {
      {1.0, 1, kPollEvery},  {1.0, 1, kSlowPoll},   {1.26, -1, kPollEvery},
      {1.26, 1, kPollEvery}, {0.8, -1, kPollEvery}, {0.8, 1, kPollEvery},
  };
  const std::vector<scene::BoardLayout> boards = sim_route_boards();
  constexpr std::size_t kTracked = 1;
  for (const auto& [w, h] : kRouteSizes) {
    const FullSize at_rest = calibrated_at_rest(w, h, boards[kTracked]);
    for (const auto& c : kChanges) {
      SCOPED_TRACE(::testing::Message() << w << " x " << h << ", zoom " << c.zoom << ", to the "
                                        << (c.step > 0 ? "next" : "previous") << " board, a poll every "
                                        << c.every.count() << " ms");
      FullSize f = at_rest;
      const scene::BoardPose pose = c.zoom == 1.0 ? scene::BoardPose{} : scene::BoardPose{-187, -26, c.zoom};
      Poll p;
      for (int i = 0; i < 3; ++i) p = poll(f, pose.pan_x, pose.pan_y, pose.zoom);
      ASSERT_EQ(p.pan.status, TrackStatus::locked);
      ASSERT_LE(p.error_px, 3.0);
      scene::SceneSetup other = f.setup;
      other.board = pose;
      other.layout = boards[std::size_t(int(kTracked) + c.step)];
      const image::Rgba8 frame = scene::render_scene(other).frame;
      const TickTime changed = f.now + c.every;
      for (TickTime now = changed; now - changed < std::chrono::seconds(4); now += c.every) {
        SCOPED_TRACE(::testing::Message()
                     << std::chrono::duration_cast<std::chrono::milliseconds>(now - changed).count()
                     << " ms after the change");
        const TrackedPan pan = track_tick(f.tracker, frame, now);
        EXPECT_NE(pan.status, TrackStatus::locked)
            << "locked on the other board, ncc " << f.tracker.diagnostics.ncc << ", scale " << pan.scale;
        EXPECT_FALSE(f.tracker.diagnostics.rebaselined) << "the reference re-cut on the other board";
        if (now - changed >= kHoldFor) {
          EXPECT_EQ(pan.status, TrackStatus::lost);
        }
      }
    }
  }
}

TEST(FullSizeTracking, ReacquiresAtEverySizeItReduces) {
  // At the calibration pose and after a pan of a few cells, from a tracker that has lost the board.
  constexpr std::pair<std::uint32_t, std::uint32_t> kSizes[] = {
      {1600, 1200}, {1920, 2064}, {2560, 1440}, {3840, 2160}};
  for (const auto& [w, h] : kSizes) {
    const FullSize at_rest = calibrated_at_rest(w, h);
    for (const auto& [cells_x, cells_y] : {std::pair{0.0, 0.0}, std::pair{3.0, -2.0}}) {
      SCOPED_TRACE(::testing::Message()
                   << w << " x " << h << ", panned " << cells_x << ", " << cells_y << " cells");
      FullSize f = at_rest;
      f.tracker.hold.lost = 6;
      scene::SceneSetup s = f.setup;
      s.board = {cells_x * f.rest.pitch, cells_y * f.rest.pitch, 1.0};
      const scene::Scene scene = scene::render_scene(s);
      const std::optional<TrackedPan> pan = reacquire_board(f.tracker, scene.frame);
      ASSERT_TRUE(pan);
      EXPECT_EQ(pan->status, TrackStatus::locked);
      EXPECT_NEAR(pan->translate_x, scene.board->hub_x - f.rest.hub_x, 2.0);
      EXPECT_NEAR(pan->translate_y, scene.board->hub_y - f.rest.hub_y, 2.0);
      EXPECT_NEAR(pan->scale, 1.0, 0.01);
      EXPECT_EQ(f.tracker.hold.lost, 0u);
      std::printf("%u x %u: reacquired after a pan of (%g, %g) cells: error %.2f px\n", w, h, cells_x,
                  cells_y,
                  std::hypot(pan->translate_x - (scene.board->hub_x - f.rest.hub_x),
                             pan->translate_y - (scene.board->hub_y - f.rest.hub_y)));
    }
  }
}

}  // namespace
}  // namespace k7::board_track
