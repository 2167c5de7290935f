#pragma once
// The canvas fit and the board pan (matched centre ~ scale * expected centre + translation, by least squares) and the
// per-manifest pan memory.
#include <cstdint>
#include <limits>

#include "chrome/detection.h"
#include "chrome/records.h"
#include "json/json.h"

namespace k7::chrome {

struct CanvasFit {
  std::uint64_t anchor_count = 0;  // confident fixed landmarks used
  float translate_x = 0;
  float translate_y = 0;
  float scale = 1;
  float residual_px = std::numeric_limits<float>::infinity();  // mean distance; +infinity when none was used
};

// From the confident fixed landmarks, in detection order.
CanvasFit fit_canvas_transform(const ChromeDetection& detection);

// From the confident board-locked landmarks: one is enough only when it is "board-anchor-center" with confidence at
// least 0.88; two or more must give a scale in [0.45, 2.25] and no residual above 60 pixels. Otherwise {0, 0, 0, 1}.
BoardPan fit_board_pan(const ChromeDetection& detection);

// Remembers the confident board-locked centres and the pan when it is valid; otherwise forgets the centres and
// answers the last valid pan's translation and scale with anchor_count 0 (or the given pan when there is none).
BoardPan update_board_pan_memory(BoardPanMemory& memory, const ChromeDetection& detection, const BoardPan& pan);

// Writes the member `canvas` of a reply (a non-finite translation or residual as 0, a non-finite scale as 1).
void write_canvas_fit_entry(json::Writer& w, const CanvasFit& fit);

// The members shared by the canvas and board-pan entries, inside an open object: `translate_x`, `translate_y`
// (a non-finite value as 0), `scale` (a non-finite value as 1) and `anchor_count`.
void write_transform_members(json::Writer& w, float translate_x, float translate_y, float scale,
                             std::uint64_t anchor_count);

inline constexpr float kLoneAnchorConfidence = 0.88f;
inline constexpr double kMinPanScale = 0.45, kMaxPanScale = 2.25, kMaxPanResidual = 60;

}  // namespace k7::chrome
