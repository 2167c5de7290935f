/*
 * Tests how a calibrated BoardTracker's reference is saved. tracker_dir names the board-tracker
 * folder, and reference_to_gray rounds the float luma patch to 8-bit grey. write_tracker_reference
 * writes board-ref.png and board-ref.json into that folder after calibrate_tracker. A second write
 * replaces both files, and links planted under those names are replaced without touching what they
 * point to. An uncalibrated tracker writes nothing yet succeeds, and a folder that cannot be
 * created fails with an error naming it.
 */
#include "board_track/tracker_reference.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "board_track/test_images.h"
#include "image/codec.h"

namespace k7::board_track {
namespace {

namespace fs = std::filesystem;

class TrackerReference : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process gets one folder, cleared first so that no files from an earlier run with the
    // same id remain.
    root_ = fs::temp_directory_path() / ("k7-tracker-ref-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrackerDir, JoinsBoardTracker) {
  EXPECT_EQ(tracker_dir("/a/learned-anchors"), fs::path("/a/learned-anchors/board-tracker"));
}

TEST(ReferenceToGray, RoundsHalvesAwayAndClamps) {
  LumaPatch p{LumaImage(5, 1), 2.5f, 0.5f};
  // 254.5 rounds up to 255, 127.49 down to 127 and 0.5 up to 1, while −3.2 and 300 clamp to 0 and
  // 255.
  p.image.pixels = {254.5f, -3.2f, 300.0f, 127.49f, 0.5f};
  const auto g = reference_to_gray(p);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (std::vector<std::uint8_t>{255, 0, 255, 127, 1}));
  // With four values for a 5 × 1 image, the size check fails with an error instead of giving a
  // short image.
  p.image.pixels.pop_back();
  EXPECT_EQ(reference_to_gray(p).error(), "tracker reference buffer size mismatch");
}

TEST_F(TrackerReference, WritesPatchAndMetaAfterCalibration) {
  BoardTracker t;
  ASSERT_TRUE(calibrate_tracker(t, testing::grey_frame(300, 200, testing::texture),
                                {.center_x = 150,
                                 .center_y = 100,
                                 .requested_half = 60,
                                 .anchor_x = 151.5f,
                                 .anchor_y = 99.25f,
                                 .pitch = 28.5f}));
  const fs::path folder = tracker_dir(root_ / "learned-anchors");
  ASSERT_TRUE(write_tracker_reference(t, folder));
  // Right after calibration, the JSON holds the calibration centre and anchor, cum_a 1, cum_bx and
  // cum_by 0, the pitch, the frame width 300 and the half-size 60. The patch is 2 × 60 = 120 on
  // each side because the window fits the frame.
  EXPECT_EQ(
      read_text(folder / "board-ref.json"),
      "{\n  \"center_x\": 150.0,\n  \"center_y\": 100.0,\n  \"cum_a\": 1.0,\n  \"cum_bx\": 0.0,\n"
      "  \"cum_by\": 0.0,\n  \"anchor_x\": 151.5,\n  \"anchor_y\": 99.25,\n  \"expected_pitch\": 28.5,\n"
      "  \"calib_fw\": 300,\n  \"half\": 60,\n  \"width\": 120,\n  \"height\": 120\n}");
  const auto png = image::decode_image_file(folder / "board-ref.png");
  ASSERT_TRUE(png);
  const auto* grey = std::get_if<image::Gray8>(&*png);
  ASSERT_NE(grey, nullptr);
  // The PNG decodes as 8-bit grey equal to the converted patch, so it stores exactly
  // reference_to_gray's bytes.
  EXPECT_EQ(*grey, *reference_to_gray(t.reference->patch));

  // A second write replaces both files.
  ASSERT_TRUE(calibrate_tracker(
      t, testing::grey_frame(300, 200, testing::texture, 9, 0),
      {.center_x = 100, .center_y = 90, .requested_half = 40, .anchor_x = 1, .anchor_y = 2}));
  ASSERT_TRUE(write_tracker_reference(t, folder));
  // A requested half of 40 is stored as 48, with a 96 × 96 patch: the meta records the half the
  // tracker used.
  EXPECT_NE(read_text(folder / "board-ref.json").find("\"half\": 48,\n  \"width\": 96,\n  \"height\": 96\n}"),
            std::string::npos);
  const auto second = image::decode_image_file(folder / "board-ref.png");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<image::Gray8>(*second), *reference_to_gray(t.reference->patch));
}

// Links planted under both names are replaced, and what they name is left as it was.
TEST_F(TrackerReference, APlantedLinkIsReplacedNotWrittenThrough) {
  BoardTracker t;
  ASSERT_TRUE(calibrate_tracker(t, testing::grey_frame(100, 100, testing::texture),
                                {.center_x = 50, .center_y = 50, .requested_half = 20, .anchor_x = 50, .anchor_y = 50}));
  const fs::path folder = tracker_dir(root_ / "learned-anchors");
  fs::create_directories(folder);
  for (const char* name : {"board-ref.png", "board-ref.json"}) {
    std::ofstream(root_ / (std::string(name) + ".victim")) << "keep";
    // Each name becomes a link to a file outside the folder that holds "keep".
    fs::create_symlink(root_ / (std::string(name) + ".victim"), folder / name);
  }
  ASSERT_TRUE(write_tracker_reference(t, folder));
  for (const char* name : {"board-ref.png", "board-ref.json"}) {
    EXPECT_FALSE(fs::is_symlink(folder / name)) << name;
    // The targets still hold "keep", so the write replaced the links instead of following them.
    EXPECT_EQ(read_text(root_ / (std::string(name) + ".victim")), "keep") << name;
  }
  EXPECT_TRUE(image::decode_image_file(folder / "board-ref.png"));
  // The new JSON parses back into TrackerReferenceMeta with the tracker's half.
  const auto meta = json::parse<TrackerReferenceMeta>(read_text(folder / "board-ref.json"));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->half, t.calibration.half);
}

TEST_F(TrackerReference, NothingForAnUncalibratedTracker) {
  // A tracker that was never calibrated has no reference. The write reports success yet creates
  // neither root_ nor the folder.
  ASSERT_TRUE(write_tracker_reference(BoardTracker{}, root_ / "x"));
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(TrackerReference, FolderThatCannotBeCreated) {
  fs::create_directories(root_);
  // A regular file named learned-anchors makes the folder path impossible to create.
  std::ofstream(root_ / "learned-anchors") << "a file in the way";
  BoardTracker t;
  ASSERT_TRUE(calibrate_tracker(
      t, testing::grey_frame(100, 100, testing::texture),
      {.center_x = 50, .center_y = 50, .requested_half = 48, .anchor_x = 50, .anchor_y = 50}));
  const fs::path folder = tracker_dir(root_ / "learned-anchors");
  const Status s = write_tracker_reference(t, folder);
  ASSERT_FALSE(s);
  // The error must start with the folder path and a colon; the text after it is not checked.
  EXPECT_EQ(s.error().rfind("create tracker dir " + folder.string() + ": ", 0), 0u) << s.error();
  // A failed folder creation leaves no image behind.
  EXPECT_FALSE(fs::exists(folder / "board-ref.png"));
}

}  // namespace
}  // namespace k7::board_track
