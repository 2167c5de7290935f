/*
 * Formats and writes the track log. Pure formatters build each tick row and calibration line as a
 * string, and TrackLog::write appends it under a mutex. The path is read from the environment on
 * every call, so logging can be switched while the program runs, and the tick number advances only
 * when a path is set. process_track_log gives the one instance that every caller shares.
 */
#include "board_track/track_log.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "util/numbers.h"
#include "util/text.h"

namespace k7::board_track {

using numbers::floor_i32;
using numbers::round_i32;
using numbers::trunc_i32;

namespace {

// The log's path: K7_TRACK_LOG when set, not empty and valid UTF-8.
std::optional<std::string> track_log_path() {
  const char* value = std::getenv("K7_TRACK_LOG");
  // An unset, empty or invalid UTF-8 value turns logging off for this call.
  if (value == nullptr || *value == '\0' || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

const char* flag(bool b) {
  return b ? "true" : "false";
}

struct Extent {
  std::int32_t start = -1, end = -1;
  // Defaults for a span that was not found: -1 bounds and NaN cells, which fixed_decimals prints
  // as "NaN".
  float cells = std::numeric_limits<float>::quiet_NaN();
};

Extent extent(bool found, float start, float end, float pitch) {
  if (!found) return {};
  // Cells are the span in pitches: a start of 100, an end of 400 and a pitch of 30 give 10. A
  // pitch of 0 gives inf or NaN, which fixed_decimals spells out.
  return {trunc_i32(start), trunc_i32(end), (end - start) / pitch};
}

}  // namespace

std::string fixed_decimals(float value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The count of decimals is a nested argument: 1.23456 with 3 gives "1.235".
  return fmt::format("{:.{}f}", double(value), decimals);
}

std::string format_track_row(std::uint64_t tick, std::uint64_t ms, std::uint32_t frame_width,
                             std::uint32_t frame_height, const TrackedPan& pan, const TickDiagnostics& d) {
  // Seventeen columns in the header's order; the status is written as its number.
  return fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", tick, ms, frame_width,
                     frame_height, fixed_decimals(pan.scale, 4), fixed_decimals(d.raw_scale, 4),
                     fixed_decimals(d.ncc, 3), unsigned(pan.status), d.lost, flag(d.rebaselined),
                     fixed_decimals(d.measured_pitch, 1), fixed_decimals(d.expected_scaled, 1),
                     flag(d.rejected), flag(d.poisoned), fixed_decimals(pan.translate_x, 1),
                     fixed_decimals(d.raw_tx, 1), fixed_decimals(pan.translate_y, 1));
}

std::string format_calibration_line(std::uint64_t ms, const CalibrationRecord& c) {
  const Extent x = extent(c.spans.x_found, c.spans.x_start, c.spans.x_end, c.pitch);
  const Extent y = extent(c.spans.y_found, c.spans.y_start, c.spans.y_end, c.pitch);
  return fmt::format(
      "CALIBRATE,ms={},fw={},fh={},pitch={},is_starter={},hub_from_frame={},hub_x_from_frame={},"
      "hub_y_from_frame={},hub_x_pct={},hub_y_pct={},frame_x=({},{}),span_x_cells={},frame_y=({},{}),"
      "span_y_cells={}\n",
      ms, c.frame_width, c.frame_height, fixed_decimals(c.pitch, 1), flag(c.is_starter),
      flag(c.hub_from_frame), flag(c.hub_x_from_frame), flag(c.hub_y_from_frame),
      fixed_decimals(c.hub_x_pct, 1), fixed_decimals(c.hub_y_pct, 1), x.start, x.end,
      fixed_decimals(x.cells, 1), y.start, y.end, fixed_decimals(y.cells, 1));
}

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which is reported as 0.
  return ms > 0 ? std::uint64_t(ms) : 0;
}

void TrackLog::write_row(std::uint32_t frame_width, std::uint32_t frame_height, const TrackedPan& pan,
                         const TickDiagnostics& diagnostics) {
  const std::optional<std::string> path = track_log_path();
  if (!path) return;
  // The atomic gives concurrent rows distinct numbers, but rows are numbered before the lock, so
  // they may reach the file out of order.
  const std::uint64_t tick = next_tick_.fetch_add(1);
  write(*path, format_track_row(tick, wall_clock_ms(), frame_width, frame_height, pan, diagnostics));
}

void TrackLog::write_calibration(const CalibrationRecord& record) {
  const std::optional<std::string> path = track_log_path();
  if (!path) return;
  write(*path, format_calibration_line(wall_clock_ms(), record));
}

void TrackLog::write(const std::string& path, const std::string& text) {
  // Opened and closed for every write, so the log can be read, moved or deleted while the program runs.
  const std::lock_guard lock(mutex_);
  // Read under the lock, so only one write can truncate the file.
  const bool first = !started_;
  // The path is built from UTF-8 code units, matching the check made when it was read.
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())),
                    std::ios::binary | (first ? std::ios::trunc : std::ios::app));
  // When the file cannot be opened, started_ stays false, so the next write truncates the file and
  // writes the header again.
  if (!out) return;
  started_ = true;
  if (first) out << kTrackLogHeader << '\n';
  out << text;
}

TrackLog& process_track_log() {
  // A function-local static, initialised once on first use even when several threads call it.
  static TrackLog log;
  return log;
}

void log_calibration(std::uint32_t frame_width, std::uint32_t frame_height, float pitch,
                     const BoardSpans& spans, float hub_x_pct, float hub_y_pct, bool hub_from_frame,
                     bool hub_x_from_frame, bool hub_y_from_frame, bool is_starter) {
  process_track_log().write_calibration({frame_width, frame_height, pitch, spans, hub_x_pct, hub_y_pct,
                                         hub_from_frame, hub_x_from_frame, hub_y_from_frame, is_starter});
}

}  // namespace k7::board_track
