// Recognition benchmarks, on 2 worker threads for both sides (set with --threads=N):
//   BM_Match/<workload>    our template matching, one score map
//   BM_OpenCV/<workload>   cv::matchTemplate(TM_CCORR_NORMED) on the same images
//   BM_DetectFirstFrame    detection of the 1920x2064-paragon sample on a 1920 x 2064 frame, no memory (wide search)
//   BM_DetectSteadyFrame   the same with the board-locked centres remembered from the previous frame
//   BM_DetectGlowingFrame  a poll's detection (a live frame, the centres remembered) of k7-sim's route board
//                          at rest with its glows on: each frame differs from the last in the glows' areas only
// Workloads are the searches that the sample's detection runs on a frame of its own size:
//   fixed          paragon-tab 224 x 64 in its +-48 window (320 x 160)
//   coarse-near    board anchor (96 x 96 at scale 1) around a remembered centre (+-220), quarter size: 24 x 24 in 134 x 134
//   coarse-near-2x the same at scale 2.1 (202 x 202): 50 x 50 in 160 x 160
//   refine         the +-12 refinement at full size: 96 x 96 in 120 x 120
//   refine-2x      202 x 202 in 226 x 226
//   coarse-wide    the wide search (+-1250, clipped to the frame) at quarter size: 24 x 24 in 480 x 516
// and every search of one detection, in the sizes the sample's detection uses at rest on a 1920 x 2064 frame:
//   steady-set     the two fixed windows, and for both board-locked landmarks at each of the eight template scales
//                  the quarter-size search around the remembered centre and the +-12 refinement
//   first-set      the same with the wide search in place of the remembered one
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>
#include <cmath>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#if K7_WITH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "chrome/detection.h"
#include "chrome/fit.h"
#include "image/match.h"
#include "scene/scene.h"
#include "sim.h"
#include "sim_glows.h"

namespace {

using k7::image::Gray8;

int threads = 2;

struct Workload {
  const char* name;
  std::uint32_t w, h, tw, th;
};
constexpr Workload kWorkloads[] = {
    {"fixed", 320, 160, 224, 64},       {"coarse-near", 134, 134, 24, 24}, {"coarse-near-2x", 160, 160, 50, 50},
    {"refine", 120, 120, 96, 96},       {"refine-2x", 226, 226, 202, 202}, {"coarse-wide", 480, 516, 24, 24},
};

// The (window, template) sizes of every template match of one detection of the sample manifest (paragon-tab 224 x 64,
// paragon-points 288 x 64 fixed; board-anchor-center 96 x 96 and glyph-socket 96 x 48 board-locked) on a frame of its
// own size, with the board at rest: `margin` is 220 around a remembered centre, or 1250 for the wide search.
std::vector<Workload> detection_set(std::uint32_t margin) {
  std::vector<Workload> set{{"", 224 + 96, 64 + 96, 224, 64}, {"", 288 + 96, 64 + 96, 288, 64}};
  const std::pair<std::uint32_t, std::uint32_t> bases[] = {{96, 96}, {96, 48}};
  const std::pair<double, double> centres[] = {{1170, 1114}, {1002, 946}};
  for (int b = 0; b < 2; ++b) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
    for (double f : {0.5, 0.67, 0.85, 1.0, 1.25, 1.5, 1.8, 2.1}) {
      const auto w = std::max<std::uint32_t>(8, std::uint32_t(std::lround(bases[b].first * f)));
      const auto h = std::max<std::uint32_t>(8, std::uint32_t(std::lround(bases[b].second * f)));
      if (std::find(seen.begin(), seen.end(), std::pair{w, h}) != seen.end()) continue;
      seen.push_back({w, h});
      const double x = centres[b].first - w / 2, y = centres[b].second - h / 2;
      const auto x0 = std::uint32_t(std::max(0.0, x - margin)), y0 = std::uint32_t(std::max(0.0, y - margin));
      const auto x1 = std::uint32_t(std::min(1920.0, x + margin + w)), y1 = std::uint32_t(std::min(2064.0, y + margin + h));
      set.push_back({"", (x1 - x0) / 4, (y1 - y0) / 4, std::max<std::uint32_t>(8, w / 4), std::max<std::uint32_t>(8, h / 4)});
      set.push_back({"", w + 24, h + 24, w, h});
    }
  }
  return set;
}

Gray8 random_gray(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Gray8 g(w, h);
  std::mt19937 rng(seed);
  for (auto& v : g.pixels) v = std::uint8_t(rng());
  return g;
}

void BM_Match(benchmark::State& state, Workload wl) {
  const Gray8 image = random_gray(wl.w, wl.h, 1), templ = random_gray(wl.tw, wl.th, 2);
  k7::image::ScoreMap scores;
  for (auto _ : state) {
    k7::image::match_template_into(image, templ, scores);
    benchmark::DoNotOptimize(scores.values.data());
  }
  state.counters["positions"] = double(scores.values.size());
}

#if K7_WITH_OPENCV
void BM_OpenCV(benchmark::State& state, Workload wl) {
  const Gray8 image = random_gray(wl.w, wl.h, 1), templ = random_gray(wl.tw, wl.th, 2);
  const cv::Mat img(int(wl.h), int(wl.w), CV_8UC1, const_cast<std::uint8_t*>(image.pixels.data()));
  const cv::Mat tpl(int(wl.th), int(wl.tw), CV_8UC1, const_cast<std::uint8_t*>(templ.pixels.data()));
  cv::Mat result;
  for (auto _ : state) {
    cv::matchTemplate(img, tpl, result, cv::TM_CCORR_NORMED);
    benchmark::DoNotOptimize(result.data);
  }
}
#endif

struct Pair {
  Gray8 image, templ;
};

std::vector<Pair> pairs_of(const std::vector<Workload>& set) {
  std::vector<Pair> pairs;
  for (const Workload& wl : set) pairs.push_back({random_gray(wl.w, wl.h, 1), random_gray(wl.tw, wl.th, 2)});
  return pairs;
}

void BM_MatchSet(benchmark::State& state, std::uint32_t margin) {
  const std::vector<Pair> pairs = pairs_of(detection_set(margin));
  k7::image::ScoreMap scores;
  for (auto _ : state)
    for (const Pair& p : pairs) {
      k7::image::match_template_into(p.image, p.templ, scores);
      benchmark::DoNotOptimize(scores.values.data());
    }
  state.counters["matches"] = double(pairs.size());
}

#if K7_WITH_OPENCV
void BM_OpenCVSet(benchmark::State& state, std::uint32_t margin) {
  std::vector<Pair> pairs = pairs_of(detection_set(margin));
  cv::Mat result;
  for (auto _ : state)
    for (Pair& p : pairs) {
      const cv::Mat img(int(p.image.height), int(p.image.width), CV_8UC1, p.image.pixels.data());
      const cv::Mat tpl(int(p.templ.height), int(p.templ.width), CV_8UC1, p.templ.pixels.data());
      cv::matchTemplate(img, tpl, result, cv::TM_CCORR_NORMED);
      benchmark::DoNotOptimize(result.data);
    }
}
#endif

const k7::chrome::PreparedChromeManifest& sample() {
  static const auto m = [] {
    auto r = k7::chrome::read_chrome_manifest(std::string(K7_SOURCE_DIR) + "/data/k7-chrome/1920x2064-paragon");
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::exit(1);
    }
    return *r;
  }();
  return m;
}

const k7::scene::Scene& frame() {
  static const auto s = [] {
    k7::scene::SceneSetup scene_setup;
    scene_setup.board = {60, -40, 1.1};
    return k7::scene::render_scene(scene_setup);
  }();
  return s;
}

void BM_DetectFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    k7::chrome::PreparedChromeManifest m = sample();
    state.ResumeTiming();
    benchmark::DoNotOptimize(k7::chrome::detect_chrome_landmarks(m, frame().frame));
  }
}

// A steady frame, by default with the resized templates that earlier detections kept; with `forget` set, each
// detection makes them again (as before they were kept).
void BM_DetectSteadyFrame(benchmark::State& state, bool forget) {
  k7::chrome::PreparedChromeManifest m = sample();
  const auto first = k7::chrome::detect_chrome_landmarks(m, frame().frame);
  k7::chrome::update_board_pan_memory(m.pan_memory, first, k7::chrome::fit_board_pan(first));
  if (m.pan_memory.remembered_centers.size() != 2) state.SkipWithError("the board-locked landmarks were not remembered");
  for (auto _ : state) {
    if (forget) {
      state.PauseTiming();
      for (k7::chrome::PreparedLandmark& l : m.landmarks) l.resized = {};
      state.ResumeTiming();
    }
    const auto d = k7::chrome::detect_chrome_landmarks(m, frame().frame);
    k7::chrome::update_board_pan_memory(m.pan_memory, d, k7::chrome::fit_board_pan(d));
    benchmark::DoNotOptimize(d);
  }
}

// k7-sim's picture of its default build's second board at rest (as bench/overlay/measure.sh shows it), and
// two seconds of its glows over it.
const std::vector<std::shared_ptr<const k7::image::Rgba8>>& glowing_route_board() {
  static const auto frames = [] {
    std::vector<std::shared_ptr<const k7::image::Rgba8>> out;
    auto data = k7::sim::load_sim_data(K7_DATA_DIR, "warlock", std::nullopt);
    if (!data) return out;
    k7::sim::Sim game(std::move(*data), 1920, 2064);
    (void)game.apply({.kind = k7::sim::Command::Kind::board, .arg = "next"});
    const k7::scene::Scene shown = k7::scene::render_scene(game.scene_setup());
    k7::image::Rgba8 frame = shown.frame;
    std::vector<k7::sim::Area> drawn;
    for (int i = 0; i < 2 * k7::sim::kGlowFramesPerSecond; ++i) {
      k7::sim::draw_glows(frame, shown.frame,
                          k7::sim::glows_at(shown, double(i) / k7::sim::kGlowFramesPerSecond), drawn);
      out.push_back(std::make_shared<const k7::image::Rgba8>(frame));
    }
    return out;
  }();
  return frames;
}

// As a poll detects the landmarks of the selected manifest while the tracker follows the board: the centres
// stay where the fit before the calibration remembered them.
void BM_DetectGlowingFrame(benchmark::State& state) {
  const auto& frames = glowing_route_board();
  if (frames.empty()) return state.SkipWithError("no route board");
  k7::chrome::PreparedChromeManifest m = sample();
  const auto first = k7::chrome::detect_chrome_landmarks_reusing_last(m, frames[0]);
  k7::chrome::update_board_pan_memory(m.pan_memory, first, k7::chrome::fit_board_pan(first));
  if (m.pan_memory.remembered_centers.size() != 2)
    return state.SkipWithError("the board-locked landmarks were not remembered");
  std::size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        k7::chrome::detect_chrome_landmarks_reusing_last(m, frames[++i % frames.size()]));
}

}  // namespace

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--threads=", 10) == 0) threads = std::atoi(argv[i] + 10);
  tbb::global_control pool(tbb::global_control::max_allowed_parallelism, std::size_t(std::max(threads, 1)));
#if K7_WITH_OPENCV
  cv::setNumThreads(threads);
#endif
  for (const Workload& wl : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("BM_Match/") + wl.name).c_str(), BM_Match, wl)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
#if K7_WITH_OPENCV
    benchmark::RegisterBenchmark((std::string("BM_OpenCV/") + wl.name).c_str(), BM_OpenCV, wl)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", fastest);
#endif
  }
  for (auto [name, margin] : {std::pair{"steady-set", 220u}, {"first-set", 1250u}}) {
    benchmark::RegisterBenchmark((std::string("BM_Match/") + name).c_str(), BM_MatchSet, margin)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
#if K7_WITH_OPENCV
    benchmark::RegisterBenchmark((std::string("BM_OpenCV/") + name).c_str(), BM_OpenCVSet, margin)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", fastest);
#endif
  }
  benchmark::RegisterBenchmark("BM_DetectFirstFrame", BM_DetectFirstFrame)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
  benchmark::RegisterBenchmark("BM_DetectSteadyFrame", BM_DetectSteadyFrame, false)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", fastest);
  benchmark::RegisterBenchmark("BM_DetectSteadyFrameResizingTemplates", BM_DetectSteadyFrame, true)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", fastest);
  benchmark::RegisterBenchmark("BM_DetectGlowingFrame", BM_DetectGlowingFrame)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", fastest);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
