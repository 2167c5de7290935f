#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task.h>

#include "image/match.h"
#include "image/match_kernels.h"

namespace k7::image {
namespace {

Gray8 random_image(std::uint32_t w, std::uint32_t h, std::mt19937& rng, int max = 255) {
  Gray8 g(w, h);
  std::uniform_int_distribution<int> d(0, max);
  for (auto& v : g.pixels) v = std::uint8_t(d(rng));
  return g;
}

// The formula as written, in double precision.
ScoreMap run(const detail::NamedKernel& k, const Gray8& img, const Gray8& t) {
  ScoreMap m;
  detail::match_template_with(k.run, img, t, m);
  return m;
}

ScoreMap reference_scores(const Gray8& img, const Gray8& t) {
  ScoreMap m(img.width - t.width + 1, img.height - t.height + 1);
  for (std::uint32_t y = 0; y < m.height; ++y)
    for (std::uint32_t x = 0; x < m.width; ++x) {
      double it = 0, ii = 0, tt = 0;
      for (std::uint32_t j = 0; j < t.height; ++j)
        for (std::uint32_t i = 0; i < t.width; ++i) {
          const double a = img.at(x + i, y + j)[0], b = t.at(i, j)[0];
          it += a * b, ii += a * a, tt += b * b;
        }
      m.values[y * m.width + x] = float(ii * tt > 0 ? it / std::sqrt(ii * tt) : it);
    }
  return m;
}

double max_difference(const ScoreMap& a, const ScoreMap& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  double d = 0;
  for (std::size_t k = 0; k < a.values.size() && k < b.values.size(); ++k)
    d = std::max(d, double(std::abs(a.values[k] - b.values[k])));
  return d;
}

TEST(MatchTemplate, EveryKernelEqualsTheDoublePrecisionFormula) {
  std::mt19937 rng(7);
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  const Case cases[] = {{40, 30, 1, 1}, {40, 30, 7, 5}, {64, 48, 16, 16}, {97, 61, 33, 17}, {50, 50, 50, 50}, {120, 90, 71, 40}, {300, 40, 20, 7}};
  for (const auto& k : detail::available_kernels()) {
    for (const Case& c : cases) {
      Gray8 img = random_image(c.w, c.h, rng);
      Gray8 t = random_image(c.tw, c.th, rng);
      // A black patch in the image gives all-zero windows somewhere in most cases.
      for (std::uint32_t y = 0; y < c.h / 2; ++y)
        for (std::uint32_t x = 0; x < c.w / 2; ++x) img.at(x, y)[0] = 0;
      EXPECT_LE(max_difference(run(k, img, t), reference_scores(img, t)), 1e-6)
          << k.name << " " << c.w << "x" << c.h << " / " << c.tw << "x" << c.th;
    }
    // An all-zero template scores 0 everywhere, as does an all-zero image.
    const Gray8 img = random_image(30, 20, rng);
    const ScoreMap zero_t = run(k, img, Gray8(9, 4));
    const ScoreMap zero_i = run(k, Gray8(30, 20), random_image(9, 4, rng));
    for (float v : zero_t.values) EXPECT_EQ(v, 0.0f) << k.name;
    for (float v : zero_i.values) EXPECT_EQ(v, 0.0f) << k.name;
  }
}

TEST(MatchTemplate, LargeBrightTemplatesDoNotOverflowTheSums) {
  // 4096 x 100 pixels of 255: the sums exceed 32 bits and the kernels must empty their lanes in time.
  Gray8 img(4100, 104), t(4096, 100);
  std::fill(img.pixels.begin(), img.pixels.end(), 255);
  std::fill(t.pixels.begin(), t.pixels.end(), 255);
  img.at(4099, 103)[0] = 0;
  for (const auto& k : detail::available_kernels()) {
    const ScoreMap m = run(k, img, t);
    ASSERT_EQ(m.width, 5u);
    ASSERT_EQ(m.height, 5u);
    EXPECT_FLOAT_EQ(m.at(0, 0), 1.0f) << k.name;
    EXPECT_LT(m.at(4, 4), 1.0f) << k.name;
    EXPECT_GT(m.at(4, 4), 0.99999f) << k.name;
  }
}

TEST(MatchTemplate, FindsAnEmbeddedPatchAndRejectsOversizedTemplates) {
  std::mt19937 rng(3);
  const Gray8 img = random_image(80, 60, rng);
  Gray8 t(13, 9);
  for (std::uint32_t j = 0; j < 9; ++j)
    for (std::uint32_t i = 0; i < 13; ++i) t.at(i, j)[0] = img.at(31 + i, 22 + j)[0];
  const ScoreMap m = match_template(img, t);
  EXPECT_FLOAT_EQ(m.at(31, 22), 1.0f);
  EXPECT_TRUE(match_template(t, img).empty());
  EXPECT_TRUE(match_template(img, Gray8()).empty());
}

TEST(ParallelRows, RunsOneChunkOfWorkOnTheCallingThreadAndSplitsMore) {
  // Rows of 1000 units: a chunk (2^17 units) holds 131 of them. One chunk's worth runs here, outside any
  // task, so the pool's workers are not woken for it; more is split into chunks on the pool, every row
  // exactly once.
  for (const std::uint32_t rows : {1u, 131u, 132u, 2000u}) {
    std::mutex mutex;
    std::vector<int> seen(rows, 0);
    bool in_task = false;
    detail::parallel_rows(rows, 1000, [&](std::uint32_t y0, std::uint32_t y1) {
      std::lock_guard lock(mutex);
      in_task = in_task || tbb::task::current_context() != nullptr;
      for (std::uint32_t y = y0; y < y1; ++y) ++seen[y];
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), std::ptrdiff_t(rows)) << rows;
    EXPECT_EQ(in_task, rows > 131) << rows;
  }
}

}  // namespace
}  // namespace k7::image
