/*
 * Resamples a grey image, or a rectangle of one, to a new size with a triangle filter.
 * triangle_taps gives each output coordinate of one axis its input range and normalised weights.
 * resize_triangle builds taps for both axes. For each output row it sums weighted input rows into
 * a float buffer, then filters that buffer horizontally into bytes. The row sum runs through the
 * AVX2 build of the same loop when row_adder finds the processor has AVX2.
 */
#include "image/resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/cpu.h"

namespace k7::image {
namespace {

// The input samples and weights of each output coordinate along one axis.
struct AxisTaps {
  std::vector<std::uint32_t> first;   // first input index of output o
  std::vector<std::uint32_t> count;   // number of inputs of output o
  std::vector<std::uint32_t> offset;  // where output o's weights start in `weights`
  std::vector<float> weights;
};

// Example with in 4 and out 2: ratio and support are 2. For o 0 the center is 1, lo is 0 and hi is
// 3. Raw weights 0.75, 0.75, 0.25 sum to 1.75 and normalise to about 0.43, 0.43, 0.14.
AxisTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  AxisTaps t;
  t.first.resize(out);
  t.count.resize(out);
  t.offset.resize(out);
  const double ratio = double(in) / double(out);
  const double support = std::max(ratio, 1.0);
  std::vector<double> w;
  for (std::uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    const auto lo = std::uint32_t(std::clamp(std::floor(center - support), 0.0, double(in - 1)));
    // hi is at least lo + 1, so every output has at least one input, and at most `in`.
    const auto hi = std::uint32_t(std::clamp(std::ceil(center + support), double(lo + 1), double(in)));
    w.clear();
    double sum = 0;
    for (std::uint32_t i = lo; i < hi; ++i) {
      const double v = std::max(0.0, 1.0 - std::abs((i + 0.5 - center) / support));
      w.push_back(v);
      sum += v;
    }
    t.first[o] = lo;
    t.count[o] = hi - lo;
    t.offset[o] = std::uint32_t(t.weights.size());
    // If every raw weight is zero, the inputs get equal weights instead.
    for (double v : w) t.weights.push_back(float(sum > 0 ? v / sum : 1.0 / double(w.size())));
  }
  return t;
}

// Rounds by adding 0.5 and truncating, after clamping, so -0.7 gives 0 and 255.6 gives 255.
std::uint8_t to_byte(float v) { return std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// acc[x] += w · src[x] for a row: each element on its own, so the sums are the same at any vector width.
[[gnu::always_inline]] inline void add_weighted(float* __restrict acc, const std::uint8_t* __restrict src,
                                                float w, std::uint32_t n) {
  for (std::uint32_t x = 0; x < n; ++x) acc[x] += w * float(src[x]);
}

// Both adders compile the same loop. Each element is summed on its own, so they give identical
// results.
void add_weighted_portable(float* acc, const std::uint8_t* src, float w, std::uint32_t n) {
  add_weighted(acc, src, w, n);
}

using AddWeighted = void (*)(float*, const std::uint8_t*, float, std::uint32_t);

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void add_weighted_avx2(float* acc, const std::uint8_t* src, float w,
                                               std::uint32_t n) {
  add_weighted(acc, src, w, n);
}

AddWeighted row_adder() {
  return cpu::has_avx2() ? add_weighted_avx2 : add_weighted_portable;
}
#else
AddWeighted row_adder() {
  return add_weighted_portable;
}
#endif

}  // namespace

Gray8 resize_triangle(const Gray8& image, std::uint32_t width, std::uint32_t height) {
  // A same-size image is returned as a copy, unfiltered.
  if (width == image.width && height == image.height) return image;
  return resize_triangle(image, Rect{0, 0, image.width, image.height}, width, height);
}

Gray8 resize_triangle(ImageView image, Rect region, std::uint32_t width, std::uint32_t height) {
  // A same-size region is copied row by row.
  if (width == region.width && height == region.height) {
    Gray8 copy(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
      std::copy_n(image.row(region.y + y) + region.x, width, copy.row(y));
    return copy;
  }
  Gray8 out(width, height);
  // A zero output size or an empty region returns `out` without filling it.
  if (out.empty() || region.width == 0 || region.height == 0) return out;
  const AxisTaps ty = triangle_taps(region.height, height);
  const AxisTaps tx = triangle_taps(region.width, width);
  // Vertical pass first: each output row is a weighted sum of whole input rows, which vectorises.
  const AddWeighted add_row = row_adder();
  // One vertically filtered row at the region's width, reused for every output row.
  std::vector<float> column(region.width);
  for (std::uint32_t yo = 0; yo < height; ++yo) {
    std::fill(column.begin(), column.end(), 0.0f);
    for (std::uint32_t k = 0; k < ty.count[yo]; ++k)
      add_row(column.data(), image.row(region.y + ty.first[yo] + k) + region.x, ty.weights[ty.offset[yo] + k],
              region.width);
    std::uint8_t* dst = out.row(yo);
    for (std::uint32_t xo = 0; xo < width; ++xo) {
      const float* w = tx.weights.data() + tx.offset[xo];
      const float* src = column.data() + tx.first[xo];
      float v = 0;
      // Horizontal pass: this output pixel's taps applied to the column buffer.
      for (std::uint32_t k = 0; k < tx.count[xo]; ++k) v += w[k] * src[k];
      dst[xo] = to_byte(v);
    }
  }
  return out;
}

}  // namespace k7::image
