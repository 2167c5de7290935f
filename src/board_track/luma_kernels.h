#pragma once
// The row kernels behind the Lucas–Kanade alignment and the exhaustive searches' scores, one per instruction
// set, exposed so that the tests can run each of them on the same input and compare the results bit for bit.
#include <array>
#include <cstdint>

#include "board_track/luma.h"

namespace k7::board_track::detail {

enum class RowKernel {
  portable,
  avx2,  // eight columns at a time; only where cpu::has_avx2() (util/cpu.h), and the alignment then uses it
};

// ncc_under_transform_sampled about the reference's centre (every `step`-th row and column), with the given
// kernel.
float correlation(const LumaImage& reference, const LumaImage& searched, float dx, float dy, float s,
                  std::uint32_t step, RowKernel kernel);

// Sums of one reference row's Lucas–Kanade terms: the upper triangle of H (00 01 02 11 12 22), then g.
using NormalSums = std::array<double, 9>;

// The sums of reference row y under the transform (dx, dy, s) about the reference's centre, as one
// iteration of the alignment forms them; all zero for a row that maps outside the searched image.
NormalSums row_normal_sums(const LumaImage& reference, const LumaImage& searched, std::uint32_t y, float dx,
                           float dy, float s, RowKernel kernel);

// The Gauss–Newton iterations of one pyramid level from (dx, dy, s), with the given kernel.
void align_level(const LumaImage& reference, const LumaImage& searched, float& dx, float& dy, float& s,
                 RowKernel kernel);

// The scores of score_offsets at the offsets (x0 + i, dy), i < nx, with the given kernel.
void score_offset_row(const LumaImage& reference, const LumaImage& searched, float s, float cx, float cy,
                      float dy, std::int32_t x0, std::int32_t nx, float* out, RowKernel kernel);

}  // namespace k7::board_track::detail
