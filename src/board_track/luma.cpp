#include "board_track/luma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "board_track/luma_kernels.h"
#include "util/cpu.h"

namespace k7::board_track {

namespace {

// Bilinear sampling: a coordinate splits into its two neighbour indices (the second clamped to the last one)
// and the fraction between them.
struct Tap {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float f = 0;
};

inline Tap make_tap(float v, std::uint32_t n) {
  const auto i0 = std::uint32_t(v);  // v >= 0 here, so this is the floor
  return {i0, std::min(i0 + 1, n - 1), v - float(i0)};
}

// The vertical step of a bilinear sample: the value at fraction fy between two rows. A sample is this on both
// neighbour columns, then the horizontal step between them.
inline float lerp_rows(const float* r0, const float* r1, std::uint32_t i, float fy) {
  return r0[i] + (r1[i] - r0[i]) * fy;
}

inline float lerp_columns(float a, float b, float fx) {
  return a + (b - a) * fx;
}

inline float bilinear(const float* r0, const float* r1, const Tap& tx, float fy) {
  return lerp_columns(lerp_rows(r0, r1, tx.i0, fy), lerp_rows(r0, r1, tx.i1, fy), tx.f);
}

// A sample from a row already interpolated vertically; equal to `bilinear` on the two source rows.
inline float sample_row(const float* row, const Tap& tx) {
  return lerp_columns(row[tx.i0], row[tx.i1], tx.f);
}

void interpolate_row(const LumaImage& img, const Tap& ty, std::vector<float>& out) {
  out.resize(img.width);
  const float* r0 = img.row(ty.i0);
  const float* r1 = img.row(ty.i1);
  for (std::uint32_t i = 0; i < img.width; ++i) out[i] = lerp_rows(r0, r1, i, ty.f);
}

// Runs body(begin, end) over [0, n): on worker threads when the work is large, else here. Callers keep their
// results per index and combine them in index order, so the threads never change a result.
constexpr std::size_t kParallelWork = 65536;  // pixels: below this a loop stays on the calling thread

template <class Body>
void for_rows(std::size_t n, std::size_t work, const Body& body) {
  if (work >= kParallelWork && n > 1)
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4),
                      [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
  else
    body(0, n);
}

struct CorrelateScratch {
  std::vector<std::pair<std::uint32_t, Tap>> cols, rows;
  std::vector<std::int32_t> left, right;  // the columns' taps, as the row kernels read them
  std::vector<float> fraction;
  std::vector<float> references, values;  // the samples of both images, row by row
  std::vector<std::array<double, 3>> partial;
};

// The row kernels of the correlation. Each row's sums run in four lanes (sample j of the row in lane j % 4)
// that make the row's sum as (lane 0 + lane 1) + (lane 2 + lane 3); the AVX2 kernels compute the same float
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

inline double lanes_total(const double* l) {
  return (l[0] + l[1]) + (l[2] + l[3]);
}

void interpolate_span(const float* r0, const float* r1, float fy, std::uint32_t from, std::uint32_t to,
                      float* line) {
  for (std::uint32_t i = from; i <= to; ++i) line[i] = lerp_rows(r0, r1, i, fy);
}

void sample_span(const float* line, const CorrelateScratch& taps, float* out) {
  const std::size_t n = taps.cols.size();
  for (std::size_t j = 0; j < n; ++j)
    out[j] = lerp_columns(line[taps.left[j]], line[taps.right[j]], taps.fraction[j]);
}

void sample_bilinear(const float* r0, const float* r1, float fy, const CorrelateScratch& taps, float* out) {
  const std::size_t n = taps.cols.size();
  for (std::size_t j = 0; j < n; ++j)
    out[j] = lerp_columns(lerp_rows(r0, r1, std::uint32_t(taps.left[j]), fy),
                          lerp_rows(r0, r1, std::uint32_t(taps.right[j]), fy), taps.fraction[j]);
}

std::array<double, 2> lane_sums(const float* a, const float* b, std::size_t n) {
  double sa[4]{}, sb[4]{};
  for (std::size_t j = 0; j < n; ++j) {
    sa[j % 4] += double(a[j]);
    sb[j % 4] += double(b[j]);
  }
  return {lanes_total(sa), lanes_total(sb)};
}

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

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void interpolate_span_avx2(const float* r0, const float* r1, float fy,
                                                   std::uint32_t from, std::uint32_t to, float* line) {
  const __m256 f = _mm256_set1_ps(fy);
  std::uint32_t i = from;
  for (; i + 8 <= to + 1; i += 8) {
    const __m256 a = _mm256_loadu_ps(r0 + i), b = _mm256_loadu_ps(r1 + i);
    _mm256_storeu_ps(line + i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
  }
  for (; i <= to; ++i) line[i] = lerp_rows(r0, r1, i, fy);
}

// Eight samples from the line where the columns' left taps step by one (or by two) and each right tap is its
// left one's neighbour, as at a zoom near 1: the taps' values are loaded side by side. False elsewhere.
[[gnu::target("avx2"), gnu::always_inline]] inline bool span_block8(const float* line,
                                                                    const std::int32_t* left,
                                                                    const std::int32_t* right, const float* f,
                                                                    float* out) {
  const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left));
  const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(r, _mm256_add_epi32(l, _mm256_set1_epi32(1)))) != -1)
    return false;
  const __m256i from = _mm256_set1_epi32(left[0]);
  const __m256i by_one = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256 a, b;
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(l, _mm256_add_epi32(from, by_one))) == -1) {
    a = _mm256_loadu_ps(line + left[0]);
    b = _mm256_loadu_ps(line + left[0] + 1);
  } else if (_mm256_movemask_epi8(
                 _mm256_cmpeq_epi32(l, _mm256_add_epi32(from, _mm256_add_epi32(by_one, by_one)))) == -1) {
    // line[left[0]] … line[left[0] + 15]: the even ones are the left taps, the odd ones the right taps (the
    // shuffles leave the pairs of each half in the order 0 2 1 3).
    const __m256 v0 = _mm256_loadu_ps(line + left[0]), v1 = _mm256_loadu_ps(line + left[0] + 8);
    a = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    b = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
  } else {
    return false;
  }
  _mm256_storeu_ps(out, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(f))));
  return true;
}

// Elsewhere the samples are taken one by one: gathering them is no faster on every processor.
[[gnu::target("avx2")]] void sample_span_avx2(const float* line, const CorrelateScratch& taps, float* out) {
  const std::size_t n = taps.cols.size();
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    if (span_block8(line, taps.left.data() + j, taps.right.data() + j, taps.fraction.data() + j, out + j))
      continue;
    for (std::size_t k = j; k < j + 8; ++k)
      out[k] = lerp_columns(line[taps.left[k]], line[taps.right[k]], taps.fraction[k]);
  }
  for (; j < n; ++j) out[j] = lerp_columns(line[taps.left[j]], line[taps.right[j]], taps.fraction[j]);
}

[[gnu::target("avx2")]] std::array<double, 2> lane_sums_avx2(const float* a, const float* b, std::size_t n) {
  __m256d va = _mm256_setzero_pd(), vb = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    va = _mm256_add_pd(va, _mm256_cvtps_pd(_mm_loadu_ps(a + j)));
    vb = _mm256_add_pd(vb, _mm256_cvtps_pd(_mm_loadu_ps(b + j)));
  }
  alignas(32) double sa[4], sb[4];
  _mm256_store_pd(sa, va);
  _mm256_store_pd(sb, vb);
  for (; j < n; ++j) {
    sa[j % 4] += double(a[j]);
    sb[j % 4] += double(b[j]);
  }
  return {lanes_total(sa), lanes_total(sb)};
}

[[gnu::target("avx2")]] std::array<double, 3> lane_products_avx2(const float* a, const float* b,
                                                                 std::size_t n, double ma, double mb) {
  const __m256d mean_a = _mm256_set1_pd(ma), mean_b = _mm256_set1_pd(mb);
  __m256d vc = _mm256_setzero_pd(), vaa = _mm256_setzero_pd(), vbb = _mm256_setzero_pd();
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d da = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(a + j)), mean_a);
    const __m256d db = _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(b + j)), mean_b);
    vc = _mm256_add_pd(vc, _mm256_mul_pd(da, db));
    vaa = _mm256_add_pd(vaa, _mm256_mul_pd(da, da));
    vbb = _mm256_add_pd(vbb, _mm256_mul_pd(db, db));
  }
  alignas(32) double cov[4], va[4], vb[4];
  _mm256_store_pd(cov, vc);
  _mm256_store_pd(va, vaa);
  _mm256_store_pd(vb, vbb);
  for (; j < n; ++j) {
    const double da = double(a[j]) - ma, db = double(b[j]) - mb;
    cov[j % 4] += da * db;
    va[j % 4] += da * da;
    vb[j % 4] += db * db;
  }
  return {lanes_total(cov), lanes_total(va), lanes_total(vb)};
}
#endif

const CorrelateKernels& correlate_kernels(detail::RowKernel kernel) {
  static const CorrelateKernels portable{interpolate_span, sample_span, sample_bilinear, lane_sums,
                                         lane_products};
#if defined(__x86_64__) || defined(__i386__)
  static const CorrelateKernels avx2{interpolate_span_avx2, sample_span_avx2, sample_bilinear, lane_sums_avx2,
                                     lane_products_avx2};
  if (kernel == detail::RowKernel::avx2 && cpu::has_avx2()) return avx2;
#endif
  (void)kernel;
  return portable;
}

float correlate_with(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s, float cx,
                     float cy, std::uint32_t step, std::size_t min_samples, CorrelateScratch& scratch,
                     const CorrelateKernels& kernels) {
  auto& cols = scratch.cols;
  auto& rows = scratch.rows;
  cols.clear();
  rows.clear();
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
  const std::uint32_t first = std::min(cols.front().second.i0, cols.back().second.i0);
  const std::uint32_t last = std::max(cols.front().second.i1, cols.back().second.i1);
  const bool by_line = std::size_t(last - first + 1) <= 3 * nc;
  std::vector<float>& a = scratch.references;
  std::vector<float>& b = scratch.values;
  if (!consecutive) a.resize(n);
  b.resize(n);
  const auto references = [&](std::size_t k) {
    return consecutive ? ref.row(rows[k].first) + cols.front().first : a.data() + k * nc;
  };
  auto& sums = scratch.partial;
  sums.resize(nr);
  for_rows(nr, n, [&](std::size_t k0, std::size_t k1) {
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
  if (!(denom >= 1e-6)) return -1.0f;
  return float(cov / denom);
}

// Pearson correlation of the reference (every `step`-th row and column from (0, 0)) against the searched
// image sampled bilinearly where the mapped position lies inside it; -1 below `min_samples` or for a flat
// pair. Sums run per row and then over the rows in order. Small calls (the exhaustive searches make many)
// reuse this thread's buffers; large ones, which spread over the worker threads, have their own.
float correlate_under_transform(const LumaImage& ref, const LumaImage& img, float dx, float dy, float s,
                                float cx, float cy, std::uint32_t step, std::size_t min_samples,
                                detail::RowKernel kernel = detail::RowKernel::avx2) {
  if (img.width == 0 || img.height == 0) return -1.0f;
  const CorrelateKernels& kernels = correlate_kernels(kernel);
  const std::size_t most = std::size_t((ref.width + step - 1) / step) * ((ref.height + step - 1) / step);
  if (most >= kParallelWork) {
    CorrelateScratch local;
    return correlate_with(ref, img, dx, dy, s, cx, cy, step, min_samples, local, kernels);
  }
  thread_local CorrelateScratch reused;
  return correlate_with(ref, img, dx, dy, s, cx, cy, step, min_samples, reused, kernels);
}

// The Lucas–Kanade taps of one reference column: the mapped position u and its neighbours u - 1 and u + 1.
struct ColumnTaps {
  std::uint32_t x = 0;
  float rx = 0;  // x - cx
  Tap mid, left, right;
};

void lk_columns(std::uint32_t ref_width, std::uint32_t img_width, float cx, float s, float dx,
                std::vector<ColumnTaps>& cols) {
  cols.clear();
  for (std::uint32_t x = 0; x < ref_width; ++x) {
    const float u = (float(x) - cx) * s + cx + dx;
    if (u >= 1.0f && u <= float(img_width) - 2.0f)
      cols.push_back({x, float(x) - cx, make_tap(u, img_width), make_tap(u - 1.0f, img_width),
                      make_tap(u + 1.0f, img_width)});
  }
}

inline float luma_of(const std::uint8_t* p) {
  return 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
}

// luma_of for n pixels of a row, eight at a time with AVX2 or four with SSE2 (the same products and sums in
// the same order, so the same values).
#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void luma_row_avx2(const std::uint8_t* src, float* dst, std::size_t n) {
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256 wr = _mm256_set1_ps(0.299f), wg = _mm256_set1_ps(0.587f), wb = _mm256_set1_ps(0.114f);
  std::size_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));  // R G B A, ...
    const __m256 r = _mm256_cvtepi32_ps(_mm256_and_si256(p, byte));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8), byte));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte));
    _mm256_storeu_ps(dst + x, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wr, r), _mm256_mul_ps(wg, g)),
                                            _mm256_mul_ps(wb, b)));
  }
  for (; x < n; ++x) dst[x] = luma_of(src + 4 * x);
}
#endif

void luma_row(const std::uint8_t* src, float* dst, std::size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  if (cpu::has_avx2()) return luma_row_avx2(src, dst, n);
#endif
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 wr = _mm_set1_ps(0.299f), wg = _mm_set1_ps(0.587f), wb = _mm_set1_ps(0.114f);
  for (; x + 4 <= n; x += 4) {
    const __m128i p =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));  // R G B A, R G B A, ...
    const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(p, byte));
    const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 8), byte));
    const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(p, 16), byte));
    _mm_storeu_ps(dst + x, _mm_add_ps(_mm_add_ps(_mm_mul_ps(wr, r), _mm_mul_ps(wg, g)), _mm_mul_ps(wb, b)));
  }
#endif
  for (; x < n; ++x) dst[x] = luma_of(src + 4 * x);
}

// The ten scales of the exhaustive search, in search order.
constexpr std::array<float, 10> kCoarseScales{0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.25f, 1.4f, 1.6f, 1.8f};

using detail::NormalSums;
using detail::RowKernel;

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

void fill_blocks(const std::vector<ColumnTaps>& taps, std::vector<ColumnBlock>& blocks) {
  blocks.resize(taps.size() / 8);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    ColumnBlock& block = blocks[b];
    const ColumnTaps* c = taps.data() + 8 * b;
    const auto indices = [](const ColumnTaps& t) {
      return std::array<std::uint32_t, ColumnBlock::kIndices>{t.mid.i0,   t.mid.i1,   t.left.i0, t.left.i1,
                                                              t.right.i0, t.right.i1, t.x};
    };
    const auto first = indices(c[0]);
    // The widest offset; an index below the block's first or reference columns that do not follow one
    // another make the block gather.
    std::int64_t widest = 0;
    bool scattered = false;
    for (int k = 0; k < 8; ++k) {
      const auto index = indices(c[k]);
      for (int i = 0; i < ColumnBlock::kIndices; ++i) {
        const std::int64_t d = std::int64_t(index[i]) - std::int64_t(first[i]);
        block.offset[i][k] = std::int32_t(d);
        if (d < 0) scattered = true;
        widest = std::max(widest, d);
      }
      if (c[k].x != c[0].x + std::uint32_t(k)) scattered = true;
      block.f[0][k] = c[k].mid.f;
      block.f[1][k] = c[k].left.f;
      block.f[2][k] = c[k].right.f;
      block.rx[k] = c[k].rx;
    }
    for (int i = 0; i < ColumnBlock::kIndices; ++i) block.first[i] = std::int32_t(first[i]);
    block.load = scattered      ? BlockLoad::gather
                 : widest <= 7  ? BlockLoad::window
                 : widest <= 15 ? BlockLoad::two_windows
                                : BlockLoad::gather;
  }
}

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

void accumulate_row(const LumaImage& ref, const LumaImage& img, std::uint32_t y, float cy, float s, float dy,
                    const ColumnSet& cols, RowScratch& scratch, NormalSums& out) {
  out.fill(0.0);
  RowInputs in;
  if (!prepare_row(ref, img, y, cy, s, dy, scratch, interpolate_row, in)) return;
  RowSums a;
  accumulate_columns(in, cols.taps, 0, a);
  out = lane_totals(a);
}

#if defined(__x86_64__) || defined(__i386__)
// The AVX2 kernel computes the same float terms eight columns at a time (the same samples, loaded and
// permuted or gathered; each expression evaluated as written, with separate multiplies and adds and no fused
// multiply-add) and adds their products to the same two-lane sums, pair by pair in column order.

// The rows it samples are interpolated with room for a window of sixteen values at any column.
constexpr std::uint32_t kWindowRoom = 16;

[[gnu::target("avx2")]] void interpolate_row_avx2(const LumaImage& img, const Tap& ty,
                                                  std::vector<float>& out) {
  if (out.size() < img.width + kWindowRoom) out.assign(img.width + kWindowRoom, 0.0f);
  const float* r0 = img.row(ty.i0);
  const float* r1 = img.row(ty.i1);
  const __m256 f = _mm256_set1_ps(ty.f);
  std::uint32_t i = 0;
  for (; i + 8 <= img.width; i += 8) {
    const __m256 a = _mm256_loadu_ps(r0 + i), b = _mm256_loadu_ps(r1 + i);
    _mm256_storeu_ps(out.data() + i, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
  }
  for (; i < img.width; ++i) out[i] = lerp_rows(r0, r1, i, ty.f);
}

// row[index] for the eight columns of a block, loaded as the block allows; every way gives the same values.
template <BlockLoad Load>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 values8(const float* row, const ColumnBlock& b,
                                                                  int index) {
  const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(b.offset[index].data()));
  if constexpr (Load == BlockLoad::gather) {
    return _mm256_i32gather_ps(row, _mm256_add_epi32(_mm256_set1_epi32(b.first[index]), d), 4);
  } else {
    const float* w = row + b.first[index];
    if constexpr (Load == BlockLoad::window) {
      return _mm256_permutevar8x32_ps(_mm256_loadu_ps(w), d);
    } else {
      // The permutes use the offset's low three bits; bit 3 (moved to the sign) picks the second window.
      return _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(w), d),
                              _mm256_permutevar8x32_ps(_mm256_loadu_ps(w + 8), d),
                              _mm256_castsi256_ps(_mm256_slli_epi32(d, 28)));
    }
  }
}

// sample_row of the block's eight columns with tap 0 (mid), 1 (left) or 2 (right).
template <BlockLoad Load>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sample8(const float* row, const ColumnBlock& b,
                                                                  int tap) {
  const __m256 a = values8<Load>(row, b, 2 * tap);
  const __m256 c = values8<Load>(row, b, 2 * tap + 1);
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(c, a), _mm256_load_ps(b.f[tap].data())));
}

// The two-lane sums while the AVX2 kernel runs, two of them to a register (lanes 0 and 1 of the first, then
// those of the second), the last one alone.
struct WideSums {
  __m256d h00_h11, h02_g1, g0_h12, h01_h22;
  __m128d g2;
};

// Columns 0 and 1 of two terms of four columns, and columns 2 and 3.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d first(const __m256d u, const __m256d v) {
  return _mm256_permute2f128_pd(u, v, 0x20);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256d second(const __m256d u, const __m256d v) {
  return _mm256_permute2f128_pd(u, v, 0x31);
}

// Two sums in one register: the first + a × c and the second + b × d, over columns 0 and 1 of the four, then
// over columns 2 and 3.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_pairs(__m256d& sum, const __m256d a,
                                                                  const __m256d b, const __m256d c,
                                                                  const __m256d d) {
  sum = _mm256_add_pd(sum, _mm256_mul_pd(first(a, b), first(c, d)));
  sum = _mm256_add_pd(sum, _mm256_mul_pd(second(a, b), second(c, d)));
}

// Adds the products of four columns, as doubles, to the two-lane sums.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_quad(WideSums& a, const __m128 j0,
                                                                 const __m128 j1, const __m128 j2,
                                                                 const __m128 e) {
  const __m256d d0 = _mm256_cvtps_pd(j0), d1 = _mm256_cvtps_pd(j1), d2 = _mm256_cvtps_pd(j2),
                d3 = _mm256_cvtps_pd(e);
  add_pairs(a.h00_h11, d0, d1, d0, d1);  // j0 j0, j1 j1
  add_pairs(a.h02_g1, d0, d1, d2, d3);   // j0 j2, j1 e
  add_pairs(a.g0_h12, d0, d1, d3, d2);   // j0 e, j1 j2
  add_pairs(a.h01_h22, d0, d2, d1, d2);  // j0 j1, j2 j2
  const __m256d p = _mm256_mul_pd(d2, d3);
  a.g2 = _mm_add_pd(a.g2, _mm256_castpd256_pd128(p));
  a.g2 = _mm_add_pd(a.g2, _mm256_extractf128_pd(p, 1));
}

// The float terms of a block's eight columns, stored as j0, j1, j2 and e of the eight columns at t.
template <BlockLoad Load>
[[gnu::target("avx2"), gnu::always_inline]] inline void block_terms(const RowInputs& in, const ColumnBlock& b,
                                                                    __m256 ry, float* t) {
  constexpr int mid = 0, left = 1, right = 2;
  // x / 2 and x × 0.5 are the same correctly rounded value for every float x.
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 j0 =
      _mm256_mul_ps(_mm256_sub_ps(sample8<Load>(in.rm, b, right), sample8<Load>(in.rm, b, left)), half);
  const __m256 j1 =
      _mm256_mul_ps(_mm256_sub_ps(sample8<Load>(in.rd, b, mid), sample8<Load>(in.ru, b, mid)), half);
  _mm256_storeu_ps(t, j0);
  _mm256_storeu_ps(t + 8, j1);
  _mm256_storeu_ps(t + 16,
                   _mm256_add_ps(_mm256_mul_ps(j0, _mm256_load_ps(b.rx.data())), _mm256_mul_ps(j1, ry)));
  const __m256 r =
      Load == BlockLoad::gather ? values8<Load>(in.rr, b, 6) : _mm256_loadu_ps(in.rr + b.first[6]);
  _mm256_storeu_ps(t + 24, _mm256_sub_ps(r, sample8<Load>(in.rm, b, mid)));
}

[[gnu::target("avx2")]] void accumulate_row_avx2(const LumaImage& ref, const LumaImage& img, std::uint32_t y,
                                                 float cy, float s, float dy, const ColumnSet& cols,
                                                 RowScratch& scratch, NormalSums& out) {
  out.fill(0.0);
  RowInputs in;
  if (!prepare_row(ref, img, y, cy, s, dy, scratch, interpolate_row_avx2, in)) return;
  // First the float terms of every whole block of eight columns, then their sums: two short loops leave
  // the registers to the sums.
  const std::size_t nb = cols.blocks.size();
  std::vector<float>& terms = scratch.terms;
  terms.resize(32 * nb);
  const __m256 ry = _mm256_set1_ps(in.ry);
  for (std::size_t b = 0; b < nb; ++b) {
    const ColumnBlock& block = cols.blocks[b];
    float* t = terms.data() + 32 * b;
    switch (block.load) {
      case BlockLoad::window:
        block_terms<BlockLoad::window>(in, block, ry, t);
        break;
      case BlockLoad::two_windows:
        block_terms<BlockLoad::two_windows>(in, block, ry, t);
        break;
      case BlockLoad::gather:
        block_terms<BlockLoad::gather>(in, block, ry, t);
        break;
    }
  }
  WideSums w{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
             _mm_setzero_pd()};
  for (std::size_t q = 0; q < 8 * nb; q += 4) {  // four columns at a time
    const float* t = terms.data() + 32 * (q / 8) + q % 8;
    add_quad(w, _mm_loadu_ps(t), _mm_loadu_ps(t + 8), _mm_loadu_ps(t + 16), _mm_loadu_ps(t + 24));
  }
  const std::size_t j = 8 * nb;
  RowSums a{_mm256_castpd256_pd128(w.h00_h11),
            _mm256_castpd256_pd128(w.h01_h22),
            _mm256_castpd256_pd128(w.h02_g1),
            _mm256_extractf128_pd(w.h00_h11, 1),
            _mm256_extractf128_pd(w.g0_h12, 1),
            _mm256_extractf128_pd(w.h01_h22, 1),
            _mm256_castpd256_pd128(w.g0_h12),
            _mm256_extractf128_pd(w.h02_g1, 1),
            w.g2};
  accumulate_columns(in, cols.taps, j, a);
  out = lane_totals(a);
}

RowAccumulation row_accumulation(RowKernel kernel) {
  return kernel == RowKernel::avx2 && cpu::has_avx2() ? accumulate_row_avx2 : accumulate_row;
}
#else
RowAccumulation row_accumulation(RowKernel) {
  return accumulate_row;
}
#endif

RowKernel default_kernel() {
  return cpu::has_avx2() ? RowKernel::avx2 : RowKernel::portable;
}

// Solves H·Δ = g by Gaussian elimination with partial pivoting; false when a pivot is below 1e-12.
bool solve3(std::array<std::array<double, 4>, 3> m, std::array<double, 3>& x) {
  for (int col = 0; col < 3; ++col) {
    int pivot = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    if (!(std::abs(m[pivot][col]) >= 1e-12)) return false;
    std::swap(m[col], m[pivot]);
    for (int r = col + 1; r < 3; ++r) {
      const double f = m[r][col] / m[col][col];
      for (int k = col; k < 4; ++k) m[r][k] -= f * m[col][k];
    }
  }
  for (int r = 2; r >= 0; --r) {
    double acc = m[r][3];
    for (int k = r + 1; k < 3; ++k) acc -= m[r][k] * x[k];
    x[r] = acc / m[r][r];
  }
  return true;
}

void align_level(const LumaImage& ref, const LumaImage& img, float& dx, float& dy, float& s) {
  detail::align_level(ref, img, dx, dy, s, default_kernel());
}

}  // namespace

LumaImage frame_to_luma(const image::Rgba8& frame) {
  LumaImage out(frame.width, frame.height);
  luma_row(frame.pixels.data(), out.pixels.data(), std::size_t(frame.width) * frame.height);
  return out;
}

namespace {

// The window of the frame that a patch of half-size (hx, hy) around (cx, cy) covers, clamped to the frame
// (at least one pixel): columns x0 .. x1 - 1, rows y0 .. y1 - 1. The frame is not empty.
struct PatchWindow {
  std::int64_t x0, y0, x1, y1;
};

PatchWindow patch_window(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy, std::int32_t hx,
                         std::int32_t hy) {
  const std::int64_t w = frame.width, h = frame.height;
  const std::int64_t x0 = std::clamp<std::int64_t>(std::int64_t(cx) - hx, 0, w - 1);
  const std::int64_t x1 = std::clamp<std::int64_t>(std::int64_t(cx) + hx, x0 + 1, w);
  const std::int64_t y0 = std::clamp<std::int64_t>(std::int64_t(cy) - hy, 0, h - 1);
  const std::int64_t y1 = std::clamp<std::int64_t>(std::int64_t(cy) + hy, y0 + 1, h);
  return {x0, y0, x1, y1};
}

}  // namespace

std::optional<LumaPatch> crop_luma_patch(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy,
                                         std::int32_t hx, std::int32_t hy) {
  if (frame.width == 0 || frame.height == 0) return std::nullopt;
  const auto [x0, y0, x1, y1] = patch_window(frame, cx, cy, hx, hy);
  LumaPatch patch;
  patch.image = LumaImage(std::uint32_t(x1 - x0), std::uint32_t(y1 - y0));
  const std::size_t pw = std::size_t(x1 - x0), ph = std::size_t(y1 - y0);
  for_rows(ph, pw * ph, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      luma_row(frame.at(std::uint32_t(x0), std::uint32_t(y0 + std::int64_t(r))),
               patch.image.row(std::uint32_t(r)), pw);
    }
  });
  patch.center_x = float(x0) + float(x1 - x0) / 2.0f;
  patch.center_y = float(y0) + float(y1 - y0) / 2.0f;
  return patch;
}

LumaImage downsample_half(const LumaImage& in) {
  LumaImage out(std::max(in.width / 2, 1u), std::max(in.height / 2, 1u));
  downsample_half_rows(in, out, 0, out.height);
  return out;
}

void downsample_half_rows(const LumaImage& in, LumaImage& out, std::uint32_t first_row,
                          std::uint32_t end_row) {
  if (in.width == 0 || in.height == 0) {
    std::fill(out.row(first_row), out.row(first_row) + std::size_t(end_row - first_row) * out.width, 0.0f);
    return;
  }
  const auto clamp_index = [](std::int64_t i, std::uint32_t n) {
    return std::uint32_t(std::clamp<std::int64_t>(i, 0, std::int64_t(n) - 1));
  };
  std::vector<std::array<std::uint32_t, 3>> cols(out.width);
  for (std::uint32_t x = 0; x < out.width; ++x)
    cols[x] = {clamp_index(2 * std::int64_t(x) - 1, in.width), clamp_index(2 * std::int64_t(x), in.width),
               clamp_index(2 * std::int64_t(x) + 1, in.width)};
  // Columns 1 .. inner - 1 read 2x - 1, 2x and 2x + 1 without clamping.
  const std::uint32_t inner = in.width >= 2 ? std::min(out.width, (in.width - 2) / 2 + 1) : 0;
  // The filter's row sums (l + 2m + r) of one input row; each input row serves two output rows.
  const auto row_sums = [&](std::uint32_t y, float* sums) {
    const float* a = in.row(y);
    const auto clamped = [&](std::uint32_t x) {
      const auto [l, m, r] = cols[x];
      sums[x] = a[l] + 2.0f * a[m] + a[r];
    };
    clamped(0);
    std::uint32_t x = 1;
#if defined(__SSE2__)
    // Four outputs from the inputs 2x - 1 … 2x + 7 (the loads reach 2x + 8, inside the row while x + 4 is
    // still below `inner`): the left, middle and right taps are every second one from 2x - 1, 2x and 2x + 1
    // (the same sums in the same order).
    const __m128 two = _mm_set1_ps(2.0f);
    for (; x + 4 < inner; x += 4) {
      const float* q = a + 2 * x - 1;
      const __m128 v0 = _mm_loadu_ps(q), v1 = _mm_loadu_ps(q + 4);
      const __m128 l = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 m = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
      const __m128 r = _mm_shuffle_ps(_mm_loadu_ps(q + 2), _mm_loadu_ps(q + 6), _MM_SHUFFLE(2, 0, 2, 0));
      _mm_storeu_ps(sums + x, _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(two, m)), r));
    }
#endif
    for (; x < inner; ++x) sums[x] = a[2 * x - 1] + 2.0f * a[2 * x] + a[2 * x + 1];
    for (std::uint32_t x = std::max(inner, 1u); x < out.width; ++x) clamped(x);
  };
  const std::size_t rows = end_row - first_row;
  for_rows(rows, rows * out.width, [&](std::size_t r0, std::size_t r1) {
    std::vector<float> sums(3 * std::size_t(out.width));
    float* above = sums.data();
    float* mid = above + out.width;
    float* below = mid + out.width;
    const std::size_t y0 = first_row + r0, y1 = first_row + r1;
    for (std::size_t y = y0; y < y1; ++y) {
      const std::int64_t c = 2 * std::int64_t(y);
      if (y == y0)
        row_sums(clamp_index(c - 1, in.height), above);
      else
        std::swap(above, below);  // the row below the last output row is the one above this one
      row_sums(clamp_index(c, in.height), mid);
      row_sums(clamp_index(c + 1, in.height), below);
      float* dst = out.row(std::uint32_t(y));
      for (std::uint32_t x = 0; x < out.width; ++x) dst[x] = (above[x] + 2.0f * mid[x] + below[x]) / 16.0f;
    }
  });
}

const LumaPatch* PatchCut::cut(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy, std::int32_t hx,
                               std::int32_t hy) {
  if (frame.width == 0 || frame.height == 0) {
    valid_ = false;
    return nullptr;
  }
  const auto [x0, y0, x1, y1] = patch_window(frame, cx, cy, hx, hy);
  const auto pw = std::uint32_t(x1 - x0), ph = std::uint32_t(y1 - y0);
  const std::size_t bytes = 4 * std::size_t(pw);
  const bool same_window = valid_ && frame_width_ == frame.width && frame_height_ == frame.height &&
                           x0_ == x0 && y0_ == y0 && x1_ == x1 && y1_ == y1;
  if (!same_window) {
    valid_ = true;
    frame_width_ = frame.width;
    frame_height_ = frame.height;
    x0_ = x0, y0_ = y0, x1_ = x1, y1_ = y1;
    if (patch_.image.width != pw || patch_.image.height != ph) patch_.image = LumaImage(pw, ph);
    pixels_.resize(bytes * ph);
    patch_.center_x = float(x0) + float(x1 - x0) / 2.0f;
    patch_.center_y = float(y0) + float(y1 - y0) / 2.0f;
    levels_valid_ = false;
    changed_.clear();
  }
  // Rows whose pixels are those kept are the rows of the patch already; the others are converted and kept.
  std::vector<std::uint8_t> converted(ph);
  for_rows(ph, std::size_t(pw) * ph, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::uint8_t* now = frame.at(std::uint32_t(x0), std::uint32_t(y0 + std::int64_t(r)));
      std::uint8_t* kept = pixels_.data() + r * bytes;
      if (same_window && std::memcmp(now, kept, bytes) == 0) continue;
      std::memcpy(kept, now, bytes);
      luma_row(now, patch_.image.row(std::uint32_t(r)), pw);
      converted[r] = 1;
    }
  });
  rows_converted_ = 0;
  for (std::uint32_t r = 0; r < ph; ++r) {
    if (!converted[r]) continue;
    ++rows_converted_;
    if (!changed_.empty() && changed_.back().end == r)
      ++changed_.back().end;
    else
      changed_.push_back({r, r + 1});
  }
  return &patch_;
}

const AlignmentLevels& PatchCut::levels() {
  if (!levels_valid_) {
    levels_ = alignment_levels(patch_.image);
    levels_valid_ = true;
    changed_.clear();
    return levels_;
  }
  // Each halving's row y is made of the rows 2y - 1 .. 2y + 1 of the level above it (clamped).
  std::vector<Rows> changed = std::move(changed_);
  changed_.clear();
  std::sort(changed.begin(), changed.end(), [](const Rows& a, const Rows& b) { return a.begin < b.begin; });
  const LumaImage* above = &patch_.image;
  for (LumaImage& level : levels_.halvings) {
    std::vector<Rows> made;
    for (const Rows& c : changed) {
      const std::uint32_t begin = c.begin / 2, end = std::min(level.height, (c.end + 2) / 2);
      if (begin >= end) continue;
      if (!made.empty() && made.back().end >= begin)
        made.back().end = std::max(made.back().end, end);
      else
        made.push_back({begin, end});
    }
    for (const Rows& m : made) downsample_half_rows(*above, level, m.begin, m.end);
    changed = std::move(made);
    above = &level;
  }
  return levels_;
}

float ncc_under_transform(const LumaImage& reference, const LumaImage& searched, float offset_x,
                          float offset_y, float scale, float center_x, float center_y) {
  return correlate_under_transform(reference, searched, offset_x, offset_y, scale, center_x, center_y, 2, 32);
}

float ncc_under_transform_sampled(const LumaImage& reference, const LumaImage& searched, float offset_x,
                                  float offset_y, float scale, float center_x, float center_y,
                                  std::uint32_t step) {
  return correlate_under_transform(reference, searched, offset_x, offset_y, scale, center_x, center_y,
                                   std::max(step, 1u), 32);
}

SearchStart coarse_pyramid_search(const LumaPatch& reference, const LumaPatch& patch) {
  // The pair itself while no halving is needed, else the halvings (the first read from the pair, not a copy).
  LumaImage ref_halved, img_halved;
  const LumaImage* ref_level = &reference.image;
  const LumaImage* img_level = &patch.image;
  float factor = 1.0f;
  while (std::max(ref_level->width, ref_level->height) > 80 &&
         std::min(ref_level->width, ref_level->height) > 16) {
    ref_halved = downsample_half(*ref_level);
    img_halved = downsample_half(*img_level);
    ref_level = &ref_halved;
    img_level = &img_halved;
    factor *= 2.0f;
  }
  const LumaImage& ref = *ref_level;
  const LumaImage& img = *img_level;
  const std::int32_t qx = std::max<std::int32_t>(std::int32_t(ref.width / 2), 4);
  const std::int32_t qy = std::max<std::int32_t>(std::int32_t(ref.height / 2), 4);
  const float cx = float(ref.width) / 2.0f;
  const float cy = float(ref.height) / 2.0f;
  const std::size_t nx = std::size_t(2 * qx + 1), ny = std::size_t(2 * qy + 1);
  const std::size_t rows = kCoarseScales.size() * ny;
  std::vector<float> scores(rows * nx);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, rows), [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t r = range.begin(); r != range.end(); ++r)
          score_offsets(ref, img, kCoarseScales[r / ny], cx, cy, -qx, std::int32_t(nx),
                        std::int32_t(r % ny) - qy, 1, scores.data() + r * nx);
      });
  // Scanned in loop order (scale, then dy, then dx): the first of equal scores wins.
  float best = -2.0f;
  SearchStart start;
  for (std::size_t k = 0; k < scores.size(); ++k) {
    if (scores[k] > best) {
      best = scores[k];
      const std::size_t r = k / nx;
      start = {float(std::int32_t(k % nx) - qx), float(std::int32_t(r % ny) - qy), kCoarseScales[r / ny]};
    }
  }
  return {start.offset_x * factor, start.offset_y * factor, start.scale};
}

namespace {

// Aligns level by level, coarsest first, then scores at the finest level's full size. Levels 0 .. n - 1.
// The finest level starts where the coarser ones brought the start, or at the start itself when that
// correlates better there. The levels' own optima lie a few hundredths of a pixel apart, and the damped
// iterations close such a gap slowly (a few percent of it an iteration on a large level): a start already at
// the match, as a board at rest gives every tick, would otherwise be pulled off it by the coarse levels and
// walked back over dozens of full-size iterations on every tick.
//
// With `give_up_below` above -1, an alignment that correlates below it at the level above the finest once
// that level is aligned stops there, with that level's score: the finest level scores a little below the
// coarser ones, so such a match could not come near a usable score, and the finest level's iterations,
// which are most of an alignment's cost, would run to their limit for nothing.
PatchMatch align_levels(const LumaImage* const* refs, const LumaImage* const* imgs, std::size_t n,
                        SearchStart start, float give_up_below) {
  float dx = start.offset_x, dy = start.offset_y, s = start.scale;
  for (std::size_t level = n; level-- > 1;) {
    const float f = float(1u << level);
    dx /= f;
    dy /= f;
    align_level(*refs[level], *imgs[level], dx, dy, s);
    dx *= f;
    dy *= f;
  }
  if (n > 1 && give_up_below > -1.0f) {
    const LumaImage& r1 = *refs[1];
    const float coarse = ncc_under_transform(r1, *imgs[1], dx / 2.0f, dy / 2.0f, s, float(r1.width) / 2.0f,
                                             float(r1.height) / 2.0f);
    if (!(coarse >= give_up_below)) return {dx, dy, s, coarse};
  }
  const LumaImage& reference = *refs[0];
  const LumaImage& searched = *imgs[0];
  const float cx = float(reference.width) / 2.0f, cy = float(reference.height) / 2.0f;
  if (n > 1 && (dx != start.offset_x || dy != start.offset_y || s != start.scale) &&
      ncc_under_transform(reference, searched, start.offset_x, start.offset_y, start.scale, cx, cy) >
          ncc_under_transform(reference, searched, dx, dy, s, cx, cy)) {
    dx = start.offset_x;
    dy = start.offset_y;
    s = start.scale;
  }
  align_level(reference, searched, dx, dy, s);
  const float score = correlate_under_transform(reference, searched, dx, dy, s, cx, cy, 1, 64);
  return {dx, dy, s, score};
}

bool halves_first(const LumaImage& image) {
  return std::min(image.width, image.height) >= 700;
}

PatchMatch at_full_size(PatchMatch m) {
  m.offset_x *= 2.0f;
  m.offset_y *= 2.0f;
  return m;
}

// The levels of the pyramid made of `image`, finest first.
std::size_t pyramid_levels(const LumaImage& image, const AlignmentLevels& levels,
                           std::array<const LumaImage*, 3>& out) {
  std::size_t n = 0;
  if (image.width == 0 || image.height == 0) return n;
  if (!levels.halved) out[n++] = &image;
  for (std::size_t i = 0; i < levels.halvings.size() && n < out.size(); ++i) out[n++] = &levels.halvings[i];
  return n;
}

}  // namespace

PatchMatch ncc_search(const LumaImage& reference, const LumaImage& searched, SearchStart start) {
  // Level 0 is the pair itself; only the halvings are made.
  std::array<LumaImage, 2> ref_halves, img_halves;
  std::array<const LumaImage*, 3> refs{&reference, nullptr, nullptr};
  std::array<const LumaImage*, 3> imgs{&searched, nullptr, nullptr};
  std::size_t levels = 1;
  while (levels < 3 && std::min(refs[levels - 1]->width, refs[levels - 1]->height) >= 32) {
    ref_halves[levels - 1] = downsample_half(*refs[levels - 1]);
    img_halves[levels - 1] = downsample_half(*imgs[levels - 1]);
    refs[levels] = &ref_halves[levels - 1];
    imgs[levels] = &img_halves[levels - 1];
    ++levels;
  }
  return align_levels(refs.data(), imgs.data(), levels, start, -1.0f);
}

PatchMatch match_reference(const LumaPatch& reference, const LumaPatch& patch, SearchStart start) {
  const LumaImage& ref = reference.image;
  const LumaImage& img = patch.image;
  if (ref.width == img.width && ref.height == img.height && halves_first(ref))
    return at_full_size(ncc_search(downsample_half(ref), downsample_half(img),
                                   {start.offset_x / 2.0f, start.offset_y / 2.0f, start.scale}));
  return ncc_search(ref, img, start);
}

AlignmentLevels alignment_levels(const LumaImage& image) {
  AlignmentLevels out;
  if (image.width == 0 || image.height == 0) return out;
  out.halved = halves_first(image);
  if (out.halved) out.halvings.push_back(downsample_half(image));
  // Up to three levels, each halved again while its smaller side is at least 32.
  const std::size_t own_level = out.halved ? 0 : 1;
  const auto coarsest = [&]() -> const LumaImage& { return out.halvings.empty() ? image : out.halvings.back(); };
  while (own_level + out.halvings.size() < 3 && std::min(coarsest().width, coarsest().height) >= 32)
    out.halvings.push_back(downsample_half(coarsest()));
  return out;
}

PatchMatch match_levels(const LumaImage& reference, const AlignmentLevels& reference_levels,
                        const LumaImage& patch, const AlignmentLevels& patch_levels, SearchStart start,
                        float give_up_below) {
  std::array<const LumaImage*, 3> refs{}, imgs{};
  const std::size_t n =
      std::min(pyramid_levels(reference, reference_levels, refs), pyramid_levels(patch, patch_levels, imgs));
  if (n == 0) return {start.offset_x, start.offset_y, start.scale, -1.0f};
  if (!reference_levels.halved) return align_levels(refs.data(), imgs.data(), n, start, give_up_below);
  return at_full_size(align_levels(refs.data(), imgs.data(), n,
                                   {start.offset_x / 2.0f, start.offset_y / 2.0f, start.scale}, give_up_below));
}

namespace detail {

float correlation(const LumaImage& reference, const LumaImage& searched, float dx, float dy, float s,
                  std::uint32_t step, RowKernel kernel) {
  return correlate_under_transform(reference, searched, dx, dy, s, float(reference.width) / 2.0f,
                                   float(reference.height) / 2.0f, std::max(step, 1u), 32, kernel);
}

NormalSums row_normal_sums(const LumaImage& ref, const LumaImage& img, std::uint32_t y, float dx, float dy,
                           float s, RowKernel kernel) {
  ColumnSet cols;
  lk_columns(ref.width, img.width, float(ref.width) / 2.0f, s, dx, cols.taps);
  fill_blocks(cols.taps, cols.blocks);
  RowScratch scratch;
  NormalSums out{};
  row_accumulation(kernel)(ref, img, y, float(ref.height) / 2.0f, s, dy, cols, scratch, out);
  return out;
}

// Gauss–Newton iterations of one pyramid level; (dx, dy) in this level's pixels.
void align_level(const LumaImage& ref, const LumaImage& img, float& dx, float& dy, float& s,
                 RowKernel kernel) {
  const RowAccumulation accumulate = row_accumulation(kernel);
  const bool blocks = accumulate != accumulate_row;  // the AVX2 kernel reads the taps in blocks
  const float cx = float(ref.width) / 2.0f;
  const float cy = float(ref.height) / 2.0f;
  ColumnSet cols;
  std::vector<NormalSums> rows(ref.height);
  for (int iter = 0; iter < 40; ++iter) {
    lk_columns(ref.width, img.width, cx, s, dx, cols.taps);
    if (blocks) fill_blocks(cols.taps, cols.blocks);
    for_rows(ref.height, cols.taps.size() * ref.height, [&](std::size_t y0, std::size_t y1) {
      RowScratch scratch;
      for (std::size_t y = y0; y < y1; ++y)
        accumulate(ref, img, std::uint32_t(y), cy, s, dy, cols, scratch, rows[y]);
    });
    // Rows are summed in row order whatever the partition, so the result does not depend on the threads.
    NormalSums t{};
    for (const NormalSums& r : rows)
      for (std::size_t k = 0; k < t.size(); ++k) t[k] += r[k];
    const double damp = std::max(t[0] + t[3] + t[5], 1.0) * 0.001 / 3.0;
    std::array<std::array<double, 4>, 3> m{
        {{t[0] + damp, t[1], t[2], t[6]}, {t[1], t[3] + damp, t[4], t[7]}, {t[2], t[4], t[5] + damp, t[8]}}};
    std::array<double, 3> delta{};
    if (!solve3(m, delta)) break;
    dx += float(delta[0]);
    dy += float(delta[1]);
    s += float(delta[2]);
    if (std::abs(delta[2]) < 1e-5 && std::abs(delta[0]) + std::abs(delta[1]) < 0.001) break;
  }
}

}  // namespace detail

}  // namespace k7::board_track
