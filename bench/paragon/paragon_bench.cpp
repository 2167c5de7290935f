// Parsing the largest sample catalog and projecting the largest sample build (the bundled warlock data).
#include <algorithm>
#include <string>

#include <benchmark/benchmark.h>

#include "app/paragon_commands.h"
#include "json/json.h"
#include "paragon/projection.h"
#include "paragon/text_file.h"
#include "platform/fake/fake_services.h"

namespace {

using namespace k7;

// The catalog and builds files are read from the source tree's bundled warlock data, so every
// benchmark needs that folder present when it runs.
const std::string kRoot = std::string(K7_SOURCE_DIR) + "/data/game-data/warlock";
const std::string kCatalogPath = kRoot + "/paragon-positions.json";
const std::string kBuildsPath = kRoot + "/builds.json";

// Picks the build whose paragon boards together allocate the most nodes; on a tie,
// std::max_element keeps the first of them.
const paragon::WarlockBuild& largest_build(const std::vector<paragon::WarlockBuild>& builds) {
  auto nodes = [](const paragon::WarlockBuild& b) {
    std::size_t n = 0;
    for (const auto& board : b.paragon_boards) n += board.allocated_nodes.size();
    return n;
  };
  return *std::max_element(builds.begin(), builds.end(),
                           [&](const auto& a, const auto& b) { return nodes(a) < nodes(b); });
}

void ParseCatalogText(benchmark::State& state) {
  // The file is read once, before the loop, so each iteration times only the JSON parse of text
  // already in memory.
  std::string text = paragon::read_utf8_file(kCatalogPath).value();
  for (auto _ : state) {
    auto catalog = json::parse<paragon::ParagonCatalog>(text);
    benchmark::DoNotOptimize(catalog);
  }
  // Reports throughput: for example, 500 iterations over a 2 000 000-byte file count as 1 000 000
  // 000 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseCatalogText);

void LoadCatalogFile(benchmark::State& state) {
  for (auto _ : state) {
    // Unlike ParseCatalogText, each iteration also opens and reads the file, so the gap between
    // the two is the cost of the file access.
    auto catalog = paragon::load_paragon_catalog(kCatalogPath);
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(LoadCatalogFile);

void ProjectLargestBuild(benchmark::State& state) {
  auto catalog = paragon::load_paragon_catalog(kCatalogPath).value();
  auto builds = paragon::load_builds(kBuildsPath).value();
  // The reference points into `builds`, which stays alive until the function returns, for the
  // whole loop.
  const paragon::WarlockBuild& build = largest_build(builds);
  std::size_t markers = 0;
  for (auto _ : state) {
    auto report = paragon::project_build(build, catalog, 1920, 2064);
    // Only the last iteration's count survives; it becomes the `markers` counter shown beside the
    // timing.
    markers = report->markers.size();
    benchmark::DoNotOptimize(report);
  }
  state.counters["markers"] = static_cast<double>(markers);
}
BENCHMARK(ProjectLargestBuild);

void ProjectLargestBuildReplyText(benchmark::State& state) {
  auto catalog = paragon::load_paragon_catalog(kCatalogPath).value();
  auto builds = paragon::load_builds(kBuildsPath).value();
  const paragon::WarlockBuild& build = largest_build(builds);
  for (auto _ : state) {
    // Projection and reply-text formatting are timed together; subtracting ProjectLargestBuild
    // gives the cost of the reply.
    auto reply = paragon::reply_projection_report(paragon::project_build(build, catalog, 1920, 2064));
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(ProjectLargestBuildReplyText);

// The whole command as the front end calls it: both files read and parsed, the build projected, the reply written.
void ProjectParagonBuildCommand(benchmark::State& state) {
  // The builds are loaded here only to find the largest build's id; the command itself rereads
  // both files on every iteration.
  auto builds = paragon::load_builds(kBuildsPath).value();
  json::Writer w;
  w.begin_object();
  w.key("catalogPath");
  w.string(kCatalogPath);
  w.key("buildsPath");
  w.string(kBuildsPath);
  w.key("buildId");
  w.string(largest_build(builds).id);
  w.key("frameWidth");
  w.uinteger(1920);
  w.key("frameHeight");
  w.uinteger(2064);
  w.end_object();
  // The argument text is written once; building CommandArgs from it inside the loop puts that step
  // in the timing too.
  std::string args_text = w.take();
  platform::fake::FakeServices fake;
  app::AppState app_state;
  app::CommandContext ctx{app_state, fake.services, nullptr};
  for (auto _ : state) {
    json::CommandArgs args("project_paragon_build", args_text);
    auto reply = app::project_paragon_build_command(args, ctx);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(ProjectParagonBuildCommand);

}  // namespace

BENCHMARK_MAIN();
