// The correlation of a reference against a searched image at every whole-pixel offset of a range, for the
// exhaustive searches (the coarse search of a tick's patch and the wide search of reacquisition), which score
// tens of thousands of neighbouring offsets.
//
// At one scale and one vertical offset, every horizontal offset samples the same interpolated rows of the
// searched image at the same fractions, only shifted by whole pixels: the rows are interpolated once, and
// eight neighbouring offsets are scored together, one to a vector lane. The correlation is the Pearson
// coefficient of ncc_under_transform (every second reference row and column from (0, 0), samples where the
// mapped position lies inside the searched image, -1 below 32 samples or for a flat pair), from single-pass
// sums: the same scores to rounding. The portable and the AVX2 kernels add the same floats in the same order,
// so their scores are equal bit for bit.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "board_track/luma.h"
#include "board_track/luma_kernels.h"
#include "util/cpu.h"

namespace k7::board_track {
namespace detail {
namespace {

constexpr std::uint32_t kSampleStep = 2;  // every second reference row and column
constexpr std::size_t kLeastSamples = 32;
constexpr float kShift = 128.0f;  // taken off every value, so that the float sums of a row stay small
constexpr std::int32_t kLanes = 8;

// A sampled reference column: where it falls in the searched image at offset 0 (u0, its whole part and
// fraction), and the offsets at which it lies inside the searched image ([lo, hi]).
struct Column {
  std::uint32_t x = 0;
  std::int32_t whole = 0;
  float fraction = 0;
  std::int32_t lo = 0, hi = 0;
};

// A sampled reference row that maps into the searched image at this vertical offset: its reference values
// (less kShift, one per sampled column) and the searched image interpolated at its position (less kShift),
// with `pad` zeros on either side.
struct Row {
  const float* a = nullptr;
  const float* b = nullptr;  // b[0] is the searched image's column 0
  const double* prefix_a = nullptr;   // prefix_a[k]: the sum of a[0 .. k - 1]
  const double* prefix_aa = nullptr;  // of a[i]²
};

// Which columns a block of eight offsets [d, d + 7] samples: those in [any_first, any_last) lie inside for
// some of the eight, those in [all_first, all_last) for all of them.
struct BlockColumns {
  std::size_t any_first = 0, all_first = 0, all_last = 0, any_last = 0;
};

BlockColumns block_columns(const std::vector<Column>& cols, std::int32_t d) {
  // lo and hi fall as the column moves right (a positive scale), so each set is a run of columns.
  BlockColumns b;
  const std::size_t n = cols.size();
  const auto first_with = [&](auto pred) {
    std::size_t i = 0;
    while (i < n && !pred(cols[i])) ++i;
    return i;
  };
  b.any_first = first_with([&](const Column& c) { return c.lo <= d + kLanes - 1; });
  b.all_first = std::max(b.any_first, first_with([&](const Column& c) { return c.lo <= d; }));
  b.any_last = std::max(b.any_first, first_with([&](const Column& c) { return c.hi < d; }));
  b.all_last = std::clamp(first_with([&](const Column& c) { return c.hi < d + kLanes - 1; }), b.all_first,
                          b.any_last);
  b.all_first = std::min(b.all_first, b.all_last);
  return b;
}

// The sums of one lane (one offset), as both kernels form them.
struct LaneSums {
  double n = 0, a = 0, aa = 0, b = 0, bb = 0, ab = 0;
};

float pearson(const LaneSums& s) {
  if (!(s.n >= double(kLeastSamples))) return -1.0f;
  const double cov = s.ab - s.a * s.b / s.n;
  const double va = s.aa - s.a * s.a / s.n;
  const double vb = s.bb - s.b * s.b / s.n;
  const double denom = std::sqrt(std::max(va, 0.0) * std::max(vb, 0.0));
  if (!(denom >= 1e-6)) return -1.0f;
  return float(cov / denom);
}

// Per block and row, in both kernels: the float sums of b, b², ab over the row's columns that lie inside
// (ascending), and of a, a², 1 over the columns inside for only some lanes; at the row's end each is added to
// the lane's double, then the sums over the columns inside for every lane (from the prefix sums).
void block_portable(const std::vector<Column>& cols, const std::vector<Row>& rows, std::int32_t d,
                    std::array<LaneSums, kLanes>& out) {
  const BlockColumns bc = block_columns(cols, d);
  out = {};
  for (const Row& r : rows) {
    for (std::int32_t l = 0; l < kLanes; ++l) {
      float fb = 0, fbb = 0, fab = 0, fa = 0, faa = 0, fn = 0;
      for (std::size_t i = bc.any_first; i < bc.any_last; ++i) {
        const Column& c = cols[i];
        const std::int32_t dx = d + l;
        if (dx < c.lo || dx > c.hi) continue;
        const float v0 = r.b[c.whole + dx], v1 = r.b[c.whole + dx + 1];
        const float b = v0 + (v1 - v0) * c.fraction;
        const float a = r.a[i];
        fb += b;
        fbb += b * b;
        fab += a * b;
        if (i < bc.all_first || i >= bc.all_last) {
          fa += a;
          faa += a * a;
          fn += 1.0f;
        }
      }
      LaneSums& s = out[std::size_t(l)];
      s.b += double(fb);
      s.bb += double(fbb);
      s.ab += double(fab);
      s.a += double(fa);
      s.aa += double(faa);
      s.n += double(fn);
      s.a += r.prefix_a[bc.all_last] - r.prefix_a[bc.all_first];
      s.aa += r.prefix_aa[bc.all_last] - r.prefix_aa[bc.all_first];
      s.n += double(bc.all_last - bc.all_first);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] inline void add_lanes(double* sums, __m256 v) {
  const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
  const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_loadu_pd(sums), lo));
  _mm256_storeu_pd(sums + 4, _mm256_add_pd(_mm256_loadu_pd(sums + 4), hi));
}

// The float sums of one row's columns, eight lanes each.
struct RowFloats {
  __m256 b, bb, ab, a, aa, n;
};

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sample8(const Row& r, const Column& c, std::int32_t d) {
  const float* p = r.b + c.whole + d;
  const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 1);
  return _mm256_add_ps(v0, _mm256_mul_ps(_mm256_sub_ps(v1, v0), _mm256_set1_ps(c.fraction)));
}

// A column inside for all eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_column(RowFloats& f, const Row& r, const Column& c,
                                                                   float a_value, std::int32_t d) {
  const __m256 b = sample8(r, c, d);
  const __m256 a = _mm256_set1_ps(a_value);
  f.b = _mm256_add_ps(f.b, b);
  f.bb = _mm256_add_ps(f.bb, _mm256_mul_ps(b, b));
  f.ab = _mm256_add_ps(f.ab, _mm256_mul_ps(a, b));
}

// A column inside for some lanes (lo <= d + l <= hi); the others add zeros.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_masked_column(RowFloats& f, const Row& r,
                                                                          const Column& c, float a_value,
                                                                          std::int32_t d, __m256i lanes) {
  const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(c.lo), lanes),
                                      _mm256_cmpgt_epi32(lanes, _mm256_set1_epi32(c.hi)));
  const __m256 in = _mm256_castsi256_ps(_mm256_andnot_si256(out, _mm256_set1_epi32(-1)));
  const __m256 b = _mm256_and_ps(sample8(r, c, d), in);
  const __m256 a = _mm256_and_ps(_mm256_set1_ps(a_value), in);
  f.b = _mm256_add_ps(f.b, b);
  f.bb = _mm256_add_ps(f.bb, _mm256_mul_ps(b, b));
  f.ab = _mm256_add_ps(f.ab, _mm256_mul_ps(a, b));
  f.a = _mm256_add_ps(f.a, a);
  f.aa = _mm256_add_ps(f.aa, _mm256_mul_ps(a, a));
  f.n = _mm256_add_ps(f.n, _mm256_and_ps(_mm256_set1_ps(1.0f), in));
}

[[gnu::target("avx2")]] void block_avx2(const std::vector<Column>& cols, const std::vector<Row>& rows,
                                        std::int32_t d, std::array<LaneSums, kLanes>& out) {
  const BlockColumns bc = block_columns(cols, d);
  // The lanes' sums as doubles, one array of eight per kind.
  alignas(32) std::array<std::array<double, kLanes>, 6> sums{};
  enum { N, A, AA, B, BB, AB };
  const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(d), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (const Row& r : rows) {
    const __m256 zero = _mm256_setzero_ps();
    RowFloats f{zero, zero, zero, zero, zero, zero};
    for (std::size_t i = bc.any_first; i < bc.all_first; ++i) add_masked_column(f, r, cols[i], r.a[i], d, lanes);
    for (std::size_t i = bc.all_first; i < bc.all_last; ++i) add_column(f, r, cols[i], r.a[i], d);
    for (std::size_t i = bc.all_last; i < bc.any_last; ++i) add_masked_column(f, r, cols[i], r.a[i], d, lanes);
    add_lanes(sums[B].data(), f.b);
    add_lanes(sums[BB].data(), f.bb);
    add_lanes(sums[AB].data(), f.ab);
    add_lanes(sums[A].data(), f.a);
    add_lanes(sums[AA].data(), f.aa);
    add_lanes(sums[N].data(), f.n);
    const double common_a = r.prefix_a[bc.all_last] - r.prefix_a[bc.all_first];
    const double common_aa = r.prefix_aa[bc.all_last] - r.prefix_aa[bc.all_first];
    const double common_n = double(bc.all_last - bc.all_first);
    for (std::size_t l = 0; l < kLanes; ++l) {
      sums[A][l] += common_a;
      sums[AA][l] += common_aa;
      sums[N][l] += common_n;
    }
  }
  for (std::size_t l = 0; l < kLanes; ++l)
    out[l] = {sums[N][l], sums[A][l], sums[AA][l], sums[B][l], sums[BB][l], sums[AB][l]};
}
#endif

using BlockKernel = void (*)(const std::vector<Column>&, const std::vector<Row>&, std::int32_t,
                             std::array<LaneSums, kLanes>&);

BlockKernel block_kernel(RowKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernel == RowKernel::avx2 && cpu::has_avx2()) return block_avx2;
#endif
  (void)kernel;
  return block_portable;
}

struct Mapped {
  std::uint32_t y;
  float v;
};

struct Scratch {
  std::vector<Column> cols;
  std::vector<Mapped> mapped;
  std::vector<Row> rows;
  std::vector<float> a, b;
  std::vector<double> prefix;
};

}  // namespace

void score_offset_row(const LumaImage& ref, const LumaImage& img, float s, float cx, float cy, float dy,
                      std::int32_t x0, std::int32_t nx, float* out, RowKernel kernel) {
  if (nx <= 0) return;
  std::fill(out, out + nx, -1.0f);
  if (ref.width == 0 || ref.height == 0 || img.width == 0 || img.height == 0 || !(s > 0.0f)) return;
  thread_local Scratch scratch;
  Scratch& sc = scratch;
  const float max_x = float(img.width - 1), max_y = float(img.height - 1);
  sc.cols.clear();
  for (std::uint32_t x = 0; x < ref.width; x += kSampleStep) {
    const float u0 = (float(x) - cx) * s + cx;
    if (!std::isfinite(u0)) continue;
    const float whole = std::floor(u0);
    // Inside for the offsets dx with 0 <= u0 + dx <= width - 1.
    sc.cols.push_back({x, std::int32_t(whole), u0 - whole, std::int32_t(std::ceil(-u0)),
                       std::int32_t(std::floor(max_x - u0))});
  }
  // Every column the lanes read, u0 + dx and the one right of it, lies within the padding.
  const std::int32_t last_dx = x0 + ((nx + kLanes - 1) / kLanes) * kLanes - 1;
  std::int32_t least = 0, most = std::int32_t(img.width);
  for (const Column& c : sc.cols) {
    least = std::min(least, c.whole + x0);
    most = std::max(most, c.whole + last_dx + 2);
  }
  const std::size_t pad = std::size_t(-least), stride = pad + std::size_t(most) + 1;
  const std::size_t nc = sc.cols.size();
  sc.rows.clear();
  sc.a.clear();
  sc.b.clear();
  sc.prefix.clear();
  std::vector<Mapped>& mapped = sc.mapped;
  mapped.clear();
  for (std::uint32_t y = 0; y < ref.height; y += kSampleStep) {
    const float v = (float(y) - cy) * s + cy + dy;
    if (v >= 0.0f && v <= max_y) mapped.push_back({y, v});
  }
  sc.a.resize(mapped.size() * nc);
  sc.b.assign(mapped.size() * stride, 0.0f);
  sc.prefix.resize(mapped.size() * 2 * (nc + 1));
  for (std::size_t k = 0; k < mapped.size(); ++k) {
    const std::uint32_t y = mapped[k].y;
    const float v = mapped[k].v;
    const auto i0 = std::uint32_t(v);
    const std::uint32_t i1 = std::min(i0 + 1, img.height - 1);
    const float fy = v - float(i0);
    const float* r0 = img.row(i0);
    const float* r1 = img.row(i1);
    float* b = sc.b.data() + k * stride + pad;
    for (std::uint32_t i = 0; i < img.width; ++i) b[i] = (r0[i] + (r1[i] - r0[i]) * fy) - kShift;
    float* a = sc.a.data() + k * nc;
    double* pa = sc.prefix.data() + k * 2 * (nc + 1);
    double* paa = pa + nc + 1;
    pa[0] = paa[0] = 0;
    const float* rr = ref.row(y);
    for (std::size_t i = 0; i < nc; ++i) {
      a[i] = rr[sc.cols[i].x] - kShift;
      pa[i + 1] = pa[i] + double(a[i]);
      paa[i + 1] = paa[i] + double(a[i]) * double(a[i]);
    }
    sc.rows.push_back({a, b, pa, paa});
  }
  if (sc.rows.empty() || nc == 0) return;
  const BlockKernel block = block_kernel(kernel);
  std::array<LaneSums, kLanes> sums;
  for (std::int32_t i = 0; i < nx; i += kLanes) {
    block(sc.cols, sc.rows, x0 + i, sums);
    for (std::int32_t l = 0; l < kLanes && i + l < nx; ++l) out[i + l] = pearson(sums[std::size_t(l)]);
  }
}

}  // namespace detail

void score_offsets(const LumaImage& reference, const LumaImage& searched, float scale, float center_x,
                   float center_y, std::int32_t x0, std::int32_t nx, std::int32_t y0, std::int32_t ny,
                   float* out) {
  const detail::RowKernel kernel = cpu::has_avx2() ? detail::RowKernel::avx2 : detail::RowKernel::portable;
  for (std::int32_t j = 0; j < ny; ++j)
    detail::score_offset_row(reference, searched, scale, center_x, center_y, float(y0 + j), x0, nx,
                             out + std::size_t(j) * std::size_t(std::max(nx, 0)), kernel);
}

}  // namespace k7::board_track
