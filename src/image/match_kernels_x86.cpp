// Correlation kernels for x86-64, chosen at run time by what the processor has:
// - "avx2": 16-bit multiply-add (vpmaddwd) of pixel pairs against broadcast template pairs;
// - "avx512-vnni": 8-bit dot products (vpdpbusd) of pixel quads against broadcast template quads, the template
//   stored as T - 128 in signed bytes and the 128 * sum(I) term added back from an integral image.
// Both are exact: 32-bit lanes are emptied into 64-bit totals before they can overflow.
//
// Layout: for each placement x of an output row, lane x of a strip register holds the pixels x + k .. of the row, so
// one contiguous load serves 8 or 16 neighbouring placements and each template element is loaded once per strip.
#include <immintrin.h>

#include <array>
#include <utility>
#include <vector>

#include "image/match_kernels.h"
#include "util/cpu.h"

namespace k7::image::detail {
namespace {


// Rows of 32-bit lanes: lane x packs pixels x .. x + Group - 1 of an image row (zero past the row's end), in bytes
// (Group 4) or 16-bit halves (Group 2). Rows have `stride` lanes, zero past the image width.
template <int Group>
struct PackedRows {
  std::size_t stride = 0;
  const std::uint32_t* lanes = nullptr;

  PackedRows(const Gray8& image, std::size_t slack, std::vector<std::uint32_t>& storage) : stride(image.width + slack) {
    storage.resize(stride * image.height);
    std::uint32_t* base = storage.data();
    lanes = base;
    parallel_rows(image.height, std::size_t(image.width) * Group, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) pack_row(image, y, base + y * stride);
    });
  }
  const std::uint32_t* row(std::uint32_t y) const { return lanes + y * stride; }

 private:
  void pack_row(const Gray8& image, std::uint32_t y, std::uint32_t* dst) const {
      const std::uint8_t* src = image.row(y);
      const std::uint32_t w = image.width;
      const std::uint32_t full = w >= Group ? w - Group + 1 : 0;
      for (std::uint32_t x = 0; x < full; ++x) {
        std::uint32_t v = 0;
        for (int k = 0; k < Group; ++k) v |= std::uint32_t(src[x + k]) << (k * (32 / Group));
        dst[x] = v;
      }
      for (std::uint32_t x = full; x < w; ++x) {
        std::uint32_t v = 0;
        for (std::uint32_t k = 0; x + k < w; ++k) v |= std::uint32_t(src[x + k]) << (k * (32 / Group));
        dst[x] = v;
      }
      std::fill(dst + w, dst + stride, 0u);
  }
};

// Template rows packed the same way, `groups` lanes per row of value(t) per pixel (zero past the template's width),
// with `pad` zero rows before and after the template.
template <int Group, class Value>
std::vector<std::uint32_t> pack_template(const Gray8& t, std::uint32_t groups, std::uint32_t pad, Value value) {
  std::vector<std::uint32_t> out(std::size_t(groups) * (t.height + 2 * pad), 0);
  for (std::uint32_t j = 0; j < t.height; ++j) {
    const std::uint8_t* src = t.row(j);
    std::uint32_t* dst = out.data() + std::size_t(j + pad) * groups;
    for (std::uint32_t g = 0; g < groups; ++g) {
      std::uint32_t word = 0;
      for (std::uint32_t k = 0; k < Group && g * Group + k < t.width; ++k)
        word |= (value(src[g * Group + k]) & ((1u << (32 / Group)) - 1)) << (k * (32 / Group));
      dst[g] = word;
    }
  }
  return out;
}

// Template rows a 32-bit lane can take: each instruction adds at most `per_op` to it, `groups` times per row.
std::uint32_t rows_per_flush(std::uint32_t groups, std::uint64_t per_op) {
  const std::uint64_t rows = std::uint64_t(0x7fffffff) / (per_op * groups);
  return rows < 1 ? 1 : std::uint32_t(rows);
}

struct StripArgs {
  const std::uint32_t* image;  // packed row y, at the strip's first placement
  std::size_t stride;
  const std::uint32_t* templ;  // packed template, from Rows - 1 zero rows before its first row
  std::uint32_t groups;        // packed lanes per template row
  std::uint32_t th;
  std::uint32_t flush_rows;
  std::int64_t* totals[4];  // output rows y .. y + Rows - 1: Lanes * R sums each, accumulated
};

// The vector operations of one instruction set. Everything is inlined into strip functions of that target.
struct Avx2Ops {
  using V = __m256i;
  // Accumulators: at most kAccumulators of the 16 registers, in strips of up to kMaxStrip registers on kRows rows.
  static constexpr int kLanes = 8, kGroup = 2, kMaxStrip = 6, kRows = 2, kAccumulators = 12;
  static constexpr std::uint64_t kPerOp = 2 * 255 * 255;
  [[gnu::always_inline, gnu::target("avx2")]] static V zero() { return _mm256_setzero_si256(); }
  [[gnu::always_inline, gnu::target("avx2")]] static V load(const std::uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::always_inline, gnu::target("avx2")]] static V broadcast(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }
  [[gnu::always_inline, gnu::target("avx2")]] static V dot(V acc, V pixels, V t) {
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pixels, t));
  }
  [[gnu::always_inline, gnu::target("avx2")]] static void add_to(std::int64_t* totals, V acc) {
    alignas(32) std::int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    for (int l = 0; l < 8; ++l) totals[l] += lanes[l];
  }
};

struct VnniOps {
  using V = __m512i;
  static constexpr int kLanes = 16, kGroup = 4, kMaxStrip = 8, kRows = 4, kAccumulators = 16;
  static constexpr std::uint64_t kPerOp = 4 * 255 * 128;
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vnni")]] static V zero() { return _mm512_setzero_si512(); }
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vnni")]] static V load(const std::uint32_t* p) {
    return _mm512_loadu_si512(p);
  }
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vnni")]] static V broadcast(std::uint32_t v) {
    return _mm512_set1_epi32(int(v));
  }
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vnni")]] static V dot(V acc, V pixels, V t) {
    return _mm512_dpbusd_epi32(acc, pixels, t);
  }
  [[gnu::always_inline, gnu::target("avx512f,avx512bw,avx512vnni")]] static void add_to(std::int64_t* totals, V acc) {
    alignas(64) std::int32_t lanes[16];
    _mm512_store_si512(lanes, acc);
    for (int l = 0; l < 16; ++l) totals[l] += lanes[l];
  }
};

// The strip functions, one set per instruction set (the body needs the target of its operations).
#define K7_STRIP_TARGET "avx2"
#define K7_STRIP_OPS Avx2Ops
#define K7_STRIP_NAME avx2_strip
#include "image/match_strip.inc"
#undef K7_STRIP_TARGET
#undef K7_STRIP_OPS
#undef K7_STRIP_NAME

#define K7_STRIP_TARGET "avx512f,avx512bw,avx512vnni"
#define K7_STRIP_OPS VnniOps
#define K7_STRIP_NAME vnni_strip
#include "image/match_strip.inc"
#undef K7_STRIP_TARGET
#undef K7_STRIP_OPS
#undef K7_STRIP_NAME

using StripFn = void (*)(const StripArgs&);
using FinishFn = void (*)(const MatchJob&, std::uint32_t, const std::int64_t*);

// strips[rows - 1][r - 1]: the strip of r registers over `rows` output rows (only those within `Accumulators`).
template <int MaxR, int MaxRows, int Accumulators, template <int, int> class Strip>
constexpr auto strip_table() {
  std::array<std::array<StripFn, MaxR>, MaxRows> t{};
  [&]<int... I>(std::integer_sequence<int, I...>) {
    (
        [&] {
          constexpr int r = I % MaxR + 1, rows = I / MaxR + 1;
          if constexpr (r * rows <= Accumulators) t[rows - 1][r - 1] = &Strip<r, rows>::run;
        }(),
        ...);
  }(std::make_integer_sequence<int, MaxR * MaxRows>());
  return t;
}

template <int R, int Rows>
struct Avx2Strip {
  static void run(const StripArgs& a) { avx2_strip<R, Rows>(a); }
};
template <int R, int Rows>
struct VnniStrip {
  static void run(const StripArgs& a) { vnni_strip<R, Rows>(a); }
};

[[gnu::target("avx2")]] void avx2_finish(const MatchJob& job, std::uint32_t y, const std::int64_t* dots) {
  job.finish_row<0>(y, dots);
}
// The template was stored as T - 128: sum(I * T) = sum(I * (T - 128)) + 128 * sum(I).
[[gnu::target("avx512f,avx512dq,avx512bw,avx512vl")]] void vnni_finish(const MatchJob& job, std::uint32_t y,
                                                                        const std::int64_t* dots) {
  job.finish_row<128>(y, dots);
}

// Runs the strips over groups of output rows (fewer in the last group), then `finish` per row. Narrow maps take the
// most rows per strip (fewer loads per multiply-add), wide ones the widest strips (fewer strips per row).
template <class Ops, template <int, int> class Strip>
void run_strips(const MatchJob& job, std::uint32_t groups, FinishFn finish,
                std::uint32_t (*value)(std::uint8_t)) {
  constexpr int kLanes = Ops::kLanes, kRows = Ops::kRows, kWidth = kLanes * Ops::kMaxStrip;
  static constexpr auto strips = strip_table<Ops::kMaxStrip, kRows, Ops::kAccumulators, Strip>();
  const std::uint32_t group_rows = job.nx > std::uint32_t(kLanes * Ops::kAccumulators / kRows) ? 2 : kRows;
  const int max_r = std::min(Ops::kMaxStrip, Ops::kAccumulators / int(group_rows));
  const std::uint32_t strip_width = std::uint32_t(kLanes * max_r);
  const std::vector<std::uint32_t> packed = pack_template<Ops::kGroup>(*job.templ, groups, kRows - 1, value);
  const PackedRows<Ops::kGroup> rows(*job.image, kWidth + 16, *job.scratch);
  const std::uint32_t th = job.templ->height, flush_rows = rows_per_flush(groups, Ops::kPerOp);
  const std::uint32_t padded = (job.nx + strip_width - 1) / strip_width * strip_width;
  const std::uint32_t row_groups = (job.ny + group_rows - 1) / group_rows;
  parallel_rows(row_groups, std::size_t(job.nx) * job.templ->width * th * group_rows / 16, [&](std::uint32_t g0, std::uint32_t g1) {
    std::vector<std::int64_t> dots(std::size_t(kRows) * padded);
    for (std::uint32_t g = g0; g < g1; ++g) {
      const std::uint32_t y = g * group_rows, n = std::min<std::uint32_t>(group_rows, job.ny - y);
      std::fill(dots.begin(), dots.end(), 0);
      for (std::uint32_t x0 = 0; x0 < job.nx; x0 += strip_width) {
        const int r = std::min(max_r, int((job.nx - x0 + kLanes - 1) / kLanes));
        StripArgs args{rows.row(y) + x0, rows.stride, packed.data() + std::size_t(kRows - n) * groups, groups, th,
                       flush_rows, {}};
        for (int k = 0; k < kRows; ++k) args.totals[k] = dots.data() + std::size_t(k) * padded + x0;
        strips[n - 1][r - 1](args);
      }
      for (std::uint32_t k = 0; k < n; ++k) finish(job, y + k, dots.data() + std::size_t(k) * padded);
    }
  });
}

void avx2_kernel(const MatchJob& job) {
  run_strips<Avx2Ops, Avx2Strip>(job, (job.templ->width + 1) / 2, &avx2_finish,
                                 [](std::uint8_t v) { return std::uint32_t(v); });
}

void vnni_kernel(const MatchJob& job) {
  run_strips<VnniOps, VnniStrip>(job, (job.templ->width + 3) / 4, &vnni_finish,
                                 [](std::uint8_t v) { return std::uint32_t(std::uint8_t(int(v) - 128)); });
}

}  // namespace

std::span<const NamedKernel> cpu_kernels() {
  static const std::vector<NamedKernel> kernels = [] {
    std::vector<NamedKernel> k;
    if (cpu::has_avx2()) k.push_back({"avx2", &avx2_kernel});
    if (cpu::has_avx512_vnni()) k.push_back({"avx512-vnni", &vnni_kernel});
    return k;
  }();
  return kernels;
}

}  // namespace k7::image::detail
