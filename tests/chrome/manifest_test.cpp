/*
 * Tests how chrome manifests are parsed, read and listed. parse_chrome_manifest accepts JSON
 * objects or positional arrays, fills defaults and reports errors with fixed wording.
 * read_chrome_manifest loads manifest.json from a folder and prepares a grey template for each
 * landmark. list_chrome_manifests picks the subfolders whose source size is near a frame size, and
 * folder_name takes a path's last component. The helpers build manifest text with fmt, so each
 * case changes only the fields it concerns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "chrome/manifest.h"
#include "image/codec.h"
#include "paragon/temp_dir.h"

namespace k7::chrome {
namespace {

using test::TempDir;

// These bytes may lead a manifest file, even twice, but are not accepted after any other
// character.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// A manifest whose landmarks are given as JSON text; `head` replaces the fields before `chrome_landmarks`.
std::string manifest_json(std::string_view landmarks, std::string_view head = R"("resolution": "1920x2064",
  "source_screenshot": "shot.png", "source_dimensions": {"width": 1920, "height": 2064}, "k7_screen": "paragon")") {
  // Doubled braces are fmt escapes for literal braces, and an empty landmarks text gives an empty
  // array.
  return fmt::format("{{{}, \"chrome_landmarks\": [{}]}}", head, landmarks);
}

// Every landmark has the same 50 x 50 size centred at (100, 60); extra is spliced before the
// closing brace, so it must begin with a comma.
std::string landmark(std::string_view name, std::string_view extra = "") {
  return fmt::format(R"({{"name": "{}", "template_file": "t.png", "template_size": {{"width": 50, "height": 50}},
    "expected_center": {{"x": 100, "y": 60}}, "expected_top_left": {{"x": 75, "y": 35}}{}}})",
                     name, extra);
}

TEST(ParseManifest, FieldRulesAndDefaults) {
  // notes, screen and kind are absent, so they take their defaults: empty, both and fixed.
  auto m = parse_chrome_manifest(manifest_json(landmark("a")));
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->notes, "");
  ASSERT_EQ(m->chrome_landmarks.size(), 1u);
  EXPECT_EQ(m->chrome_landmarks[0].screen, LandmarkScreen::both);
  EXPECT_EQ(m->chrome_landmarks[0].kind, LandmarkKind::fixed);
  EXPECT_EQ(m->source_dimensions, (ManifestSize{1920, 2064}));

  // kind may also be written as an object keyed by the variant name.
  auto object_kind = parse_chrome_manifest(manifest_json(landmark("a", R"(, "kind": {"board_locked": null})")));
  ASSERT_TRUE(object_kind.has_value()) << object_kind.error();
  EXPECT_EQ(object_kind->chrome_landmarks[0].kind, LandmarkKind::board_locked);
  // The array form lists resolution, screenshot, dimensions, k7_screen, notes and landmarks in
  // order; a landmark array's sixth element sets its screen, and kind is left at its default.
  auto arrays = parse_chrome_manifest(
      R"(["r", "s", [10, 20], "k", "", [["a", "t.png", [4, 5], [1, 2], [3, 4], "paragon"]]])");
  ASSERT_TRUE(arrays.has_value()) << arrays.error();
  EXPECT_EQ(arrays->chrome_landmarks[0].screen, LandmarkScreen::paragon);
  EXPECT_EQ(arrays->chrome_landmarks[0].expected_top_left, (ManifestPoint{3, 4}));

  struct Bad {
    std::string text;
    std::string error_start;
  };
  // Variant names are case-sensitive, the array form needs all six elements, sizes must be
  // unsigned and points must be whole numbers.
  const Bad bad[] = {
      {manifest_json(landmark("a"), R"("source_screenshot": "s", "source_dimensions": {"width": 1, "height": 1},
         "k7_screen": "k")"),
       "missing field `resolution`"},
      {manifest_json(landmark("a", R"(, "kind": "Board_Locked")")),
       "unknown variant `Board_Locked`, expected `fixed` or `board_locked`"},
      {manifest_json(landmark("a", R"(, "screen": "Paragon")")), "unknown variant `Paragon`"},
      {R"(["r", "s", [10, 20], "k", ""])", "invalid length 5, expected struct ChromeManifest with 6 elements"},
      {manifest_json(R"({"name": "a", "template_file": "t.png", "template_size": {"width": -1, "height": 5},
         "expected_center": {"x": 1, "y": 2}, "expected_top_left": {"x": 0, "y": 0}})"),
       "invalid value: integer `-1`, expected u32"},
      {manifest_json(R"({"name": "a", "template_file": "t.png", "template_size": {"width": 1, "height": 5},
         "expected_center": {"x": 1.5, "y": 2}, "expected_top_left": {"x": 0, "y": 0}})"),
       "invalid type: floating point `1.5`, expected i32"},
      {manifest_json(landmark("a")) + " x", "trailing characters"},
  };
  for (const Bad& b : bad) {
    auto r = parse_chrome_manifest(b.text);
    ASSERT_FALSE(r.has_value()) << b.text;
    // Only the start of each error is compared, so any detail that follows the given words does
    // not matter.
    EXPECT_TRUE(r.error().starts_with(b.error_start)) << r.error() << " / " << b.error_start;
  }
}

// Writes t.png into a fresh temporary folder before each test; the manifests here refer to it by
// that name.
class ReadManifest : public ::testing::Test {
 protected:
  // A 40 x 30 RGBA template: colour (200, 150, 100) with alpha 0 on the left half, 255 on the right.
  void SetUp() override {
    image::Rgba8 t(40, 30);
    for (std::uint32_t y = 0; y < 30; ++y)
      for (std::uint32_t x = 0; x < 40; ++x) {
        // at returns a pointer to the pixel's four bytes in RGBA order.
        std::uint8_t* p = t.at(x, y);
        p[0] = 200, p[1] = 150, p[2] = 100, p[3] = x < 20 ? 0 : 255;
      }
    ASSERT_TRUE(image::write_png_file(dir_.path() / "t.png", t).has_value());
  }
  TempDir dir_;
};

TEST_F(ReadManifest, PreparesTemplatesByKindAndForcesTheTabsToBoth) {
  dir_.write("manifest.json",
             fmt::format("{}{}{}", kBom, kBom, manifest_json(landmark("paragon-tab", R"(, "screen": "paragon")") + "," +
                               landmark("Paragon-Tab", R"(, "screen": "paragon")") + "," +
                               landmark("skill-tree-tab", R"(, "screen": "skill_tree", "kind": "board_locked")"))));
  auto m = read_chrome_manifest(dir_.path());
  ASSERT_TRUE(m.has_value()) << m.error();
  ASSERT_EQ(m->landmarks.size(), 3u);
  EXPECT_EQ(m->resolution, (ManifestSize{1920, 2064}));
  const PreparedLandmark& tab = m->landmarks[0];
  EXPECT_EQ(tab.screen, LandmarkScreen::both);
  EXPECT_EQ(m->landmarks[1].screen, LandmarkScreen::paragon);
  EXPECT_EQ(m->landmarks[2].screen, LandmarkScreen::both);
  // The file's own size is kept beside the manifest's template_size; alpha plays no part.
  EXPECT_EQ(tab.templ.width, 40u);
  EXPECT_EQ(tab.templ.height, 30u);
  EXPECT_EQ(tab.template_size, (ManifestSize{50, 50}));
  EXPECT_EQ(tab.expected_center, (ManifestPoint{100, 60}));
  // The fixed landmark's grey 157 matches the luma 0.2126 * 200 + 0.7152 * 150 + 0.0722 * 100 =
  // 157.02, whatever the alpha.
  for (std::uint8_t v : tab.templ.pixels) ASSERT_EQ(v, 157);
  for (std::uint8_t v : m->landmarks[2].templ.pixels) ASSERT_EQ(v, 50);  // min(200, 150) - 100
  EXPECT_TRUE(m->pan_memory.remembered_centers.empty());
  EXPECT_FALSE(m->pan_memory.last_pan.has_value());
  EXPECT_TRUE(m->learned_anchors.empty());
}

TEST_F(ReadManifest, ErrorTexts) {
  const std::string json_path = (dir_.path() / "manifest.json").string();
  auto missing = read_chrome_manifest(dir_.path());
  ASSERT_FALSE(missing.has_value());
  // The error names the step and the full path, followed by the system's text for the failure.
  EXPECT_EQ(missing.error(), "read manifest " + json_path + ": No such file or directory");

  // A space before the leading bytes stops them from being stripped, so parsing fails.
  dir_.write("manifest.json", fmt::format(" {}{}", kBom, manifest_json("")));
  auto late_bom = read_chrome_manifest(dir_.path());
  ASSERT_FALSE(late_bom.has_value());
  EXPECT_TRUE(late_bom.error().starts_with("parse manifest " + json_path + ": ")) << late_bom.error();

  // An empty landmark list is valid and gives no prepared landmarks.
  dir_.write("manifest.json", manifest_json(""));
  auto empty = read_chrome_manifest(dir_.path());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->landmarks.empty());

  // One template that cannot be opened fails the whole read, and the error names that file's path.
  dir_.write("manifest.json", manifest_json(landmark("a") + "," +
                                            R"({"name": "b", "template_file": "gone.png", "template_size": {"width": 5, "height": 5},
    "expected_center": {"x": 1, "y": 2}, "expected_top_left": {"x": 0, "y": 0}})"));
  auto no_template = read_chrome_manifest(dir_.path());
  ASSERT_FALSE(no_template.has_value());
  EXPECT_EQ(no_template.error(), "open template " + (dir_.path() / "gone.png").string() + ": No such file or directory");
}

TEST(ListManifests, FiltersBySizeWithinTwoPercentInPathOrder) {
  TempDir root;
  // Only source_dimensions are compared against the frame, so the resolution text may be anything
  // here.
  auto folder = [&](const std::string& name, std::uint32_t w, std::uint32_t h) {
    root.write(name + "/manifest.json",
               manifest_json("", fmt::format(R"("resolution": "any text", "source_screenshot": "s",
                   "source_dimensions": {{"width": {}, "height": {}}}, "k7_screen": "k")",
                                             w, h)));
  };
  // 2% of 1000 is 20, so widths 980 and 1020 pass while 979 and 1021 do not; a height of 510 is 2%
  // of 500.
  folder("b", 1000, 500);
  folder("C", 980, 500);
  folder("a", 1020, 510);
  folder("narrow", 979, 500);
  folder("wide", 1021, 500);
  folder("zero", 0, 500);
  root.write("broken/manifest.json", "{");
  root.write("plain-file", "x");
  std::filesystem::create_directories(root.path() / "empty");
  std::filesystem::create_symlink(root.path() / "b", root.path() / "link-to-b");

  // Kept folders come back sorted by path, so C comes before a. Broken JSON, a plain file, an
  // empty folder and a zero size are left out, while a link to b is listed as an entry of its own.
  auto listed = list_chrome_manifests(root.path(), 1000, 500);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::filesystem::path>{root.path() / "C", root.path() / "a", root.path() / "b", root.path() / "link-to-b"}));

  // A frame width of 0 counts as 1, and a manifest dimension of 0 matches no frame.
  folder("one", 1, 500);
  // With the frame width of 0 taken as 1, only the folder of width 1 lies within 2%.
  EXPECT_EQ(*list_chrome_manifests(root.path(), 0, 500), (std::vector<std::filesystem::path>{root.path() / "one"}));

  // A missing root is an error, unlike an unusable folder inside a root that exists.
  auto gone = list_chrome_manifests(root.path() / "missing", 1000, 500);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "read manifest root " + (root.path() / "missing").string() + ": No such file or directory");
}

TEST(FolderName, LastComponentAsText) {
  EXPECT_EQ(folder_name("/data/k7-chrome/1920x2064-paragon"), "1920x2064-paragon");
  // A trailing separator is ignored, so the folder before it is named.
  EXPECT_EQ(folder_name("/data/k7-chrome/1920x2064-paragon/"), "1920x2064-paragon");
  // A last component of .., the root itself, or one that is not valid UTF-8 gives no name.
  EXPECT_EQ(folder_name("/data/x/.."), std::nullopt);
  EXPECT_EQ(folder_name("/"), std::nullopt);
  EXPECT_EQ(folder_name("/data/\xff"), std::nullopt);
}

}  // namespace
}  // namespace k7::chrome
