/*
 * Tests the loading of learned anchors. safe_folder_name maps a manifest folder name to a folder
 * under the learned-anchors root, load_learned_anchor_index reads index.json together with the PNG
 * each record names, and load_learned_anchors installs the resulting map into a
 * PreparedChromeManifest. A record whose image is missing, unusable or not a regular file is
 * skipped, while one malformed record empties the whole index. Installing anchors clears the
 * remembered board centres but keeps the last pan.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "chrome/learned_anchors.h"
#include "image/codec.h"
#include "paragon/temp_dir.h"

namespace k7::chrome {
namespace {

using test::TempDir;

// Spaces and brackets become underscores, each run of bytes forming one multi-byte character
// becomes a single underscore, and an empty name becomes default.
TEST(LearnedAnchors, SafeFolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"1920x2064-paragon", "1920x2064-paragon"},
      {"my manifest (two)", "my_manifest__two_"},
      {"caf\xC3\xA9", "caf_"},
      {"\xE6\x97\xA5\xF0\x9F\x98\x80", "__"},
      {"", "default"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safe_folder_name(in), out) << in;
  // A byte sequence that is not valid UTF-8 gives no folder name at all.
  EXPECT_EQ(safe_folder_name("bad\xff"), std::nullopt);
}

// An ASSERT inside a void helper returns only from the helper, so the calling test goes on after a
// failed write.
void write_gray_png(const std::filesystem::path& p, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  image::Gray8 g(w, h);
  std::fill(g.pixels.begin(), g.pixels.end(), v);
  ASSERT_TRUE(image::write_png_file(p, g).has_value());
}

TEST(LearnedAnchors, IndexKeepsUsableRecordsAndLaterNamesWin) {
  TempDir dir;
  write_gray_png(dir.path() / "wide.png", 40, 30, 9);
  write_gray_png(dir.path() / "thin.png", 7, 20, 9);
  write_gray_png(dir.path() / "small.png", 8, 8, 9);
  write_gray_png(dir.path() / "first.png", 10, 10, 1);
  image::Rgb8 colour(9, 9);
  // In RGB every third byte is a red channel, so only red is set and green and blue stay zero.
  for (std::size_t i = 0; i < colour.pixels.size(); i += 3) colour.pixels[i] = 200;  // pure red
  ASSERT_TRUE(image::write_png_file(dir.path() / "red.png", colour).has_value());
  // The index starts with extra leading bytes and mixes object records with a positional array
  // record. wide declares 64 x 64, but its file is 40 x 30; thin's 7-pixel width is dropped while
  // small's 8 x 8 is kept.
  dir.write("index.json", "\xEF\xBB\xBF" R"({"anchors": [
      {"name": "wide", "width": 64, "height": 64, "reference_center": [100, 200]},
      {"name": "thin", "width": 7, "height": 20, "reference_center": [1, 1]},
      {"name": "small", "width": 8, "height": 8, "reference_center": [-5, 3]},
      {"name": "missing", "width": 8, "height": 8, "reference_center": [0, 0]},
      ["red", 9, 9, [7, 7]],
      {"name": "first", "width": 1, "height": 1, "reference_center": [1, 1]}]})");
  LearnedAnchorMap a = load_learned_anchor_index(dir.path());
  // thin and missing are skipped without discarding the records around them.
  ASSERT_EQ(a.size(), 4u);  // wide, small, red, first
  EXPECT_EQ(a.at("wide").width, 40u);
  EXPECT_EQ(a.at("wide").height, 30u);
  EXPECT_EQ(a.at("wide").templ.width, 40u);
  EXPECT_EQ(a.at("wide").reference_center, (Point{100, 200}));
  EXPECT_EQ(a.at("small").reference_center, (Point{-5, 3}));
  EXPECT_EQ(a.at("red").templ.pixels[0], 43);  // 0.2126 * 200, converted to grey
  EXPECT_FALSE(a.contains("thin"));
  EXPECT_FALSE(a.contains("missing"));

  // first declares 1 x 1, but the size comes from its 10 x 10 PNG.
  EXPECT_EQ(a.at("first").width, 10u);

  // With a duplicate name the later record replaces the earlier one, so (3, 3) wins.
  dir.write("index.json", R"({"anchors": [{"name": "small", "width": 1, "height": 1, "reference_center": [2, 2]},
      {"name": "small", "width": 1, "height": 1, "reference_center": [3, 3]}]})");
  LearnedAnchorMap b = load_learned_anchor_index(dir.path());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b.at("small").reference_center, (Point{3, 3}));
}

TEST(LearnedAnchors, OneBadRecordDiscardsTheWholeIndex) {
  TempDir dir;
  write_gray_png(dir.path() / "a.png", 8, 8, 1);
  // Each index has one defect: a missing width, a three-number centre, a negative height, text
  // after the JSON, or a top-level array. Any one of them leaves the map empty even though a.png
  // itself is usable.
  for (const char* index : {R"({"anchors": [{"name": "a", "height": 8, "reference_center": [1, 1]}]})",
                            R"({"anchors": [{"name": "a", "width": 8, "height": 8, "reference_center": [1, 1, 1]}]})",
                            R"({"anchors": [{"name": "a", "width": 8, "height": -8, "reference_center": [1, 1]}]})",
                            R"({"anchors": [{"name": "a", "width": 8, "height": 8, "reference_center": [1, 1]}]} x)",
                            R"([])"}) {
    dir.write("index.json", index);
    EXPECT_TRUE(load_learned_anchor_index(dir.path()).empty()) << index;
  }
  // A missing index gives an empty map rather than an error.
  std::filesystem::remove(dir.path() / "index.json");
  EXPECT_TRUE(load_learned_anchor_index(dir.path()).empty());
}

// An index or an anchor image that is no regular file (a link to /dev/zero, a FIFO) is passed over at once.
TEST(LearnedAnchors, WhatIsNoRegularFileIsPassedOverAtOnce) {
  TempDir dir;
  write_gray_png(dir.path() / "kept.png", 8, 8, 1);
  std::filesystem::create_symlink("/dev/zero", dir.path() / "zero.png");
  // mkfifo returns 0 on success; a FIFO with no writer would block a reader, so it is passed over
  // by its type rather than opened.
  ASSERT_EQ(mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
  dir.write("index.json",
            R"({"anchors": [{"name": "zero", "width": 8, "height": 8, "reference_center": [1, 1]},
      {"name": "fifo", "width": 8, "height": 8, "reference_center": [1, 1]},
      {"name": "kept", "width": 8, "height": 8, "reference_center": [1, 1]}]})");
  LearnedAnchorMap anchors = load_learned_anchor_index(dir.path());
  EXPECT_EQ(anchors.size(), 1u);
  EXPECT_TRUE(anchors.contains("kept"));
  std::filesystem::remove(dir.path() / "index.json");
  // The index itself as a link to /dev/zero gives an empty map.
  std::filesystem::create_symlink("/dev/zero", dir.path() / "index.json");
  EXPECT_TRUE(load_learned_anchor_index(dir.path()).empty());
}

TEST(LearnedAnchors, InstallingForgetsRememberedCentresButNotTheLastPan) {
  TempDir learned;
  PreparedChromeManifest m;
  m.pan_memory.remembered_centers["board-anchor-center"] = {10, 20};
  m.pan_memory.last_pan = BoardPan{2, 5, 6, 1.5f};
  // Only the last component of this path is made safe, which gives my_manifest__two_ as the folder
  // looked up under the learned root.
  const std::filesystem::path folder = "/somewhere/my manifest (two)";

  // No learned-anchors folder, or nothing usable in it: the manifest is left as it was.
  load_learned_anchors(std::nullopt, folder, m);
  // The learned root has no folder for this manifest yet.
  load_learned_anchors(learned.path(), folder, m);
  learned.write("my_manifest__two_/index.json", R"({"anchors": []})");
  // An index with no anchors installs nothing, so the remembered centre survives.
  load_learned_anchors(learned.path(), folder, m);
  EXPECT_EQ(m.pan_memory.remembered_centers.size(), 1u);
  EXPECT_TRUE(m.learned_anchors.empty());

  write_gray_png(learned.path() / "my_manifest__two_/board-anchor-center.png", 16, 16, 50);
  learned.write("my_manifest__two_/index.json",
                R"({"anchors": [{"name": "board-anchor-center", "width": 16, "height": 16, "reference_center": [7, 8]}]})");
  // One usable anchor is now installed, which clears the remembered centres while last_pan stays
  // as it was.
  load_learned_anchors(learned.path(), folder, m);
  ASSERT_EQ(m.learned_anchors.size(), 1u);
  EXPECT_EQ(m.learned_anchors.at("board-anchor-center").reference_center, (Point{7, 8}));
  EXPECT_TRUE(m.pan_memory.remembered_centers.empty());
  EXPECT_EQ(m.pan_memory.last_pan, (BoardPan{2, 5, 6, 1.5f}));
}

}  // namespace
}  // namespace k7::chrome
