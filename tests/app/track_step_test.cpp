/*
 * Checks how track_tick_logged picks the board pan for one tick. Without a calibrated tracker it
 * uses the landmark detection, stores the pan in the manifest's pan memory and writes no log row.
 * With a calibrated tracker it answers from the tracker and appends a row to the track log. The
 * fixture points K7_TRACK_LOG at a CSV named after the pid and deletes it around each test, so the
 * file's existence and first row can be checked directly.
 */
#include "app/track_step.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "board_track/test_images.h"
#include "board_track/track_log.h"

namespace k7::app {
namespace {

namespace fs = std::filesystem;

// A detection with one confident "board-anchor-center" 7 pixels right of where it is expected.
chrome::ChromeDetection anchor_detection() {
  chrome::ChromeLandmarkMatch m;
  m.name = "board-anchor-center";
  // The match is 107 - 100 = 7 pixels right of and 50 - 50 = 0 pixels below its expected centre.
  // The landmark test expects these as the 7 and 0 of its pan.
  m.matched_center = {107, 50};
  m.expected_center = {100, 50};
  m.confidence = 0.95f;
  m.is_confident = true;
  m.kind = chrome::LandmarkKind::board_locked;
  return {{m}, 300, 200};
}

class TrackTickLogged : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removing any leftover log first lets the landmark test prove that no file was written.
    log_ = fs::temp_directory_path() / ("k7-track-step-" + std::to_string(::getpid()) + ".csv");
    fs::remove(log_);
    ::setenv("K7_TRACK_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("K7_TRACK_LOG");
    fs::remove(log_);
  }
  fs::path log_;
};

TEST_F(TrackTickLogged, WithoutTrackerUsesTheLandmarksAndWritesNoRow) {
  AppState state;
  chrome::PreparedChromeManifest manifest;
  const TrackStep step =
      track_tick_logged(state, manifest, anchor_detection(), std::make_shared<const image::Rgba8>(300, 200));
  EXPECT_FALSE(step.tracker_mode);
  EXPECT_EQ(step.pan, (chrome::BoardPan{1, 7, 0, 1}));
  EXPECT_EQ(manifest.pan_memory.last_pan, step.pan);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(TrackTickLogged, CalibratedTrackerAnswersEvenWhenPoisoned) {
  AppState state;
  const auto frame = std::make_shared<const image::Rgba8>(
      board_track::testing::grey_frame(300, 200, board_track::testing::texture));
  {
    auto t = state.tracker.lock();
    ASSERT_TRUE(board_track::calibrate_tracker(
        *t, *frame,
        {.center_x = 150, .center_y = 100, .requested_half = 60, .anchor_x = 150, .anchor_y = 100}));
    // The tracker is set poisoned after a successful calibration. The test expects it to keep
    // answering anyway.
    t->poisoned = true;
  }
  chrome::PreparedChromeManifest manifest;
  const TrackStep step = track_tick_logged(state, manifest, anchor_detection(), frame);
  EXPECT_TRUE(step.tracker_mode);
  // The frame is the one calibrated on, so the tracker reports no offset, where the landmarks
  // would have said 7.
  EXPECT_EQ(step.pan, (chrome::BoardPan{0, 0, 0, 1}));
  EXPECT_FALSE(manifest.pan_memory.last_pan);  // the landmark path did not run
  std::ifstream in(log_);
  std::string header, row;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_EQ(header, board_track::kTrackLogHeader);
  // The row carries the 300x200 frame size followed by 1.0000.
  EXPECT_NE(row.find(",300,200,1.0000,"), std::string::npos) << row;
}

}  // namespace
}  // namespace k7::app
