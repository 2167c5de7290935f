#pragma once
// The row kernels of the Lucas–Kanade alignment (internal to the patch matching): the taps of the reference's
// columns, the rows they sample and the sums one reference row adds to the normal equations, as the portable
// and the vector kernels form them.
#include <array>
#include <cstdint>
#include <vector>

#include "board_track/bilinear.h"
#include "board_track/luma.h"
#include "board_track/luma_kernels.h"

namespace k7::board_track::detail {

// The Lucas–Kanade taps of one reference column: the mapped position u and its neighbours u - 1 and u + 1.
struct ColumnTaps {
  std::uint32_t x = 0;
  float rx = 0;  // x - cx
  Tap mid, left, right;
};

// The taps of the reference columns that map inside the searched image at (dx, s) with room for the
// gradient's neighbours.
void lk_columns(std::uint32_t ref_width, std::uint32_t img_width, float cx, float s, float dx,
                std::vector<ColumnTaps>& cols);

// Rows of the searched image interpolated at v - 1, v and v + 1, reused for every pixel of a reference row.
struct RowScratch {
  std::vector<float> up, mid, down;
  std::vector<float> terms;  // the AVX2 kernel's float terms of a row
};

// How a block of eight columns loads its samples: from one window of eight values (every index within 7 of
// the block's first), from two (within 15), or by gathering them. Only blocks of consecutive reference
// columns load their reference values at once; the others gather them too.
enum class BlockLoad : std::uint8_t { window, two_windows, gather };

// The taps of eight consecutive columns, for the kernels that load eight columns at once: each index as
// the block's first one and the offsets from it, column by column.
struct alignas(32) ColumnBlock {
  // Indices: i0 and i1 of the mid, left and right taps, then x.
  static constexpr int kIndices = 7;
  std::array<std::array<std::int32_t, 8>, kIndices> offset;
  std::array<std::array<float, 8>, 3> f;  // of the mid, left and right taps
  std::array<float, 8> rx;
  std::array<std::int32_t, kIndices> first;
  BlockLoad load = BlockLoad::window;
};

struct ColumnSet {
  std::vector<ColumnTaps> taps;
  std::vector<ColumnBlock> blocks;  // the whole blocks of eight of taps; filled only for the AVX2 kernel
};

// The blocks of eight of `taps`, for the kernels that load eight columns at once.
void fill_blocks(const std::vector<ColumnTaps>& taps, std::vector<ColumnBlock>& blocks);

// What the columns of one reference row are sampled from: the searched image's rows interpolated at v, v - 1
// and v + 1, and the reference row.
struct RowInputs {
  const float* rm = nullptr;
  const float* ru = nullptr;
  const float* rd = nullptr;
  const float* rr = nullptr;
  float ry = 0;  // y - cy
};

using RowInterpolation = void (*)(const LumaImage&, const Tap&, std::vector<float>&);

// False when row y maps outside the rows the alignment samples.
[[gnu::always_inline]] inline bool prepare_row(const LumaImage& ref, const LumaImage& img, std::uint32_t y,
                                               float cy, float s, float dy, RowScratch& scratch,
                                               RowInterpolation interpolate, RowInputs& in) {
  const float v = (float(y) - cy) * s + cy + dy;
  if (!(v >= 1.0f && v <= float(img.height) - 2.0f)) return false;
  interpolate(img, make_tap(v, img.height), scratch.mid);
  interpolate(img, make_tap(v - 1.0f, img.height), scratch.up);
  interpolate(img, make_tap(v + 1.0f, img.height), scratch.down);
  in = {scratch.mid.data(), scratch.up.data(), scratch.down.data(), ref.row(y), float(y) - cy};
  return true;
}

// Pixel j of the row is summed into lane j % 2; the lanes are added at the end of the row. (Two-lane
// vectors: the same sums in the same order with or without SIMD; the AVX2 kernel forms the same pairs.)
using D2 = double __attribute__((vector_size(16)));

struct RowSums {
  D2 h00{}, h01{}, h02{}, h11{}, h12{}, h22{}, g0{}, g1{}, g2{};
};

[[gnu::always_inline]] inline void column_terms(const RowInputs& in, const ColumnTaps& c, float& j0,
                                                float& j1, float& j2, float& e) {
  j0 = (sample_row(in.rm, c.right) - sample_row(in.rm, c.left)) / 2.0f;
  j1 = (sample_row(in.rd, c.mid) - sample_row(in.ru, c.mid)) / 2.0f;
  j2 = j0 * c.rx + j1 * in.ry;
  e = in.rr[c.x] - sample_row(in.rm, c.mid);
}

[[gnu::always_inline]] inline void add_terms(RowSums& a, const D2 j0, const D2 j1, const D2 j2, const D2 e) {
  a.h00 += j0 * j0;
  a.h01 += j0 * j1;
  a.h02 += j0 * j2;
  a.h11 += j1 * j1;
  a.h12 += j1 * j2;
  a.h22 += j2 * j2;
  a.g0 += j0 * e;
  a.g1 += j1 * e;
  a.g2 += j2 * e;
}

// Columns j, j + 1, … of the row, two at a time, then the odd last one.
[[gnu::always_inline]] inline void accumulate_columns(const RowInputs& in,
                                                      const std::vector<ColumnTaps>& cols, std::size_t j,
                                                      RowSums& a) {
  const std::size_t n = cols.size();
  for (; j + 2 <= n; j += 2) {
    float a0, a1, a2, ae, b0, b1, b2, be;
    column_terms(in, cols[j], a0, a1, a2, ae);
    column_terms(in, cols[j + 1], b0, b1, b2, be);
    add_terms(a, D2{a0, b0}, D2{a1, b1}, D2{a2, b2}, D2{ae, be});
  }
  if (j < n) {
    float a0, a1, a2, ae;
    column_terms(in, cols[j], a0, a1, a2, ae);
    add_terms(a, D2{a0, 0.0}, D2{a1, 0.0}, D2{a2, 0.0}, D2{ae, 0.0});
  }
}

[[gnu::always_inline]] inline NormalSums lane_totals(const RowSums& a) {
  const auto lanes = [](const D2 v) { return v[0] + v[1]; };
  return {lanes(a.h00), lanes(a.h01), lanes(a.h02), lanes(a.h11), lanes(a.h12),
          lanes(a.h22), lanes(a.g0),  lanes(a.g1),  lanes(a.g2)};
}

using RowAccumulation = void (*)(const LumaImage&, const LumaImage&, std::uint32_t, float, float, float,
                                 const ColumnSet&, RowScratch&, NormalSums&);

// The portable row kernel: the sums of reference row y, two columns at a time.
void accumulate_row(const LumaImage& ref, const LumaImage& img, std::uint32_t y, float cy, float s, float dy,
                    const ColumnSet& cols, RowScratch& scratch, NormalSums& out);

}  // namespace k7::board_track::detail
