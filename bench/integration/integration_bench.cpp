// Timings of the overlay's live commands as the front end calls them, on the fake desktop with rendered
// 1920 x 2064 Paragon frames and the bundled manifest root (two of its three manifests match the frame):
// - a steady poll: the selected manifest reused, the calibrated tracker following a slow pan and zoom;
// - a full scan of the matching manifests (prepared), and the first poll that also prepares them, each on a
//   frame that no manifest has detected yet (as after the game window changed);
// - a calibration, and one that also identifies the simulated game's board among the route's boards (also at
//   2560 x 1440).
// Template matching runs on two worker threads, as on the 2-core machines this targets.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/auto_detect.h"
#include "app/command.h"
#include "board_ident/board_ident.h"
#include "chrome/manifest.h"
#include "json/json.h"
#include "platform/fake/fake_services.h"
#include "scene/board_sequences.h"
#include "sim.h"
#include "sim_candidates.h"

namespace k7::app {
namespace {

const std::string kRootArgs =
    R"({"manifestRoot":)" + json::to_compact(std::string(K7_SOURCE_DIR) + "/data/k7-chrome") + "}";
const std::string kCalibrateArgs = R"({"isStarter":false,"manifestRoot":)" +
                                   json::to_compact(std::string(K7_SOURCE_DIR) + "/data/k7-chrome") + "}";

scene::SceneSetup paragon_setup() {
  scene::SceneSetup s;
  s.lit_pattern = scene::LitPattern::clustered;
  return s;
}

// The program's state on the fake desktop, with the game window showing one frame at a time.
struct Overlay {
  platform::fake::FakeServices fake;
  AppState state;
  CommandContext ctx{state, fake.services, nullptr};
  platform::WindowId game = 0;

  explicit Overlay(const image::Rgba8& first) {
    game = fake.desktop.add_window(platform::fake::framed_window("Kharos VII", {0, 0}, first));
  }

  // Shows `frame` and waits until the live capture holds it. The capture leaves a change of the window
  // unread until a take asks for it, so the wait takes the newest frame, as a poll does.
  void show(const image::Rgba8& frame) {
    fake.desktop.set_content(game, frame);
    while (state.live_capture.lock()->has_value()) {
      const Result<capture::CapturedFrame> taken = newest_live_frame(ctx);
      if (taken && *taken->image == frame) return;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  CommandReply call(std::string_view name, const std::string& args) {
    return dispatch_command(name, args, ctx).value_or(CommandReply{false, "not in the table"});
  }

  // Each prepared manifest keeps its last detection of the live frame and gives it again for that frame, and
  // each of its landmarks its last search, which it takes again where the frame shows the same: both
  // forgotten, the next poll searches the frame as it would a new one.
  void forget_detections() {
    for (auto& [folder, manifest] : *state.prepared_manifests.lock()) {
      manifest.last_shared_detection = {};
      for (chrome::PreparedLandmark& landmark : manifest.landmarks) landmark.last_search = {};
    }
  }
};

bool tracking(const CommandReply& r) {
  return r.ok && r.body.find(R"("tracker_mode":true)") != std::string::npos;
}

void BM_SteadyPoll(benchmark::State& state) {
  const scene::BoardPath path = scene::steady_pan_path(24, 1.0);
  std::vector<image::Rgba8> frames;
  for (std::size_t i = 0; i < path.poses.size(); ++i)
    frames.push_back(scene::render_path_frame(paragon_setup(), path, i).frame);
  Overlay o(frames[0]);
  const auto restart = [&] {
    o.show(frames[0]);
    if (!o.call("calibrate_board_anchor", kCalibrateArgs).ok) state.SkipWithError("calibration failed");
  };
  // The first poll selects the manifest; every later one reuses it and steps the tracker.
  if (!o.call("detect_live_auto", kRootArgs).ok) state.SkipWithError("the first poll failed");
  restart();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    o.show(frames[i]);
    const CommandReply r = o.call("detect_live_auto", kRootArgs);
    if (!tracking(r) || r.body.find(R"("anchor_count":2},"tracker_mode")") == std::string::npos)
      state.SkipWithError("a poll of the steady pan was not locked");
  }
  restart();
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (++i == frames.size()) {
      i = 1;
      restart();
    }
    o.show(frames[i]);
    state.ResumeTiming();
    benchmark::DoNotOptimize(o.call("detect_live_auto", kRootArgs));
  }
}
BENCHMARK(BM_SteadyPoll)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_FullScan(benchmark::State& state) {
  Overlay o(scene::render_scene(paragon_setup()).frame);
  if (!o.call("detect_live_auto", kRootArgs).ok) state.SkipWithError("the first poll failed");
  for (auto _ : state) {
    state.PauseTiming();
    *o.state.selected_manifest.lock() = std::nullopt;
    o.forget_detections();
    state.ResumeTiming();
    benchmark::DoNotOptimize(o.call("detect_live_auto", kRootArgs));
  }
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMillisecond);

void BM_FirstPoll(benchmark::State& state) {
  // A full scan that also reads and prepares the manifests (the live capture is already running).
  Overlay o(scene::render_scene(paragon_setup()).frame);
  if (!o.call("detect_live_auto", kRootArgs).ok) state.SkipWithError("the first poll failed");
  for (auto _ : state) {
    state.PauseTiming();
    *o.state.selected_manifest.lock() = std::nullopt;
    o.state.prepared_manifests.lock()->clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(o.call("detect_live_auto", kRootArgs));
  }
}
BENCHMARK(BM_FirstPoll)->Unit(benchmark::kMillisecond);

void BM_Calibration(benchmark::State& state) {
  Overlay o(scene::render_scene(paragon_setup()).frame);
  if (!o.call("detect_live_auto", kRootArgs).ok || !o.call("calibrate_board_anchor", kCalibrateArgs).ok)
    state.SkipWithError("the calibration failed");
  for (auto _ : state) benchmark::DoNotOptimize(o.call("calibrate_board_anchor", kCalibrateArgs));
}
BENCHMARK(BM_Calibration)->Unit(benchmark::kMillisecond);

// A calibration while the front end re-identifies the board after a board change in the game: on the
// simulated game's third route board at rest, with the candidate list the front end sends (every route board
// with at least 5 markers, its pivot, at most 120 of its cells and its rotation). Arguments: width, height.
void BM_CalibrationIdentifying(benchmark::State& state) {
  auto data = sim::load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data) {
    state.SkipWithError(data.error().c_str());
    return;
  }
  const std::vector<board_ident::BoardCandidate> candidates = sim::front_end_candidates(data->boards);
  sim::Sim game(std::move(*data), std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  for (int i = 0; i < 2; ++i) (void)game.apply({.kind = sim::Command::Kind::board, .arg = "next"});
  Overlay o(scene::render_scene(game.scene_setup()).frame);
  const std::string args = R"({"isStarter":false,"manifestRoot":)" +
                           json::to_compact(std::string(K7_SOURCE_DIR) + "/data/k7-chrome") +
                           R"(,"candidates":)" + json::to_compact(candidates) + "}";
  if (!o.call("detect_live_auto", kRootArgs).ok || !o.call("calibrate_board_anchor", args).ok)
    state.SkipWithError("the calibration failed");
  for (auto _ : state) benchmark::DoNotOptimize(o.call("calibrate_board_anchor", args));
}
BENCHMARK(BM_CalibrationIdentifying)->Args({1920, 2064})->Args({2560, 1440})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace k7::app

int main(int argc, char** argv) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
