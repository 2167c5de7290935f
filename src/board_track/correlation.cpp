/*
 * Computes the normalised cross-correlation of a reference with the searched image under an offset
 * and a scale about a centre. Reference pixels on a step grid are mapped into the searched image
 * and sampled bilinearly there. The coefficient of the two sample sets is returned, or -1 when too
 * few samples land inside or either set is flat. correlate_with makes two passes over the sampled
 * rows: the first gives sums for the means, the second centred products. Each pass runs over row
 * ranges in parallel through a kernel set, either the portable one or the fastest the processor
 * runs.
 */
#include "board_track/correlation.h"

#include <algorithm>
#include <cmath>

#include "board_track/luma_kernel_table.h"
#include "board_track/row_parallel.h"

namespace k7::board_track {

using namespace detail;

namespace {

// Fills line[from..to], inclusive, with the vertical interpolation between two rows; sample_span
// reads only indices inside that span.
void interpolate_span(const float* r0, const float* r1, float fy, std::uint32_t from, std::uint32_t to,
                      float* line) {
  for (std::uint32_t i = from; i <= to; ++i) line[i] = lerp_rows(r0, r1, i, fy);
}

// Takes only the horizontal step, from a line that is already interpolated vertically.
void sample_span(const float* line, const CorrelateScratch& taps, float* out) {
  const std::size_t n = taps.cols.size();
  for (std::size_t j = 0; j < n; ++j)
    out[j] = lerp_columns(line[taps.left[j]], line[taps.right[j]], taps.fraction[j]);
}

// Does both steps for each sample directly on the two rows; this is the path when the columns
// reached are too spread out for one line.
void sample_bilinear(const float* r0, const float* r1, float fy, const CorrelateScratch& taps, float* out) {
  const std::size_t n = taps.cols.size();
  for (std::size_t j = 0; j < n; ++j)
    out[j] = lerp_columns(lerp_rows(r0, r1, std::uint32_t(taps.left[j]), fy),
                          lerp_rows(r0, r1, std::uint32_t(taps.right[j]), fy), taps.fraction[j]);
}

// Each sum is split over four lanes by j % 4 and combined at the end, so the order of additions is
// fixed for a given n.
std::array<double, 2> lane_sums(const float* a, const float* b, std::size_t n) {
  double sa[4]{}, sb[4]{};
  for (std::size_t j = 0; j < n; ++j) {
    sa[j % 4] += double(a[j]);
    sb[j % 4] += double(b[j]);
  }
  return {lanes_total(sa), lanes_total(sb)};
}

// Gives the covariance and both variances about the given means, with the same four-lane order.
std::array<double, 3> lane_products(const float* a, const float* b, std::size_t n, double ma, double mb) {
  double cov[4]{}, va[4]{}, vb[4]{};
  for (std::size_t j = 0; j < n; ++j) {
    const double da = double(a[j]) - ma, db = double(b[j]) - mb;
    cov[j % 4] += da * db;
    va[j % 4] += da * da;
    vb[j % 4] += db * db;
  }
  return {lanes_total(cov), lanes_total(va), lanes_total(vb)};
}

// The correlation kernels asked for: the fastest this processor runs, or the portable ones.
const CorrelateKernels& correlate_kernels(RowKernel kernel) {
  return kernel == RowKernel::avx2 ? *fastest_kernels().correlate : portable_correlate_kernels();
}

float correlate_with(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s, float cx,
                     float cy, std::uint32_t step, std::size_t min_samples, CorrelateScratch& scratch,
                     const CorrelateKernels& kernels) {
  auto& cols = scratch.cols;
  auto& rows = scratch.rows;
  cols.clear();
  rows.clear();
  // make_tap clamps i1 to the last index, so u = max_x is allowed; with width 10, u = 9 gives i0 =
  // i1 = 9 and f = 0.
  const float max_x = float(img.width - 1), max_y = float(img.height - 1);
  for (std::uint32_t x = 0; x < ref.width; x += step) {
    const float u = (float(x) - cx) * s + cx + dx;
    if (u >= 0.0f && u <= max_x) cols.emplace_back(x, make_tap(u, img.width));
  }
  for (std::uint32_t y = 0; y < ref.height; y += step) {
    const float v = (float(y) - cy) * s + cy + dy;
    if (v >= 0.0f && v <= max_y) rows.emplace_back(y, make_tap(v, img.height));
  }
  const std::size_t nc = cols.size(), nr = rows.size(), n = nc * nr;
  // The n == 0 test also guards the cols.front() and cols.back() reads below when min_samples is
  // 0.
  if (n < min_samples || n == 0) return -1.0f;
  scratch.left.resize(nc);
  scratch.right.resize(nc);
  scratch.fraction.resize(nc);
  for (std::size_t j = 0; j < nc; ++j) {
    scratch.left[j] = std::int32_t(cols[j].second.i0);
    scratch.right[j] = std::int32_t(cols[j].second.i1);
    scratch.fraction[j] = cols[j].second.f;
  }
  // The reference's samples of a row lie side by side in it at every column, else they are gathered. The
  // searched image's are taken from its two rows interpolated once over the columns the samples reach where
  // that line is short enough (the same values as sampling each bilinearly).
  const bool consecutive = step == 1 && cols.back().first - cols.front().first == nc - 1;
  // u is linear in x, so the extreme taps are at the two ends; min and max cover a negative scale,
  // where the order is reversed.
  const std::uint32_t first = std::min(cols.front().second.i0, cols.back().second.i0);
  const std::uint32_t last = std::max(cols.front().second.i1, cols.back().second.i1);
  // For example, 100 columns at scale 2 reach about 200 source columns, which is at most 300, so
  // they go by line; at scale 4 they reach about 400 and are each sampled bilinearly.
  const bool by_line = std::size_t(last - first + 1) <= 3 * nc;
  std::vector<float>& a = scratch.references;
  std::vector<float>& b = scratch.values;
  // With consecutive columns the reference row is read in place, so `a` is not filled.
  if (!consecutive) a.resize(n);
  b.resize(n);
  const auto references = [&](std::size_t k) {
    return consecutive ? ref.row(rows[k].first) + cols.front().first : a.data() + k * nc;
  };
  auto& sums = scratch.partial;
  sums.resize(nr);
  for_rows(nr, n, [&](std::size_t k0, std::size_t k1) {
    // The line is kept per thread across calls and only grows.
    thread_local std::vector<float> line;
    if (by_line && line.size() < img.width) line.resize(img.width);
    for (std::size_t k = k0; k < k1; ++k) {
      const auto& [y, ty] = rows[k];
      const float* r0 = img.row(ty.i0);
      const float* r1 = img.row(ty.i1);
      if (!consecutive) {
        const float* rr = ref.row(y);
        float* ra = a.data() + k * nc;
        for (std::size_t j = 0; j < nc; ++j) ra[j] = rr[cols[j].first];
      }
      float* out = b.data() + k * nc;
      if (by_line) {
        kernels.interpolate(r0, r1, ty.f, first, last, line.data());
        kernels.sample_line(line.data(), scratch, out);
      } else {
        kernels.sample_rows(r0, r1, ty.f, scratch, out);
      }
      const auto [sa, sb] = kernels.sums(references(k), out, nc);
      sums[k] = {sa, sb, 0.0};
    }
  });
  // The rows are added in row order after the parallel pass, so the totals do not depend on how
  // the rows were split.
  double sa = 0, sb = 0;
  for (std::size_t k = 0; k < nr; ++k) {
    sa += sums[k][0];
    sb += sums[k][1];
  }
  const double ma = sa / double(n), mb = sb / double(n);
  for_rows(nr, n, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k)
      sums[k] = kernels.products(references(k), b.data() + k * nc, nc, ma, mb);
  });
  double cov = 0, va = 0, vb = 0;
  for (std::size_t k = 0; k < nr; ++k) {
    cov += sums[k][0];
    va += sums[k][1];
    vb += sums[k][2];
  }
  const double denom = std::sqrt(va * vb);
  // The negated test also returns -1 for NaN, as well as when either side is nearly constant.
  if (!(denom >= 1e-6)) return -1.0f;
  return float(cov / denom);
}

}  // namespace

namespace detail {

const CorrelateKernels& portable_correlate_kernels() {
  static const CorrelateKernels portable{interpolate_span, sample_span, sample_bilinear, lane_sums,
                                         lane_products};
  return portable;
}

float correlate_under_transform(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s,
                                float cx, float cy, std::uint32_t step, std::size_t min_samples,
                                RowKernel kernel) {
  if (img.width == 0 || img.height == 0) return -1.0f;
  const CorrelateKernels& kernels = correlate_kernels(kernel);
  // Gives an upper bound on the samples, ceil(w/step)·ceil(h/step); for example, 101×51 at step 2
  // gives 51·26.
  const std::size_t most = std::size_t((ref.width + step - 1) / step) * ((ref.height + step - 1) / step);
  // At or above kParallelWork samples the scratch belongs to this call; below it, a per-thread
  // scratch is reused, keeping its buffers' capacity.
  if (most >= kParallelWork) {
    CorrelateScratch local;
    return correlate_with(ref, img, dx, dy, s, cx, cy, step, min_samples, local, kernels);
  }
  thread_local CorrelateScratch reused;
  return correlate_with(ref, img, dx, dy, s, cx, cy, step, min_samples, reused, kernels);
}

float correlation(const LumaImage& reference, const LumaImage& searched, float dx, float dy, float s,
                  std::uint32_t step, RowKernel kernel) {
  // Centres the transform on the reference's middle, raises a step of 0 to 1, and requires at
  // least 32 samples.
  return correlate_under_transform(reference, searched, dx, dy, s, float(reference.width) / 2.0f,
                                   float(reference.height) / 2.0f, std::max(step, 1u), 32, kernel);
}

}  // namespace detail

float ncc_under_transform(const LumaImage& reference, const LumaImage& searched, float offset_x,
                          float offset_y, float scale, float center_x, float center_y) {
  // Step 2 samples every other row and column, about a quarter of the pixels.
  return correlate_under_transform(reference, searched, offset_x, offset_y, scale, center_x, center_y, 2, 32);
}

float ncc_under_transform_sampled(const LumaImage& reference, const LumaImage& searched, float offset_x,
                                  float offset_y, float scale, float center_x, float center_y,
                                  std::uint32_t step) {
  return correlate_under_transform(reference, searched, offset_x, offset_y, scale, center_x, center_y,
                                   std::max(step, 1u), 32);
}

}  // namespace k7::board_track
