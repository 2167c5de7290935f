/*
 * Converts RGBA frames to grey float images and halves grey images with a 3 × 3 binomial filter.
 * Both paths fetch their inner loops from `fastest_kernels()`, so the portable row functions here
 * are also the tail and fallback of the vector kernels. The halving computes each input row's
 * horizontal 1-2-1 sums once, then combines three such sum rows vertically for each output row.
 */
#include "board_track/luma.h"

#include <algorithm>
#include <array>
#include <utility>

#include "board_track/luma_kernel_table.h"
#include "board_track/row_parallel.h"

namespace k7::board_track {

using detail::for_rows;

namespace detail {

void luma_row_portable(const std::uint8_t* rgba, float* grey, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) grey[x] = luma_of(rgba + 4 * x);
}

void halving_row_sums_portable(const float* row, float* sums, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t x = from; x < to; ++x) sums[x] = row[2 * x - 1] + 2.0f * row[2 * x] + row[2 * x + 1];
}

}  // namespace detail

// Rows of the frame and of the grey image are both contiguous, so the whole frame is converted as
// one row of width × height pixels.
LumaImage frame_to_luma(const image::Rgba8& frame) {
  LumaImage out(frame.width, frame.height);
  detail::fastest_kernels().luma_row(frame.pixels.data(), out.pixels.data(),
                                     std::size_t(frame.width) * frame.height);
  return out;
}

LumaImage downsample_half(const LumaImage& in) {
  LumaImage out(std::max(in.width / 2, 1u), std::max(in.height / 2, 1u));
  downsample_half_rows(in, out, 0, out.height);
  return out;
}

void downsample_half_rows(const LumaImage& in, LumaImage& out, std::uint32_t first_row,
                          std::uint32_t end_row) {
  // An empty input has no pixels to read, so the requested output rows are zeroed instead.
  if (in.width == 0 || in.height == 0) {
    std::fill(out.row(first_row), out.row(first_row) + std::size_t(end_row - first_row) * out.width, 0.0f);
    return;
  }
  const auto clamp_index = [](std::int64_t i, std::uint32_t n) {
    return std::uint32_t(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1));
  };
  // Each output column's three clamped input columns, computed once for all rows; column 0 reads
  // columns 0, 0 and 1.
  std::vector<std::array<std::uint32_t, 3>> cols(out.width);
  for (std::uint32_t x = 0; x < out.width; ++x)
    cols[x] = {clamp_index(2 * std::int64_t(x) - 1, in.width), clamp_index(2 * std::int64_t(x), in.width),
               clamp_index(2 * std::int64_t(x) + 1, in.width)};
  // Columns 1 .. inner - 1 read 2x - 1, 2x and 2x + 1 without clamping.
  const std::uint32_t inner = in.width >= 2 ? std::min(out.width, (in.width - 2) / 2 + 1) : 0;
  const detail::HalvingRowSums inner_sums = detail::fastest_kernels().halving_row_sums;
  // The filter's row sums (l + 2m + r) of one input row; each input row serves two output rows.
  const auto row_sums = [&](std::uint32_t y, float* sums) {
    const float* a = in.row(y);
    const auto clamped = [&](std::uint32_t x) {
      const auto [l, m, r] = cols[x];
      sums[x] = a[l] + 2.0f * a[m] + a[r];
    };
    clamped(0);
    inner_sums(a, sums, 1, inner);
    for (std::uint32_t x = std::max(inner, 1u); x < out.width; ++x) clamped(x);
  };
  const std::size_t rows = end_row - first_row;
  // Each chunk of rows [r0, r1) gets its own three sum buffers, so chunks share no scratch.
  for_rows(rows, rows * out.width, [&](std::size_t r0, std::size_t r1) {
    std::vector<float> sums(3 * std::size_t(out.width));
    float* above = sums.data();
    float* mid = above + out.width;
    float* below = mid + out.width;
    const std::size_t y0 = first_row + r0, y1 = first_row + r1;
    for (std::size_t y = y0; y < y1; ++y) {
      // Output row y reads input rows 2y − 1, 2y and 2y + 1, so row y + 1 reuses row 2y + 1 as its
      // upper row.
      const std::int64_t c = 2 * std::int64_t(y);
      if (y == y0)
        row_sums(clamp_index(c - 1, in.height), above);
      else
        std::swap(above, below);  // the row below the last output row is the one above this one
      row_sums(clamp_index(c, in.height), mid);
      row_sums(clamp_index(c + 1, in.height), below);
      float* dst = out.row(std::uint32_t(y));
      // The weights 1 2 1 by 1 2 1 total 16, so a uniform image keeps its value.
      for (std::uint32_t x = 0; x < out.width; ++x) dst[x] = (above[x] + 2.0f * mid[x] + below[x]) / 16.0f;
    }
  });
}

}  // namespace k7::board_track
