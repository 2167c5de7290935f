#include "board_track/alignment.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "board_track/correlation.h"
#include "board_track/luma_kernel_table.h"
#include "board_track/row_parallel.h"

namespace k7::board_track {

using namespace detail;

namespace {

void interpolate_row(const LumaImage& img, const Tap& ty, std::vector<float>& out) {
  out.resize(img.width);
  const float* r0 = img.row(ty.i0);
  const float* r1 = img.row(ty.i1);
  for (std::uint32_t i = 0; i < img.width; ++i) out[i] = lerp_rows(r0, r1, i, ty.f);
}

}  // namespace

namespace detail {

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

void accumulate_row(const LumaImage& ref, const LumaImage& img, std::uint32_t y, float cy, float s, float dy,
                    const ColumnSet& cols, RowScratch& scratch, NormalSums& out) {
  out.fill(0.0);
  RowInputs in;
  if (!prepare_row(ref, img, y, cy, s, dy, scratch, interpolate_row, in)) return;
  RowSums a;
  accumulate_columns(in, cols.taps, 0, a);
  out = lane_totals(a);
}

}  // namespace detail

namespace {

// The alignment's row kernel asked for: the fastest this processor runs, or the portable one.
RowAccumulation row_accumulation(RowKernel kernel) {
  return kernel == RowKernel::avx2 ? fastest_kernels().accumulate_row : accumulate_row;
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
  detail::align_level(ref, img, dx, dy, s, RowKernel::avx2);
}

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
  const auto coarsest = [&]() -> const LumaImage& {
    return out.halvings.empty() ? image : out.halvings.back();
  };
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
                                   {start.offset_x / 2.0f, start.offset_y / 2.0f, start.scale},
                                   give_up_below));
}

namespace detail {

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
