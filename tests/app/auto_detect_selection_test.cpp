// detect_live_auto on the fake desktop: which manifest a poll uses (a selection reused, rescanned at every
// tenth reuse without Paragon landmarks, a reuse falling back to a full scan in the same poll) and how a full
// scan chooses (confident count, residual, path order, the Paragon rule).
#include "app/auto_detect.h"

#include <cctype>

#include "live_fixture.h"

namespace k7::app::test {
namespace {

using AutoDetect = LiveFixture;

TEST_F(AutoDetect, AParagonSelectionIsReusedOnEveryPoll) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree, kSkillTree);
  show(paragon_scene().frame);
  CommandReply first = poll();
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(manifest_of(first), R"("1920x2064-paragon")");
  EXPECT_EQ(selection(), root.path() / kParagon);
  EXPECT_EQ(cached(), 2u);  // the full scan prepared both

  // A full scan would prepare this folder; reuses never look at it.
  write_manifest(root.path() / "1920x2064-paragon-copy", kParagon);
  for (int i = 0; i < 12; ++i) {
    CommandReply r = poll();
    ASSERT_TRUE(r.ok) << r.body;
    EXPECT_EQ(manifest_of(r), R"("1920x2064-paragon")");
    EXPECT_EQ(ticks(), 0u);
  }
  EXPECT_EQ(cached(), 2u);
  EXPECT_EQ(selection(), root.path() / kParagon);
}

TEST_F(AutoDetect, ASelectionWithoutParagonLandmarksIsRescannedAtEveryTenthReuse) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree, kSkillTree);
  show(skill_tree_scene().frame);
  ASSERT_EQ(manifest_of(poll()), R"("1920x2064-skill-tree")");  // the Paragon manifest finds only its tab
  ASSERT_EQ(selection(), root.path() / kSkillTree);

  write_manifest(root.path() / "1920x2064-skill-tree-copy",
                 kSkillTree);  // ties, and comes later in path order
  for (std::uint32_t reuse = 1; reuse <= 9; ++reuse) {
    EXPECT_EQ(manifest_of(poll()), R"("1920x2064-skill-tree")");
    EXPECT_EQ(ticks(), reuse);
    EXPECT_EQ(cached(), 2u) << "reuse " << reuse;
  }
  EXPECT_EQ(manifest_of(poll()), R"("1920x2064-skill-tree")");  // the tenth: a full scan
  EXPECT_EQ(ticks(), 0u);
  EXPECT_EQ(cached(), 3u);
  EXPECT_EQ(selection(), root.path() / kSkillTree);
  poll();
  EXPECT_EQ(ticks(), 1u);  // and the cycle starts again
}

TEST_F(AutoDetect, AReuseBelowTwoConfidentLandmarksFallsBackToAFullScanInTheSamePoll) {
  write_manifest(root.path() / kParagon, kParagon);
  write_manifest(root.path() / kSkillTree, kSkillTree);
  show(paragon_scene().frame);
  ASSERT_EQ(manifest_of(poll()), R"("1920x2064-paragon")");
  ASSERT_TRUE(call("calibrate_board_anchor",
                   R"({"manifestRoot":)" + json::to_compact(root.path().string()) + R"(,"isStarter":false})")
                  .ok);

  TrackLogFile log(root.path() / "track.csv");
  const auto rows = [&] {
    return std::ranges::count_if(log.lines(), [](const auto& l) { return !l.empty() && std::isdigit(l[0]); });
  };
  poll();  // starts the log (a process's first write replaces the file)
  const auto before = rows();
  show(skill_tree_scene().frame);
  CommandReply r = poll();
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(manifest_of(r), R"("1920x2064-skill-tree")");
  EXPECT_NE(r.body.find(R"("tracker_mode":true)"), std::string::npos);
  EXPECT_EQ(selection(), root.path() / kSkillTree);
  EXPECT_EQ(rows() - before, 2) << "the tracker is stepped by the reuse and again after the scan";
}

// Manifest edits for the choice between manifests.
void shift_paragon_points(chrome::ChromeManifest& m) {
  for (auto& l : m.chrome_landmarks)
    if (l.name == "paragon-points") l.expected_center.y += 6;  // its match is 6 pixels off the fit
}
void skill_tree_screens(chrome::ChromeManifest& m) {
  for (auto& l : m.chrome_landmarks) l.screen = chrome::LandmarkScreen::skill_tree;
}
std::function<void(chrome::ChromeManifest&)> both(std::function<void(chrome::ChromeManifest&)> a,
                                                  std::function<void(chrome::ChromeManifest&)> b) {
  return [a, b](chrome::ChromeManifest& m) { a(m), b(m); };
}

TEST_F(AutoDetect, AFullScanChoosesByConfidentCountThenResidualThenPathOrder) {
  using Edit = std::function<void(chrome::ChromeManifest&)>;
  const struct {
    const char* name;
    Edit a;  // folder "a"
    Edit b;  // folder "b"
    const char* reported;
    bool selected;  // the reported folder becomes the selection
  } cases[] = {
      {"equal counts and residuals keep path order", {}, {}, "a", true},
      {"a strictly smaller residual wins", shift_paragon_points, {}, "b", true},
      {"no fixed landmark (residual +infinity) loses to a fixed fit",
       only({"board-anchor-center", "glyph-socket"}), only({"paragon-tab", "paragon-points"}), "b", true},
      {"a Paragon manifest with two confident landmarks beats a better one without", skill_tree_screens,
       only({"paragon-points", "glyph-socket"}), "b", true},
      {"a Paragon manifest with one confident landmark loses to three without", only({"paragon-points"}),
       both(only({"paragon-tab", "board-anchor-center", "glyph-socket"}), skill_tree_screens), "b", true},
      {"a best result of one confident landmark is reported and clears the selection",
       only({"paragon-points"}), only({"glyph-socket"}), "a", false},
  };
  show(paragon_scene().frame);
  int n = 0;
  for (const auto& c : cases) {
    const fs::path case_root = root.path() / std::to_string(n++);
    write_manifest(case_root / "a", kParagon, c.a);
    write_manifest(case_root / "b", kParagon, c.b);
    *state.selected_manifest.lock() = root.path() / "not-listed";
    CommandReply r =
        call("detect_live_auto", R"({"manifestRoot":)" + json::to_compact(case_root.string()) + "}");
    ASSERT_TRUE(r.ok) << c.name << ": " << r.body;
    EXPECT_EQ(manifest_of(r), fmt::format("\"{}\"", c.reported)) << c.name;
    EXPECT_EQ(selection(), c.selected ? std::optional(case_root / c.reported) : std::nullopt) << c.name;
  }
}

}  // namespace
}  // namespace k7::app::test
