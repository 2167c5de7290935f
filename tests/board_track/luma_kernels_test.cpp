#include "board_track/luma_kernels.h"

#include <bit>
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "board_track/test_images.h"
#include "util/cpu.h"

namespace k7::board_track {
namespace {

using detail::NormalSums;
using detail::RowKernel;
using testing::luma;
using testing::texture;

// Bit patterns, so that equal results compare equal and nothing else does (not even -0 and +0).
std::array<std::uint64_t, 9> bits(const NormalSums& sums) {
  std::array<std::uint64_t, 9> out{};
  for (std::size_t k = 0; k < sums.size(); ++k) out[k] = std::bit_cast<std::uint64_t>(sums[k]);
  return out;
}

// Sizes whose column counts leave every remainder of eight; transforms that keep the whole row inside the
// image, that put the last columns' taps on the clamped last column (whole-pixel offsets at scale 1), that
// cut rows and columns off at every edge, and zooms both ways: columns whose taps lie within one window of
// eight values, within two, and further apart (a strong zoom, and a mirroring scale whose taps fall from
// column to column).
struct Case {
  std::uint32_t w, h;
  float dx, dy, s;
};
constexpr Case kCases[] = {
    {9, 9, 0.25f, -0.5f, 1.0f},     {17, 13, 0.0f, 0.0f, 1.0f},      {27, 19, 2.0f, 2.0f, 1.0f},
    {37, 29, -4.0f, 5.0f, 1.0f},    {45, 31, 1.37f, -0.81f, 1.04f},  {61, 47, -7.3f, 3.9f, 0.91f},
    {101, 67, 12.6f, -9.2f, 1.17f}, {127, 85, -0.013f, 0.4f, 0.83f}, {203, 151, 30.5f, 20.25f, 1.31f},
    {66, 40, -20.0f, -15.0f, 1.0f}, {33, 21, 16.0f, -3.0f, 1.0f},    {150, 90, 3.0f, -2.0f, 2.3f},
    {64, 48, 0.5f, 0.25f, -0.8f},   {13, 11, 0.0f, 0.0f, 1.0f},      {53, 43, 0.6f, -1.1f, 0.97f},
};

// The reference of a case and the image it is aligned to: the texture moved by about the case's transform.
std::pair<LumaImage, LumaImage> images_of(const Case& c) {
  const float cx = float(c.w) / 2.0f, cy = float(c.h) / 2.0f;
  return {luma(c.w, c.h, texture), luma(c.w, c.h, texture, c.dx + 0.3, c.dy - 0.2, c.s * 1.01, cx, cy)};
}

TEST(AlignmentKernels, Avx2RowSumsEqualPortableBitForBit) {
  if (!cpu::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.dx << "," << c.dy << " " << c.s);
    const auto [ref, img] = images_of(c);
    std::size_t filled = 0;
    for (std::uint32_t y = 0; y < c.h; ++y) {
      SCOPED_TRACE(y);
      const NormalSums portable = detail::row_normal_sums(ref, img, y, c.dx, c.dy, c.s, RowKernel::portable);
      const NormalSums avx2 = detail::row_normal_sums(ref, img, y, c.dx, c.dy, c.s, RowKernel::avx2);
      EXPECT_EQ(bits(avx2), bits(portable));
      if (portable[0] != 0.0) ++filled;
    }
    EXPECT_GT(filled, c.h / 3);  // the rows that map inside do have sums
  }
}

TEST(AlignmentKernels, Avx2AlignmentEqualsPortableBitForBit) {
  if (!cpu::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.dx << "," << c.dy << " " << c.s);
    const auto [ref, img] = images_of(c);
    float px = c.dx, py = c.dy, ps = c.s, ax = c.dx, ay = c.dy, as = c.s;
    detail::align_level(ref, img, px, py, ps, RowKernel::portable);
    detail::align_level(ref, img, ax, ay, as, RowKernel::avx2);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ax), std::bit_cast<std::uint32_t>(px));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(ay), std::bit_cast<std::uint32_t>(py));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(as), std::bit_cast<std::uint32_t>(ps));
    EXPECT_TRUE(px != c.dx || py != c.dy || ps != c.s);  // the iterations moved
  }
}

// Pearson's correlation as its definition reads, every sample bilinear and the sums in one running total
// each.
double plain_correlation(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s,
                         std::uint32_t step) {
  const float cx = float(ref.width) / 2.0f, cy = float(ref.height) / 2.0f;
  std::vector<std::pair<double, double>> samples;
  for (std::uint32_t y = 0; y < ref.height; y += step)
    for (std::uint32_t x = 0; x < ref.width; x += step) {
      const float u = (float(x) - cx) * s + cx + dx, v = (float(y) - cy) * s + cy + dy;
      if (!(u >= 0.0f && u <= float(img.width - 1) && v >= 0.0f && v <= float(img.height - 1))) continue;
      const auto x0 = std::uint32_t(u), y0 = std::uint32_t(v);
      const std::uint32_t x1 = std::min(x0 + 1, img.width - 1), y1 = std::min(y0 + 1, img.height - 1);
      const float fx = u - float(x0), fy = v - float(y0);
      const auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
      const float top = lerp(img.at(x0, y0), img.at(x0, y1), fy),
                  bottom = lerp(img.at(x1, y0), img.at(x1, y1), fy);
      samples.emplace_back(ref.at(x, y), lerp(top, bottom, fx));
    }
  double sa = 0, sb = 0;
  for (const auto& [a, b] : samples) {
    sa += a;
    sb += b;
  }
  const double ma = sa / double(samples.size()), mb = sb / double(samples.size());
  double cov = 0, va = 0, vb = 0;
  for (const auto& [a, b] : samples) {
    cov += (a - ma) * (b - mb);
    va += (a - ma) * (a - ma);
    vb += (b - mb) * (b - mb);
  }
  return cov / std::sqrt(va * vb);
}

// The correlation at every step the tracker samples with (each column, every second one, sparser ones), on
// the cases and on a pair large enough to spread over the worker threads.
TEST(CorrelationKernels, Avx2EqualsPortableBitForBitAndTheDefinition) {
  std::vector<Case> cases(std::begin(kCases), std::end(kCases));
  cases.push_back({420, 300, 3.3f, -2.6f, 1.002f});
  for (const Case& c : cases) {
    const auto [ref, img] = images_of(c);
    for (const std::uint32_t step : {1u, 2u, 3u, 7u}) {
      SCOPED_TRACE(::testing::Message()
                   << c.w << "x" << c.h << " " << c.dx << "," << c.dy << " " << c.s << " step " << step);
      const float portable = detail::correlation(ref, img, c.dx, c.dy, c.s, step, RowKernel::portable);
      if (portable == -1.0f) continue;  // too few samples
      EXPECT_NEAR(portable, plain_correlation(ref, img, c.dx, c.dy, c.s, step), 1e-6);
      if (cpu::has_avx2()) {
        const float avx2 = detail::correlation(ref, img, c.dx, c.dy, c.s, step, RowKernel::avx2);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(avx2), std::bit_cast<std::uint32_t>(portable));
      }
    }
  }
}

// The exhaustive searches' scores: references and searched images of other sizes than each other (as the
// reduced frame of reacquisition), offsets that leave every part of the reference outside, scales both ways.
TEST(OffsetKernels, Avx2ScoresEqualPortableBitForBit) {
  if (!cpu::has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  const struct {
    std::uint32_t rw, rh, w, h;
    float s;
  } cases[] = {{70, 70, 70, 70, 1.0f}, {70, 70, 120, 129, 0.9f}, {35, 29, 160, 90, 1.1f},
               {41, 40, 41, 40, 1.8f}, {40, 40, 40, 40, 0.6f},   {11, 12, 30, 20, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rw << "x" << c.rh << " in " << c.w << "x" << c.h << " at " << c.s);
    const LumaImage ref = luma(c.rw, c.rh, texture);
    const LumaImage img = luma(c.w, c.h, texture, 7.3, -2.1, 1.0 / c.s, 20, 20);
    const float cx = float(c.rw) / 2, cy = float(c.rh) / 2;
    const std::int32_t x0 = -std::int32_t(c.rw), nx = std::int32_t(c.w + 2 * c.rw) - 3;
    std::vector<float> portable(static_cast<std::size_t>(nx)), avx2(static_cast<std::size_t>(nx));
    std::size_t scored = 0;
    for (std::int32_t dy = -std::int32_t(c.rh); dy <= std::int32_t(c.h); dy += 3) {
      SCOPED_TRACE(dy);
      detail::score_offset_row(ref, img, c.s, cx, cy, float(dy), x0, nx, portable.data(), RowKernel::portable);
      detail::score_offset_row(ref, img, c.s, cx, cy, float(dy), x0, nx, avx2.data(), RowKernel::avx2);
      for (std::int32_t i = 0; i < nx; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(avx2[std::size_t(i)]),
                  std::bit_cast<std::uint32_t>(portable[std::size_t(i)]))
            << "dx " << x0 + i;
        scored += portable[std::size_t(i)] > -1.0f;
      }
    }
    EXPECT_GT(scored, 0u);
  }
}

}  // namespace
}  // namespace k7::board_track
