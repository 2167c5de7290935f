#pragma once
// The kernels of the patch matching that have vector variants, one table of them per build (internal to the
// patch matching). CMake compiles `luma_kernels_x86.cpp` for x86-64 processors (SSE2 always, AVX2 where the
// processor runs it) and `luma_kernels_portable.cpp` elsewhere. Every kernel gives the values of its
// portable counterpart bit for bit.
#include <cstddef>
#include <cstdint>

#include "board_track/alignment_rows.h"
#include "board_track/correlation_rows.h"
#include "board_track/offset_rows.h"

namespace k7::board_track::detail {

// The grey value of one RGBA pixel, as every kernel computes it.
inline float luma_of(const std::uint8_t* p) {
  return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
}

// Grey values of n RGBA pixels.
using LumaRow = void (*)(const std::uint8_t* rgba, float* grey, std::size_t n);
// The halving's row sums away from the row's ends: sums[x] = row[2x - 1] + 2 row[2x] + row[2x + 1] for x in
// [from, to).
using HalvingRowSums = void (*)(const float* row, float* sums, std::uint32_t from, std::uint32_t to);

struct LumaKernelTable {
  LumaRow luma_row;
  HalvingRowSums halving_row_sums;
  const CorrelateKernels* correlate;
  RowAccumulation accumulate_row;
  BlockKernel offset_block;
};

// The fastest kernels of this build that this processor runs (each the portable one where there is none).
const LumaKernelTable& fastest_kernels();

// The portable kernels, which every build has (the others are in correlation_rows.h, alignment_rows.h and
// offset_rows.h).
void luma_row_portable(const std::uint8_t* rgba, float* grey, std::size_t n);
void halving_row_sums_portable(const float* row, float* sums, std::uint32_t from, std::uint32_t to);

}  // namespace k7::board_track::detail
