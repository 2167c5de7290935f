// Timings of the per-poll tracking tick, the whole-frame reacquisition and the calibration geometry on a
// 1920 × 2064 frame with the default half-size of 560 (so ticks take the half-resolution path).
#include <benchmark/benchmark.h>

#include <vector>

#include "board_track/board_tracker.h"
#include "board_track/geometry.h"
#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

constexpr std::uint32_t kW = 1920, kH = 2064;
constexpr double kCx = 1100, kCy = 1030;

float board(double x, double y) { return 0.8f * testing::texture(x, y) + 60.0f * testing::soft_lattice(56)(x, y); }

image::Rgba8 view(double dx, double dy, double s) { return testing::grey_frame(kW, kH, board, dx, dy, s, kCx, kCy); }

BoardTracker calibrated(const image::Rgba8& frame) {
  BoardTracker t;
  init_tracker(t, frame, std::int32_t(kCx), std::int32_t(kCy), 560, float(kCx), float(kCy));
  t.expected_pitch = 56;
  return t;
}

void BM_TrackTick(benchmark::State& state) {
  // A steady pan and zoom: each tick a few pixels and half a percent on from the last.
  std::vector<image::Rgba8> frames;
  for (int i = 0; i < 12; ++i) frames.push_back(view(3.0 * i, -2.0 * i, 1.0 + 0.005 * i));
  BoardTracker t = calibrated(frames[0]);
  std::size_t i = 0;
  for (auto _ : state) {
    if (++i == frames.size()) {
      i = 0;
      state.PauseTiming();
      t = calibrated(frames[0]);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(track_tick(t, frames[i]));
  }
}
BENCHMARK(BM_TrackTick)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ReacquireBoard(benchmark::State& state) {
  const BoardTracker base = calibrated(view(0, 0, 1));
  const image::Rgba8 moved = view(-230, 170, 1.08);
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

// The parts of a tick.
void BM_CropPatch(benchmark::State& state) {
  const image::Rgba8 frame = view(0, 0, 1);
  for (auto _ : state) benchmark::DoNotOptimize(crop_luma_patch(frame, 1100, 1030, 560, 560));
}
BENCHMARK(BM_CropPatch)->Unit(benchmark::kMillisecond);

void BM_DownsampleHalf(benchmark::State& state) {
  const LumaPatch p = *crop_luma_patch(view(0, 0, 1), 1100, 1030, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(downsample_half(p.image));
}
BENCHMARK(BM_DownsampleHalf)->Unit(benchmark::kMillisecond);

void BM_MatchReference(benchmark::State& state) {
  const LumaPatch ref = *crop_luma_patch(view(0, 0, 1), 1100, 1030, 560, 560);
  const LumaPatch patch = *crop_luma_patch(view(3, -2, 1.005), 1100, 1030, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(match_reference(ref, patch, {0, 0, 1}));
}
BENCHMARK(BM_MatchReference)->Unit(benchmark::kMillisecond);

void BM_MeasureGridPitch(benchmark::State& state) {
  const LumaPatch p = *crop_luma_patch(view(0, 0, 1), 1100, 1030, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(measure_grid_pitch(p.image, 16, 0.09f * kW));
}
BENCHMARK(BM_MeasureGridPitch)->Unit(benchmark::kMillisecond);

void BM_CoarsePyramidSearch(benchmark::State& state) {
  const LumaPatch ref = *crop_luma_patch(view(0, 0, 1), 1100, 1030, 560, 560);
  const LumaPatch patch = *crop_luma_patch(view(40, -30, 1.1), 1100, 1030, 560, 560);
  for (auto _ : state) benchmark::DoNotOptimize(coarse_pyramid_search(ref, patch));
}
BENCHMARK(BM_CoarsePyramidSearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace k7::board_track

BENCHMARK_MAIN();
