#pragma once
// The block kernels of the exhaustive searches' scores (internal to the patch matching): eight neighbouring
// offsets scored together, one to a vector lane, from the reference's sampled columns and the searched
// image's rows interpolated once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace k7::board_track::detail {

inline constexpr std::int32_t kLanes = 8;  // offsets scored together

// A sampled reference column: where it falls in the searched image at offset 0 (u0, its whole part and
// fraction), and the offsets at which it lies inside the searched image ([lo, hi]).
struct Column {
  std::uint32_t x = 0;
  std::int32_t whole = 0;
  float fraction = 0;
  std::int32_t lo = 0, hi = 0;
};

// A sampled reference row that maps into the searched image at this vertical offset: its reference values
// (less kShift, one per sampled column) and the searched image interpolated at its position (less kShift),
// with `pad` zeros on either side.
struct Row {
  const float* a = nullptr;
  const float* b = nullptr;           // b[0] is the searched image's column 0
  const double* prefix_a = nullptr;   // prefix_a[k]: the sum of a[0 .. k - 1]
  const double* prefix_aa = nullptr;  // of a[i]²
};

// Which columns a block of eight offsets [d, d + 7] samples: those in [any_first, any_last) lie inside for
// some of the eight, those in [all_first, all_last) for all of them.
struct BlockColumns {
  std::size_t any_first = 0, all_first = 0, all_last = 0, any_last = 0;
};

BlockColumns block_columns(const std::vector<Column>& cols, std::int32_t d);

// The sums of one lane (one offset), as every kernel forms them.
struct LaneSums {
  double n = 0, a = 0, aa = 0, b = 0, bb = 0, ab = 0;
};

// The sums of the eight offsets d … d + 7 over every row.
using BlockKernel = void (*)(const std::vector<Column>&, const std::vector<Row>&, std::int32_t,
                             std::array<LaneSums, kLanes>&);

// The portable block kernel: per block and row, the float sums of b, b², ab over the row's columns that lie
// inside (ascending), and of a, a², 1 over the columns inside for only some lanes; at the row's end each is
// added to the lane's double, then the sums over the columns inside for every lane (from the prefix sums).
// Every kernel forms the same sums in the same order.
void block_portable(const std::vector<Column>& cols, const std::vector<Row>& rows, std::int32_t d,
                    std::array<LaneSums, kLanes>& out);

}  // namespace k7::board_track::detail
