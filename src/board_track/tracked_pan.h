#pragma once
// What a tick of the board tracker answers: the board's pan about the calibration anchor and the tracker's
// status, the front end's lock indicator.
#include <cstdint>

#include "chrome/records.h"

namespace k7::board_track {

// The numbers are those the detection reply carries in its board pan's `anchor_count`.
enum class TrackStatus : std::uint8_t {
  lost = 0,     // no reference, given up, or not locked for too long: nothing to draw
  holding = 1,  // the last pan is held while the board is not locked, for a while
  locked = 2,   // the tick's match locks the board
};

// A calibration-frame point p now lies at anchor + scale·(p − anchor) + translation.
struct TrackedPan {
  TrackStatus status = TrackStatus::lost;
  float translate_x = 0;
  float translate_y = 0;
  float scale = 1;
  bool operator==(const TrackedPan&) const = default;
};

// The pan as the detection reply carries it: the status as the number in `anchor_count`.
inline chrome::BoardPan to_board_pan(const TrackedPan& pan) {
  return {std::uint64_t(pan.status), pan.translate_x, pan.translate_y, pan.scale};
}

}  // namespace k7::board_track
