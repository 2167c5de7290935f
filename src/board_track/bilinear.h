#pragma once
// Bilinear sampling of grey images, as the correlation and the alignment take their samples (internal to the
// patch matching).
#include <algorithm>
#include <cstdint>

namespace k7::board_track::detail {

// A coordinate split into its two neighbour indices (the second clamped to the last one) and the fraction
// between them.
struct Tap {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float f = 0;
};

inline Tap make_tap(float v, std::uint32_t n) {
  const auto i0 = std::uint32_t(v);  // v >= 0 here, so this is the floor
  return {i0, std::min(i0 + 1, n - 1), v - float(i0)};
}

// The vertical step of a bilinear sample: the value at fraction fy between two rows. A sample is this on both
// neighbour columns, then the horizontal step between them.
inline float lerp_rows(const float* r0, const float* r1, std::uint32_t i, float fy) {
  return r0[i] + (r1[i] - r0[i]) * fy;
}

inline float lerp_columns(float a, float b, float fx) {
  return a + (b - a) * fx;
}

// A sample from a row already interpolated vertically: the same value as both steps on the two source rows.
inline float sample_row(const float* row, const Tap& tx) {
  return lerp_columns(row[tx.i0], row[tx.i1], tx.f);
}

}  // namespace k7::board_track::detail
