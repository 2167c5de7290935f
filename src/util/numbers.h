#pragma once
// Whole numbers from floating point that saturate at the target type's range; a non-number gives 0.
#include <cmath>
#include <cstdint>
#include <limits>

namespace k7::numbers {

// Toward zero, saturating at the i32 range.
inline std::int32_t trunc_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

inline std::int32_t floor_i32(double v) { return trunc_i32(std::floor(v)); }

// Halves away from zero.
inline std::int32_t round_i32(double v) { return trunc_i32(std::round(v)); }

// Toward zero, saturating at 0 and the u32 maximum.
inline std::uint32_t trunc_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(v);
}

// Toward zero, saturating at 0 and the u64 maximum.
inline std::uint64_t trunc_u64(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(v);
}

}  // namespace k7::numbers
