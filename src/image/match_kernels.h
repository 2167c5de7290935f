#pragma once
// The correlation kernels behind match_template, one per instruction set.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "image/image.h"

namespace k7::image::detail {

// One matching call: the image and template, the summed-area tables of the image's values and squared values
// ((w + 1) x (h + 1), as build_integral_image lays them out), the template's energy, and the score map to fill.
struct MatchJob {
  const Gray8* image = nullptr;
  const Gray8* templ = nullptr;
  const std::uint64_t* sums = nullptr;
  const std::uint64_t* squares = nullptr;
  double template_energy = 0;
  std::uint32_t nx = 0;  // placements per row
  std::uint32_t ny = 0;  // rows of placements
  float* scores = nullptr;
  std::vector<std::uint32_t>* scratch = nullptr;  // for the kernel's own use, reused across calls

  // Scores row y from the correlation sums of its placements: dots[x] + offset * (pixel sum of window x).
  // Inlined into each kernel's own finishing function so that it is vectorised for that kernel's instruction set.
  template <std::int64_t Offset>
  [[gnu::always_inline]] inline void finish_row(std::uint32_t y, const std::int64_t* dots) const;
};

// A non-negative integer below 2^52 as a double, exactly, in a form that vectorises on every instruction set.
[[gnu::always_inline]] inline double small_to_double(std::uint64_t v) {
  const std::uint64_t bits = v | 0x4330000000000000ull;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d - 4503599627370496.0;
}

template <std::int64_t Offset>
[[gnu::always_inline]] inline void MatchJob::finish_row(std::uint32_t y, const std::int64_t* dots) const {
  const std::size_t s = std::size_t(image->width) + 1, tw = templ->width, y1 = y + templ->height;
  const std::uint64_t* top = squares + y * s;
  const std::uint64_t* bottom = squares + y1 * s;
  const std::uint64_t* sum_top = sums + y * s;
  const std::uint64_t* sum_bottom = sums + y1 * s;
  float* out = scores + std::size_t(y) * nx;
  for (std::uint32_t x = 0; x < nx; ++x) {
    std::int64_t dot = dots[x];
    if constexpr (Offset != 0)
      dot += Offset * std::int64_t(sum_top[x] + sum_bottom[x + tw] - sum_top[x + tw] - sum_bottom[x]);
    const double product = small_to_double(top[x] + bottom[x + tw] - top[x + tw] - bottom[x]) * template_energy;
    const double num = small_to_double(std::uint64_t(dot));
    out[x] = float(product > 0 ? num / std::sqrt(product) : num);
  }
}

using CorrelationKernel = void (*)(const MatchJob& job);

struct NamedKernel {
  std::string_view name;
  CorrelationKernel run;
};

// Every kernel this machine can run, the portable one first and the fastest last.
std::span<const NamedKernel> available_kernels();
void portable_kernel(const MatchJob& job);
// The instruction-set kernels this build has for the processor family that this processor can run (may be empty).
std::span<const NamedKernel> cpu_kernels();

void match_template_with(CorrelationKernel kernel, const Gray8& image, const Gray8& templ, ScoreMap& out);

// Runs body(y0, y1) over chunks [y0, y1) of the rows 0 .. rows - 1 on the thread pool, chunks of about equal
// work. Work of one chunk or less runs here: handing it to the pool would only wake the pool's workers, which
// then spin with nothing to take.
template <class Body>
void parallel_rows(std::uint32_t rows, std::size_t work_per_row, const Body& body) {
  const std::size_t grain = std::max<std::size_t>(1, (std::size_t(1) << 17) / std::max<std::size_t>(work_per_row, 1));
  if (rows <= grain) {
    if (rows > 0) body(0, rows);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, grain),
                    [&](const tbb::blocked_range<std::uint32_t>& r) { body(r.begin(), r.end()); });
}

}  // namespace k7::image::detail
