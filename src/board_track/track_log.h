#pragma once
// The track log: an optional CSV file with one row per tracker tick and one line per board calibration,
// enabled by the environment variable K7_TRACK_LOG (the file's path, read at every write). The first write of
// the process replaces the file and starts it with the header; later writes append.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "board_track/board_tracker.h"
#include "board_track/geometry.h"

namespace k7::board_track {

inline constexpr const char* kTrackLogHeader =
    "tick,ms,fw,fh,pan_scale,raw_scale,ncc,anchors,lost,rebaselined,measured_pitch,expected_scaled,rejected,"
    "poisoned,pan_tx,raw_tx,pan_ty";

// What one calibration line records.
struct CalibrationRecord {
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  float pitch = 0;
  BoardSpans spans;
  float hub_x_pct = 0;
  float hub_y_pct = 0;
  bool hub_from_frame = false;
  bool hub_x_from_frame = false;
  bool hub_y_from_frame = false;
  bool is_starter = false;
};

// A number with a fixed count of decimals, "NaN", "inf" or "-inf".
std::string fixed_decimals(float value, int decimals);

// One tick row or calibration line, line feed included.
std::string format_track_row(std::uint64_t tick, std::uint64_t ms, std::uint32_t frame_width,
                             std::uint32_t frame_height, const TrackedPan& pan, const TickDiagnostics& d);
std::string format_calibration_line(std::uint64_t ms, const CalibrationRecord& c);

// Milliseconds since the Unix epoch by the wall clock (0 before it).
std::uint64_t wall_clock_ms();

// The log's process-wide state: the row counter and whether the file has been started.
class TrackLog {
 public:
  void write_row(std::uint32_t frame_width, std::uint32_t frame_height, const TrackedPan& pan,
                 const TickDiagnostics& diagnostics);
  void write_calibration(const CalibrationRecord& record);

 private:
  void write(const std::string& path, const std::string& text);

  std::atomic<std::uint64_t> next_tick_{0};
  std::mutex mutex_;
  bool started_ = false;
};

// The program's one track log.
TrackLog& process_track_log();

// Appends a calibration line to the program's track log.
void log_calibration(std::uint32_t frame_width, std::uint32_t frame_height, float pitch,
                     const BoardSpans& spans, float hub_x_pct, float hub_y_pct, bool hub_from_frame,
                     bool hub_x_from_frame, bool hub_y_from_frame, bool is_starter);

}  // namespace k7::board_track
