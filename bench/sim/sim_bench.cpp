// The simulated game window's frame: one render of the Paragon screen with a route board, as k7-sim draws
// every frame while the board glides, at the default 1920 × 2064 and at 2560 × 1440.
#include <benchmark/benchmark.h>

#include "sim.h"

namespace k7::sim {
namespace {

void BM_SimFrame(benchmark::State& state) {
  auto data = load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  if (!data) {
    state.SkipWithError(data.error().c_str());
    return;
  }
  Sim sim(std::move(*data), std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  if (state.range(2)) sim.apply({.kind = Command::Kind::board, .arg = "next"});
  double pan = 0;
  for (auto _ : state) {
    sim.set_pose({pan += 3, 0, 1});
    benchmark::DoNotOptimize(scene::render_scene(sim.scene_setup()).frame.pixels.data());
  }
}
// width, height, board (0 the starter board, 1 the next one)
BENCHMARK(BM_SimFrame)
    ->Args({1920, 2064, 0})
    ->Args({1920, 2064, 1})
    ->Args({2560, 1440, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace k7::sim

BENCHMARK_MAIN();
