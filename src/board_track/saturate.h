#pragma once
// Whole numbers from floating point, saturating at the i32 range; a non-number gives 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace k7::board_track {

inline std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

inline std::int32_t floor_i32(double v) {
  return trunc_i32(std::floor(v));
}

// Halves away from zero.
inline std::int32_t round_i32(double v) {
  return trunc_i32(std::round(v));
}

}  // namespace k7::board_track
