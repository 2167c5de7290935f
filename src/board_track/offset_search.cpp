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
#include "board_track/offset_search.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "board_track/luma_kernel_table.h"

namespace k7::board_track {
namespace detail {
namespace {

constexpr std::uint32_t kSampleStep = 2;  // every second reference row and column
constexpr std::size_t kLeastSamples = 32;
constexpr float kShift = 128.0f;  // taken off every value, so that the float sums of a row stay small

float pearson(const LaneSums& s) {
  if (!(s.n >= double(kLeastSamples))) return -1.0f;
  const double cov = s.ab - s.a * s.b / s.n;
  const double va = s.aa - s.a * s.a / s.n;
  const double vb = s.bb - s.b * s.b / s.n;
  const double denom = std::sqrt(std::max(va, 0.0) * std::max(vb, 0.0));
  if (!(denom >= 1e-6)) return -1.0f;
  return float(cov / denom);
}

// The block kernel asked for: the fastest this processor runs, or the portable one.
BlockKernel block_kernel(RowKernel kernel) {
  return kernel == RowKernel::avx2 ? fastest_kernels().offset_block : block_portable;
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

namespace {

// The ten scales of the exhaustive search, in search order.
constexpr std::array<float, 10> kCoarseScales{0.6f, 0.7f, 0.8f, 0.9f, 1.0f, 1.1f, 1.25f, 1.4f, 1.6f, 1.8f};

}  // namespace

void score_offsets(const LumaImage& reference, const LumaImage& searched, float scale, float center_x,
                   float center_y, std::int32_t x0, std::int32_t nx, std::int32_t y0, std::int32_t ny,
                   float* out) {
  const detail::RowKernel kernel = detail::RowKernel::avx2;  // the fastest
  for (std::int32_t j = 0; j < ny; ++j)
    detail::score_offset_row(reference, searched, scale, center_x, center_y, float(y0 + j), x0, nx,
                             out + std::size_t(j) * std::size_t(std::max(nx, 0)), kernel);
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
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rows),
                    [&](const tbb::blocked_range<std::size_t>& range) {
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

}  // namespace k7::board_track
