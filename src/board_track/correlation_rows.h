#pragma once
// The row kernels of the correlation under a similarity (internal to the patch matching): what they read and
// the table of them that one correlation uses.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "board_track/bilinear.h"
#include "board_track/luma.h"
#include "board_track/luma_kernels.h"

namespace k7::board_track::detail {

// The samples of one correlation: the sampled columns and rows with their taps, the columns' taps as the row
// kernels read them, and the samples of both images and the per-row sums.
struct CorrelateScratch {
  std::vector<std::pair<std::uint32_t, Tap>> cols, rows;
  std::vector<std::int32_t> left, right;  // the columns' taps, as the row kernels read them
  std::vector<float> fraction;
  std::vector<float> references, values;  // the samples of both images, row by row
  std::vector<std::array<double, 3>> partial;
};

// The row kernels of the correlation. Each row's sums run in four lanes (sample j of the row in lane j % 4)
// that make the row's sum as (lane 0 + lane 1) + (lane 2 + lane 3); the vector kernels compute the same float
// samples and the same double sums in the same order as the portable ones, four or eight at a time.
struct CorrelateKernels {
  // line[i] for i in [from, to]: the two rows interpolated at fy.
  void (*interpolate)(const float* r0, const float* r1, float fy, std::uint32_t from, std::uint32_t to,
                      float* line);
  // out[j] from an interpolated line at the columns' taps.
  void (*sample_line)(const float* line, const CorrelateScratch& taps, float* out);
  // out[j] from the two rows at the columns' taps (bilinear).
  void (*sample_rows)(const float* r0, const float* r1, float fy, const CorrelateScratch& taps, float* out);
  // The sums of a and b over n samples.
  std::array<double, 2> (*sums)(const float* a, const float* b, std::size_t n);
  // The sums of (a - ma)(b - mb), (a - ma)² and (b - mb)² over n samples.
  std::array<double, 3> (*products)(const float* a, const float* b, std::size_t n, double ma, double mb);
};

// The sum of a row's four lanes, in the order every kernel adds them.
inline double lanes_total(const double* l) {
  return (l[0] + l[1]) + (l[2] + l[3]);
}

const CorrelateKernels& portable_correlate_kernels();

// Pearson correlation of the reference (every `step`-th row and column from (0, 0)) against the searched
// image sampled bilinearly where the mapped position lies inside it; -1 below `min_samples` or for a flat
// pair. Sums run per row and then over the rows in order. Small calls (the exhaustive searches make many)
// reuse this thread's buffers; large ones, which spread over the worker threads, have their own.
// The kernels are the fastest this processor runs unless the portable ones are asked for.
float correlate_under_transform(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s,
                                float cx, float cy, std::uint32_t step, std::size_t min_samples,
                                RowKernel kernel = RowKernel::avx2);

}  // namespace k7::board_track::detail
