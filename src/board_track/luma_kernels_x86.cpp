// The vector kernels of the patch matching for x86-64 processors: SSE2, which every one runs, and AVX2 where
// the processor runs it (util/cpu.h). Each computes the same floats and doubles in the same order as its
// portable counterpart, with separate multiplies and adds (no fused multiply-add), so that every result is
// the same bit for bit whichever kernel ran.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "board_track/luma_kernel_table.h"
#include "util/cpu.h"

namespace k7::board_track::detail {
namespace {

// The grey conversion: eight pixels at a time with AVX2, four with SSE2.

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

void luma_row_sse2(const std::uint8_t* src, float* dst, std::size_t n) {
  std::size_t x = 0;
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
  for (; x < n; ++x) dst[x] = luma_of(src + 4 * x);
}

// The halving's row sums, four at a time: four outputs from the inputs 2x - 1 … 2x + 7 (the loads reach
// 2x + 8, inside the row while x + 4 is still below `to`): the left, middle and right taps are every second
// one from 2x - 1, 2x and 2x + 1.
void halving_row_sums_sse2(const float* a, float* sums, std::uint32_t from, std::uint32_t to) {
  std::uint32_t x = from;
  const __m128 two = _mm_set1_ps(2.0f);
  for (; x + 4 < to; x += 4) {
    const float* q = a + 2 * x - 1;
    const __m128 v0 = _mm_loadu_ps(q), v1 = _mm_loadu_ps(q + 4);
    const __m128 l = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 m = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 r = _mm_shuffle_ps(_mm_loadu_ps(q + 2), _mm_loadu_ps(q + 6), _MM_SHUFFLE(2, 0, 2, 0));
    _mm_storeu_ps(sums + x, _mm_add_ps(_mm_add_ps(l, _mm_mul_ps(two, m)), r));
  }
  halving_row_sums_portable(a, sums, x, to);
}

// The correlation's row kernels.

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

// The alignment's row kernel.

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

// The exhaustive searches' block kernel.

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

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 sample8(const Row& r, const Column& c,
                                                                  std::int32_t d) {
  const float* p = r.b + c.whole + d;
  const __m256 v0 = _mm256_loadu_ps(p), v1 = _mm256_loadu_ps(p + 1);
  return _mm256_add_ps(v0, _mm256_mul_ps(_mm256_sub_ps(v1, v0), _mm256_set1_ps(c.fraction)));
}

// A column inside for all eight lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_column(RowFloats& f, const Row& r,
                                                                   const Column& c, float a_value,
                                                                   std::int32_t d) {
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
    for (std::size_t i = bc.any_first; i < bc.all_first; ++i)
      add_masked_column(f, r, cols[i], r.a[i], d, lanes);
    for (std::size_t i = bc.all_first; i < bc.all_last; ++i) add_column(f, r, cols[i], r.a[i], d);
    for (std::size_t i = bc.all_last; i < bc.any_last; ++i)
      add_masked_column(f, r, cols[i], r.a[i], d, lanes);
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

}  // namespace

const LumaKernelTable& fastest_kernels() {
  static const CorrelateKernels avx2_correlate = [] {
    CorrelateKernels k = portable_correlate_kernels();
    k.interpolate = interpolate_span_avx2;
    k.sample_line = sample_span_avx2;
    k.sums = lane_sums_avx2;
    k.products = lane_products_avx2;
    return k;
  }();
  static const LumaKernelTable avx2{luma_row_avx2, halving_row_sums_sse2, &avx2_correlate,
                                    accumulate_row_avx2, block_avx2};
  static const LumaKernelTable sse2{luma_row_sse2, halving_row_sums_sse2, &portable_correlate_kernels(),
                                    accumulate_row, block_portable};
  return cpu::has_avx2() ? avx2 : sse2;
}

}  // namespace k7::board_track::detail
