/*
 * Tests the track log. format_track_row renders one CSV row per tick, and format_calibration_line
 * one CALIBRATE line, using fixed decimals, −1 placeholders, and inf or NaN spelled out. TrackLog
 * writes these to the path that K7_TRACK_LOG names at the moment of each write. A log's first
 * write replaces its file and heads it with kTrackLogHeader, and later rows append, even to
 * another path, which gets no header. The tick counter advances whenever a path is set, even if
 * the open fails, but not while the variable is unset or empty.
 */
#include "board_track/track_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

namespace k7::board_track {
namespace {

namespace fs = std::filesystem;

// Binary mode splits only on '\n'. A missing file yields no lines.
std::vector<std::string> lines_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A TrackLog stands in for a fresh process; each test points K7_TRACK_LOG at its own folder.
class TrackLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process id and the test name keeps concurrent runs and the two tests out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("k7-track-log-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("K7_TRACK_LOG");
    fs::remove_all(dir_);
  }
  static void set_log(const std::string& value) { ::setenv("K7_TRACK_LOG", value.c_str(), 1); }
  fs::path dir_;
};

const TrackedPan kPan{TrackStatus::locked, 12.25f, -3.04f, 1.0f};
// 12.25 and 41.25 are exact in binary and print as 12.2 and 41.2, which fixes how ties round at
// one decimal. 0.9876 prints as 0.988 at three decimals.
const TickDiagnostics kDiag{0.9876f, 1.02f, 1.0f, 12.3f, 12.25f, 0, 41.25f, 40.0f, TrackStatus::locked,
                            true,    false, false};

TEST(TrackLogFormat, Rows) {
  // Status is written as a number: locked 2, holding 1 and lost 0, as the three rows show.
  EXPECT_EQ(format_track_row(0, 1700000000123, 1920, 2064, kPan, kDiag),
            "0,1700000000123,1920,2064,1.0000,1.0200,0.988,2,0,true,41.2,40.0,false,false,12.2,12.3,-3.0\n");
  // A clipped tick: no score, no pitch.
  const TickDiagnostics clipped{-1, 1.1f, 1.1f, 3, 3, 4, -1, -1, TrackStatus::holding, false, true, false};
  EXPECT_EQ(format_track_row(7, 0, 100, 100, {TrackStatus::holding, 3, 4, 1.1f}, clipped),
            "7,0,100,100,1.1000,1.1000,-1.000,1,4,false,-1.0,-1.0,true,false,3.0,3.0,4.0\n");
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const TickDiagnostics odd{nan, inf, -inf, nan, 0, 0, -1, -1, TrackStatus::lost, false, true, true};
  // Non-finite fields print as inf, −inf or NaN. A pan scale of 1 still prints as 1.0000.
  EXPECT_EQ(format_track_row(1, 2, 3, 4, {TrackStatus::lost, -inf, nan, 1}, odd),
            "1,2,3,4,1.0000,inf,NaN,0,0,false,-1.0,-1.0,true,true,-inf,NaN,NaN\n");
}

TEST(TrackLogFormat, CalibrationLines) {
  // Pitch and hub percentages print with one decimal, so 56.04 → 56.0 and 53.97 → 54.0. Frame
  // extents print as whole pixels, so 500.9 → 500. An absent extent prints as (-1,-1) with span
  // NaN.
  CalibrationRecord c{1920, 2064,  56.04f, {true, 500.9f, 1678.2f, false, 0, 0}, 60.94f, 53.97f, false,
                      true, false, true};
  EXPECT_EQ(
      format_calibration_line(42, c),
      "CALIBRATE,ms=42,fw=1920,fh=2064,pitch=56.0,is_starter=true,hub_from_frame=false,hub_x_from_frame=true,"
      "hub_y_from_frame=false,hub_x_pct=60.9,hub_y_pct=54.0,frame_x=(500,1678),span_x_cells=21.0,"
      "frame_y=(-1,-1),span_y_cells=NaN\n");
  // No x extent, a y extent starting left of zero (truncated toward zero), no hub percentages.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  c.spans = {false, 10, 20, true, -3.7f, 1172.9f};
  c.hub_x_pct = c.hub_y_pct = nan;
  const std::string line = format_calibration_line(1, c);
  EXPECT_NE(line.find(",hub_x_pct=NaN,hub_y_pct=NaN,frame_x=(-1,-1),span_x_cells=NaN,frame_y=(-3,1172),"
                      "span_y_cells=21.0\n"),
            std::string::npos)
      << line;
}

TEST_F(TrackLogFile, UnsetOrEmptyWritesNothing) {
  TrackLog log;
  const fs::path file = dir_ / "track.csv";
  ::unsetenv("K7_TRACK_LOG");
  log.write_row(10, 10, kPan, kDiag);
  set_log("");
  log.write_row(10, 10, kPan, kDiag);
  set_log(std::string("\xff\xfe", 2));
  log.write_calibration({});
  EXPECT_TRUE(fs::is_empty(dir_));
  // The counter did not advance: the first row written is tick 0.
  set_log(file.string());
  log.write_row(10, 10, kPan, kDiag);
  const auto lines = lines_of(file);
  // There are two lines: the header from this first write, then the row.
  ASSERT_EQ(lines.size(), 2u);
  // rfind at position 0 tests for a prefix, so the row must begin with tick 0.
  EXPECT_EQ(lines[1].rfind("0,", 0), 0u);
}

TEST_F(TrackLogFile, FirstWriteReplacesTheFileThenRowsAppend) {
  const fs::path file = dir_ / "track.csv";
  // This stale line must be gone afterwards, which shows that the first write truncates.
  std::ofstream(file) << "old content\n";
  set_log(file.string());
  TrackLog log;
  // The calibration line does not take a tick number: the rows after it still start at 0.
  log.write_calibration({1920, 2064, 56, {}, 50, 50, false, false, false, false});
  log.write_row(1920, 2064, kPan, kDiag);
  log.write_row(1920, 2064, kPan, kDiag);
  const auto all = lines_of(file);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], kTrackLogHeader);
  EXPECT_EQ(all[1].rfind("CALIBRATE,ms=", 0), 0u);
  EXPECT_EQ(all[2].rfind("0,", 0), 0u);
  EXPECT_EQ(all[3].rfind("1,", 0), 0u);

  // A second path: appended to without a header; a failed open still counts the row.
  const fs::path other = dir_ / "other.csv";
  set_log((dir_ / "missing" / "x.csv").string());
  // The open fails because the folder does not exist, yet this row still takes tick 2, so the next
  // row is 3.
  log.write_row(1, 1, kPan, kDiag);
  set_log(other.string());
  log.write_row(1, 1, kPan, kDiag);
  ASSERT_EQ(lines_of(other).size(), 1u);
  EXPECT_EQ(lines_of(other)[0].rfind("3,", 0), 0u);

  // Another process (a fresh log) starts the file anew.
  set_log(file.string());
  // A new TrackLog has its own first write, so the same path is truncated and headed again, and
  // its counter starts at 0.
  TrackLog next;
  next.write_row(1, 1, kPan, kDiag);
  const auto fresh = lines_of(file);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0], kTrackLogHeader);
  EXPECT_EQ(fresh[1].rfind("0,", 0), 0u);
}

}  // namespace
}  // namespace k7::board_track
