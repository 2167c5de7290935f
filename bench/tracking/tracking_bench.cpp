// Timings of the per-poll tracking tick, the whole-frame reacquisition and the calibration geometry on
// rendered 1920 × 2064 Paragon frames with the default half-size of 560 (ticks take the half-resolution
// path); the failed tick and the reacquisition also on the simulated game's route board at 1920 × 2064 and
// 2560 × 1440, and a tick at rest on k7-sim's frames of a route board with its glows on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tbb/global_control.h>

#include "board_track/board_tracker.h"
#include "board_track/correlation.h"
#include "board_track/geometry.h"
#include "board_track/offset_search.h"
#include "scene/board_sequences.h"
#include "sim.h"
#include "sim_glows.h"

namespace k7::board_track {
namespace {

scene::SceneSetup default_setup() {
  scene::SceneSetup s;
  s.lit_pattern = scene::LitPattern::clustered;
  return s;
}

image::Rgba8 view(double pan_x, double pan_y, double zoom) {
  scene::SceneSetup s = default_setup();
  s.board = {pan_x, pan_y, zoom};
  return scene::render_scene(s).frame;
}

// Ticks ten a second, the pace of the polls.
TickTime poll_time() {
  static TickTime now{};
  return now += std::chrono::milliseconds(100);
}

TrackedPan poll_tick(BoardTracker& t, const image::Rgba8& frame) {
  return track_tick(t, frame, poll_time());
}

// Calibrated as the calibration command does on the frame, with the half-size of its interface scale (560
// at 1920 x 2064), on the hub it estimates.
BoardTracker calibrated(const image::Rgba8& frame, std::int32_t half = 560) {
  const HubEstimate hub = locate_hub_in_frame(frame);
  const GridPhase grid = detect_grid_phase(frame, hub.hub_x, hub.hub_y, half);
  BoardTracker t;
  calibrate_tracker(t, frame,
                    {.center_x = hub.hub_x,
                     .center_y = hub.hub_y,
                     .requested_half = half,
                     .anchor_x = float(hub.hub_x),
                     .anchor_y = float(hub.hub_y),
                     .pitch = grid.pitch});
  return t;
}

void BM_TrackTick(benchmark::State& state) {
  // A steady pan and zoom; the tracker is calibrated again whenever the sequence starts over.
  const scene::BoardPath path = scene::steady_pan_path(24, 1.0);
  std::vector<image::Rgba8> frames;
  for (std::size_t i = 0; i < path.poses.size(); ++i)
    frames.push_back(scene::render_path_frame(default_setup(), path, i).frame);
  BoardTracker t = calibrated(frames[0]);
  for (std::size_t k = 1; k < frames.size(); ++k)
    if (poll_tick(t, frames[k]).status != TrackStatus::locked)
      state.SkipWithError("a tick of the steady pan was not locked");
  t = calibrated(frames[0]);
  std::size_t i = 0;
  for (auto _ : state) {
    if (++i == frames.size()) {
      i = 1;
      state.PauseTiming();
      t = calibrated(frames[0]);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(poll_tick(t, frames[i]));
  }
}
BENCHMARK(BM_TrackTick)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A board at rest after a pan, a fraction of a pixel off the calibration's grid: every tick searches the same
// frame and starts at the last match.
void BM_TrackTickAtRest(benchmark::State& state) {
  const image::Rgba8 frame = view(-83.3, 21.6, 1.0);
  BoardTracker t = calibrated(view(0, 0, 1));
  for (int i = 0; i < 10; ++i)
    if (poll_tick(t, frame).status != TrackStatus::locked)
      state.SkipWithError("the board at rest was not locked");
  for (auto _ : state) benchmark::DoNotOptimize(poll_tick(t, frame));
}
BENCHMARK(BM_TrackTickAtRest)->Unit(benchmark::kMillisecond);

// The same board at rest as polls over a still game window tick it: on the one frame the live capture shares,
// which the last tick locked on.
void BM_TrackTickUnchangedFrame(benchmark::State& state) {
  const auto frame = std::make_shared<const image::Rgba8>(view(-83.3, 21.6, 1.0));
  BoardTracker t = calibrated(view(0, 0, 1));
  for (int i = 0; i < 10; ++i)
    if (track_tick_reusing_last(t, frame, poll_time()).status != TrackStatus::locked)
      state.SkipWithError("the board at rest was not locked");
  for (auto _ : state) benchmark::DoNotOptimize(track_tick_reusing_last(t, frame, poll_time()));
}
BENCHMARK(BM_TrackTickUnchangedFrame)->Unit(benchmark::kNanosecond);

// k7-sim's picture of its default build's second board at rest (as bench/overlay/measure.sh shows it), and
// two seconds of its glows over it: every frame differs from the one before in the glows' areas only.
const std::vector<image::Rgba8>& glowing_route_board() {
  static const std::vector<image::Rgba8> frames = [] {
    auto data = sim::load_sim_data(K7_DATA_DIR, "warlock", std::nullopt);
    if (!data) return std::vector<image::Rgba8>{};
    sim::Sim game(std::move(*data), 1920, 2064);
    (void)game.apply({.kind = sim::Command::Kind::board, .arg = "next"});
    const scene::Scene shown = scene::render_scene(game.scene_setup());
    std::vector<image::Rgba8> out;
    image::Rgba8 frame = shown.frame;
    std::vector<sim::Area> drawn;
    for (int i = 0; i < 2 * sim::kGlowFramesPerSecond; ++i) {
      sim::draw_glows(frame, shown.frame, sim::glows_at(shown, double(i) / sim::kGlowFramesPerSecond), drawn);
      out.push_back(frame);
    }
    return out;
  }();
  return frames;
}

// A tick at rest on a frame that changed since the last one: the glows' next moment.
void BM_TrackTickAtRestGlowing(benchmark::State& state) {
  const std::vector<image::Rgba8>& frames = glowing_route_board();
  if (frames.empty()) return state.SkipWithError("no route board");
  BoardTracker t = calibrated(frames[0]);
  std::size_t i = 0;
  for (int k = 0; k < 10; ++k)
    if (poll_tick(t, frames[++i % frames.size()]).status != TrackStatus::locked)
      return state.SkipWithError("the glowing board at rest was not locked");
  for (auto _ : state) benchmark::DoNotOptimize(poll_tick(t, frames[++i % frames.size()]));
}
BENCHMARK(BM_TrackTickAtRestGlowing)->Unit(benchmark::kMillisecond);

void BM_ReacquireBoard(benchmark::State& state) {
  const BoardTracker base = calibrated(view(0, 0, 1));
  const image::Rgba8 moved = view(-230, 170, 1.08);
  if (BoardTracker probe = base; !reacquire_board(probe, moved))
    state.SkipWithError("the board was not reacquired");
  for (auto _ : state) {
    BoardTracker t = base;
    benchmark::DoNotOptimize(reacquire_board(t, moved));
  }
}
BENCHMARK(BM_ReacquireBoard)->Unit(benchmark::kMillisecond);

void BM_CalibrationGeometry(benchmark::State& state) {
  const image::Rgba8 frame = view(0, 0, 1);
  for (auto _ : state) {
    const HubEstimate hub = locate_hub_in_frame(frame);
    const GridPhase grid = detect_grid_phase(frame, hub.hub_x, hub.hub_y, 560);
    benchmark::DoNotOptimize(
        calibrate_board_geometry(frame, grid.pitch, hub.peak_x, hub.peak_y, hub.region_width, false));
  }
}
BENCHMARK(BM_CalibrationGeometry)->Unit(benchmark::kMillisecond);

// All the calibration command measures on the frame: the hub estimate, the grid, the spans and their checks
// against the frame and the grid, for an ordinary board and for the starter board (its face's middle row).
void BM_CalibrationMeasurements(benchmark::State& state) {
  const bool starter = state.range(0) != 0;
  const image::Rgba8 frame = view(0, 0, 1);
  for (auto _ : state) {
    const HubEstimate hub = locate_hub_in_frame(frame);
    const GridPhase grid = detect_grid_phase(frame, hub.hub_x, hub.hub_y, 560);
    const LumaImage luma = frame_to_luma(frame);
    benchmark::DoNotOptimize(check_board_spans(
        calibrate_board_geometry(frame, luma, grid.pitch, hub.peak_x, hub.peak_y, hub.region_width, starter),
        luma, grid, hub));
    if (starter) benchmark::DoNotOptimize(measure_face_middle(luma, grid.pitch, hub.hub_y));
  }
}
BENCHMARK(BM_CalibrationMeasurements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The parts of a tick and of a failed one.
void BM_CropPatch(benchmark::State& state) {
  const image::Rgba8 frame = view(0, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(crop_luma_patch(frame, 1170, 1114, 560, 560));
}
BENCHMARK(BM_CropPatch)->Unit(benchmark::kMillisecond);

void BM_MatchReference(benchmark::State& state) {
  const LumaPatch ref = *crop_luma_patch(view(0, 0, 1), 1170, 1114, 560, 560);
  const LumaPatch patch = *crop_luma_patch(view(3, -2, 1.005), 1170, 1114, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(match_reference(ref, patch, {0, 0, 1}));
}
BENCHMARK(BM_MatchReference)->Unit(benchmark::kMillisecond);

// What a tick adds to its alignment to tell its node from the neighbouring ones: five sparse scores, at the
// match and one pitch away in each direction.
void BM_NodeComparison(benchmark::State& state) {
  const LumaPatch ref = *crop_luma_patch(view(0, 0, 1), 1170, 1114, 560, 560);
  const LumaPatch patch = *crop_luma_patch(view(3, -2, 1.005), 1170, 1114, 560, 560);
  const float c = float(ref.image.width) / 2.0f;
  for (auto _ : state)
    for (const auto& [dx, dy] :
         {std::pair{3.0f, -2.0f}, {59.0f, -2.0f}, {-53.0f, -2.0f}, {3.0f, 54.0f}, {3.0f, -58.0f}})
      benchmark::DoNotOptimize(ncc_under_transform_sampled(ref.image, patch.image, dx, dy, 1.005f, c, c, 8));
}
BENCHMARK(BM_NodeComparison)->Unit(benchmark::kMillisecond);

void BM_MeasureGridPitch(benchmark::State& state) {
  const LumaPatch p = *crop_luma_patch(view(0, 0, 1), 1170, 1114, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(measure_grid_pitch(p.image, 16, 0.09f * 1920));
}
BENCHMARK(BM_MeasureGridPitch)->Unit(benchmark::kMillisecond);

void BM_CoarsePyramidSearch(benchmark::State& state) {
  const LumaPatch ref = *crop_luma_patch(view(0, 0, 1), 1170, 1114, 560, 560);
  const LumaPatch patch = *crop_luma_patch(view(40, -30, 1.1), 1170, 1114, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(coarse_pyramid_search(ref, patch));
}
BENCHMARK(BM_CoarsePyramidSearch)->Unit(benchmark::kMillisecond);

// The simulated game at a frame size, on the route's second board at rest, with a tracker calibrated there as
// the calibration command does (the half-size of this interface scale).
struct SimView {
  std::optional<sim::Sim> game;
  BoardTracker tracker;
};

SimView sim_view(std::uint32_t width, std::uint32_t height) {
  auto data = sim::load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data) throw std::runtime_error(data.error());
  SimView v;
  v.game.emplace(std::move(*data), width, height);
  (void)v.game->apply({.kind = sim::Command::Kind::board, .arg = "next"});
  const image::Rgba8 frame = scene::render_scene(v.game->scene_setup()).frame;
  v.tracker = calibrated(frame, std::int32_t(std::lround(560 * scene::ui_scale(v.game->scene_setup()))));
  return v;
}

// The view of sim_view at the size in the benchmark's first two arguments, its tracker locked there by three
// ticks at rest.
SimView locked_at_rest(benchmark::State& state) {
  SimView v = sim_view(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  const image::Rgba8 rest = scene::render_scene(v.game->scene_setup()).frame;
  for (int i = 0; i < 3; ++i)
    if (poll_tick(v.tracker, rest).status != TrackStatus::locked)
      state.SkipWithError("the board at rest was not locked");
  return v;
}

// The ways the board goes out of reach of a tick: the skill-tree screen, a zoom out to half, the next board
// of the route (at rest: a fair match below the lock, held until the ninth such tick), the next board a cell
// over.
constexpr const char* kLosses[] = {"skill tree", "zoomed out x0.5", "next board", "next board a cell over"};

image::Rgba8 lost_view(sim::Sim game, std::int64_t loss) {
  using K = sim::Command::Kind;
  if (loss == 0) (void)game.apply({.kind = K::screen, .arg = "skill_tree"});
  if (loss == 1) (void)game.apply({.kind = K::zoom, .x = 0.5});
  if (loss >= 2) (void)game.apply({.kind = K::board, .arg = "next"});
  if (loss == 3) (void)game.apply({.kind = K::pan, .x = 56 * scene::ui_scale(game.scene_setup())});
  return scene::render_scene(game.scene_setup()).frame;
}

// One failed tick of a tracker locked at rest: the first (a tick after a lock: the alignment from the
// predicted start, then the searches of a poor match: the wide search of the patch, the zoom retries and the
// node settling of a fair one, the whole-frame search of a hopeless one; on the next board, the ninth tick
// below the lock in a row) or a later one (the wide search of the patch from the start, the node settling of
// a fair match, then the whole-frame reacquisition). Arguments: width, height, the loss (kLosses), the failed
// ticks before, the worker threads (2: the overlay's polls).
void BM_FailedTick(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(4)));
  SimView v = locked_at_rest(state);
  const image::Rgba8 lost = lost_view(*v.game, state.range(2));
  BoardTracker base = v.tracker;
  if (state.range(2) == 2) base.hold.low_score_run = 8;
  for (std::int64_t i = 0; i < state.range(3); ++i) (void)poll_tick(base, lost);
  state.SetLabel(fmt::format("{}, after {} failed", kLosses[state.range(2)], state.range(3)));
  for (auto _ : state) {
    state.PauseTiming();
    BoardTracker t = base;
    state.ResumeTiming();
    const TrackedPan pan = poll_tick(t, lost);
    if (!t.diagnostics.rejected) state.SkipWithError("the tick did not fail");
    benchmark::DoNotOptimize(pan);
  }
}
BENCHMARK(BM_FailedTick)
    ->ArgsProduct({{1920}, {2064}, {0, 1, 2, 3}, {0, 1}, {2}})
    ->ArgsProduct({{2560}, {1440}, {0, 1, 2, 3}, {0, 1}, {2}})
    ->Unit(benchmark::kMillisecond);

// The tick after a move that the tick's prediction does not reach, on the simulated board locked at rest:
// a glide that one poll spans (3.5 cells), a jump of 1.5 cells, a zoom out by a quarter and in by a third in
// one poll. The searches of a poor match find the board and lock it. Arguments: width, height, the move, the
// worker threads.
constexpr const char* kMoves[] = {"glide 3.5 cells", "jump 1.5 cells", "zoom x0.75", "zoom x1.33"};

void BM_MovedTick(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(3)));
  SimView v = locked_at_rest(state);
  sim::Sim moved = *v.game;
  const double pitch = 56 * scene::ui_scale(moved.scene_setup());
  const struct {
    double cells_x, cells_y, zoom;
  } kPoses[] = {{3.5 * 0.8, 3.5 * 0.6, 1}, {-1.5, 0, 1}, {0, 0, 0.75}, {0, 0, 1.33}};
  const auto& p = kPoses[state.range(2)];
  (void)moved.set_pose({p.cells_x * pitch, p.cells_y * pitch, p.zoom});
  const image::Rgba8 frame = scene::render_scene(moved.scene_setup()).frame;
  state.SetLabel(kMoves[state.range(2)]);
  for (auto _ : state) {
    state.PauseTiming();
    BoardTracker t = v.tracker;
    state.ResumeTiming();
    const TrackedPan pan = poll_tick(t, frame);
    if (pan.status == TrackStatus::lost) state.SkipWithError("the moved board was lost");
    benchmark::DoNotOptimize(pan);
  }
}
BENCHMARK(BM_MovedTick)
    ->ArgsProduct({{1920}, {2064}, {0, 1, 2, 3}, {2}})
    ->ArgsProduct({{2560}, {1440}, {0, 1, 2, 3}, {2}})
    ->Unit(benchmark::kMillisecond);

// The whole-frame reacquisition of the simulated board after a pan of a few cells. Arguments: width, height,
// the worker threads.
void BM_ReacquireSimBoard(benchmark::State& state) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, std::size_t(state.range(2)));
  SimView v = sim_view(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  sim::Sim moved = *v.game;
  const double pitch = 56 * scene::ui_scale(moved.scene_setup());
  (void)moved.apply({.kind = sim::Command::Kind::pan, .x = -4.1 * pitch, .y = 3.04 * pitch});
  const image::Rgba8 frame = scene::render_scene(moved.scene_setup()).frame;
  if (BoardTracker probe = v.tracker; !reacquire_board(probe, frame))
    state.SkipWithError("the board was not reacquired");
  for (auto _ : state) {
    state.PauseTiming();
    BoardTracker t = v.tracker;
    state.ResumeTiming();
    benchmark::DoNotOptimize(reacquire_board(t, frame));
  }
}
BENCHMARK(BM_ReacquireSimBoard)
    ->ArgsProduct({{1920}, {2064}, {2, 8}})
    ->ArgsProduct({{2560}, {1440}, {2, 8}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace k7::board_track

BENCHMARK_MAIN();
