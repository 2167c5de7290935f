#pragma once
// k7-sim's frames of a route's boards, shown in the fake desktop's game window and calibrated by the
// overlay's own `calibrate_board_anchor` with the bundled manifests, for the tests that hold its
// measurements against the simulator's truth.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/calibration_fixture.h"
#include "board_ident/board_ident.h"
#include "sim.h"
#include "sim_board.h"
#include "sim_candidates.h"

namespace k7::sim {

inline const std::filesystem::path kData = std::filesystem::path(K7_SOURCE_DIR) / "data";

// The command's reply in frame pixels, or its refusal.
struct Calibrated {
  std::string refused;  // the command's failure text; empty when it calibrated
  double hub_x = 0, hub_y = 0, pitch_x = 0, pitch_y = 0;
  std::vector<board_ident::BoardIdentScore> scores;  // one per candidate sent
};


// The front end's identification rule on the scores: of those with 15 cells probed or more, at least two, the
// best at 0.7 and leading the second by 0.2; here the shown board, with 0.9 at least.
inline testing::AssertionResult identifies(const std::vector<board_ident::BoardIdentScore>& scores,
                                           const std::string& shown) {
  std::vector<board_ident::BoardIdentScore> usable;
  std::string table;
  for (const auto& score : scores) {
    table += fmt::format(" {}={:.2f}/{}", score.slug, score.score, score.sampled);
    if (score.sampled >= 15) usable.push_back(score);
  }
  std::ranges::stable_sort(usable, [](const auto& a, const auto& b) { return a.score > b.score; });
  if (usable.size() < 2) return testing::AssertionFailure() << "fewer than two boards probed:" << table;
  if (usable[0].slug != shown || usable[0].score < 0.9f || usable[0].score - usable[1].score < 0.2f)
    return testing::AssertionFailure() << "not identified as " << shown << ":" << table;
  return testing::AssertionSuccess();
}

class RouteFrames : public app::test::Calibration {
 protected:
  static void SetUpTestSuite() { data_ = &data("warlock"); }

  void SetUp() override {
    for (const char* m : {"1920x2064-paragon", "1920x2064-skill-tree", "2560x1440-paragon"})
      app::test::write_manifest(root.path() / m, m);
  }

  // The simulated game's data for a class, read once per test program.
  static const SimData& data(const std::string& class_slug) {
    static std::map<std::string, SimData> loaded;
    auto it = loaded.find(class_slug);
    if (it == loaded.end()) {
      auto read = load_sim_data(kData, class_slug, std::nullopt);
      if (!read) throw std::runtime_error(read.error());
      it = loaded.emplace(class_slug, std::move(*read)).first;
    }
    return it->second;
  }

  // The simulator's frame with board i of the route.
  static scene::Scene frame(const SimData& d, std::size_t i, std::uint32_t width, std::uint32_t height,
                            scene::BoardPose pose = {}) {
    Sim sim(d, width, height);
    for (std::size_t k = 0; k < i; ++k) EXPECT_TRUE(sim.apply({.kind = Command::Kind::board, .arg = "next"}));
    sim.set_pose(pose);
    return scene::render_scene(sim.scene_setup());
  }
  static scene::Scene frame(std::size_t i, std::uint32_t width, std::uint32_t height,
                            scene::BoardPose pose = {}) {
    return frame(*data_, i, width, height, pose);
  }

  // The calibration command on the frame, asked for a starter board or not, with these candidates.
  Calibrated calibrate(const image::Rgba8& shown, bool starter,
                       const std::vector<board_ident::BoardCandidate>& candidates = {}) {
    show(shown);
    const app::CommandReply r = Calibration::calibrate(
        starter, candidates.empty() ? "" : R"(,"candidates":)" + json::to_compact(candidates));
    if (!r.ok) return {r.body};
    const app::test::CalibrationReply reply = parsed(r);
    return {"",
            reply.hubXPct * shown.width / 100.0,
            reply.hubYPct * shown.height / 100.0,
            reply.cellPct * shown.width / 100.0,
            reply.cellPctY * shown.height / 100.0,
            reply.boardIdent.value_or(std::vector<board_ident::BoardIdentScore>{})};
  }

  static inline const SimData* data_ = nullptr;
};

}  // namespace k7::sim
