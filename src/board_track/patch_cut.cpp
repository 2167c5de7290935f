/*
 * Cuts a clamped window of an RGBA frame into a grey patch, either in one go (crop_luma_patch) or
 * step by step through PatchCut. PatchCut keeps the window's raw RGBA bytes and converts again
 * only the rows whose bytes differ. Both use patch_window for the clamping and compute the centre
 * the same way, so their patches agree. PatchCut::cut records converted rows as runs in changed_.
 * levels() then either rebuilds the whole pyramid or halves again only the rows those runs reach,
 * and it clears changed_, so each call describes the cuts made since the previous one.
 */
#include "board_track/patch_cut.h"

#include <algorithm>
#include <cstring>

#include "board_track/luma_kernel_table.h"
#include "board_track/row_parallel.h"

namespace k7::board_track {

using detail::for_rows;

namespace {

// The window of the frame that a patch of half-size (hx, hy) around (cx, cy) covers, clamped to the frame
// (at least one pixel): columns x0 .. x1 - 1, rows y0 .. y1 - 1. The frame is not empty.
struct PatchWindow {
  std::int64_t x0, y0, x1, y1;
};

// Example: a frame 100 wide, cx = 5 and hx = 10 give x0 = clamp(-5, 0, 99) = 0 and x1 = clamp(15,
// 1, 100) = 15, so the window is cut short to 15 columns rather than shifted. The lower bound x0 +
// 1 keeps at least one column for hx = 0 or a centre off the frame, and 64-bit sums keep cx ± hx
// from overflowing.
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
  // patch_window needs a frame that is not empty: with a width of zero, the upper bound w - 1
  // would fall below the lower bound 0.
  if (frame.width == 0 || frame.height == 0) return std::nullopt;
  const auto [x0, y0, x1, y1] = patch_window(frame, cx, cy, hx, hy);
  LumaPatch patch;
  patch.image = LumaImage(std::uint32_t(x1 - x0), std::uint32_t(y1 - y0));
  const std::size_t pw = std::size_t(x1 - x0), ph = std::size_t(y1 - y0);
  const detail::LumaRow luma_row = detail::fastest_kernels().luma_row;
  // Each row writes only its own output row, so splitting the rows over threads cannot change the
  // patch.
  for_rows(ph, pw * ph, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      luma_row(frame.at(std::uint32_t(x0), std::uint32_t(y0 + std::int64_t(r))),
               patch.image.row(std::uint32_t(r)), pw);
    }
  });
  // The centre is the middle of the clamped window, not (cx, cy): with x0 = 0 and x1 = 15 it is
  // 7.5, although cx was 5.
  patch.center_x = float(x0) + float(x1 - x0) / 2.0f;
  patch.center_y = float(y0) + float(y1 - y0) / 2.0f;
  return patch;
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
  // Kept rows can stand in for the frame only after a cut of the same window in a frame of the
  // same size; any difference resets the cached state below.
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
    // After a new window, every row is converted, so levels() rebuilds the whole pyramid instead
    // of tracking runs.
    levels_valid_ = false;
    changed_.clear();
  }
  // Rows whose pixels are those kept are the rows of the patch already; the others are converted and kept.
  const detail::LumaRow luma_row = detail::fastest_kernels().luma_row;
  // One flag per row, so threads write distinct elements; the flags are gathered afterwards in row
  // order.
  std::vector<std::uint8_t> converted(ph);
  for_rows(ph, std::size_t(pw) * ph, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::uint8_t* now = frame.at(std::uint32_t(x0), std::uint32_t(y0 + std::int64_t(r)));
      std::uint8_t* kept = pixels_.data() + r * bytes;
      // On a new window the comparison is skipped, so every row is copied and converted.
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
    // Consecutive converted rows merge into one run, e.g. rows 3, 4, 5 become {3, 6}. Runs from
    // several cuts pile up until levels(), which sorts them.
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
      // A changed run [b, e) above reaches halved rows b / 2 through e / 2. Example: rows [4, 6)
      // reach halved row 2 (rows 3..5) and row 3 (rows 5..7), giving begin 2 and end (6 + 2) / 2 =
      // 4, clamped to the level's height.
      const std::uint32_t begin = c.begin / 2, end = std::min(level.height, (c.end + 2) / 2);
      if (begin >= end) continue;
      // The runs are sorted by begin and halving keeps that order, so only the last run can
      // overlap or touch the next one.
      if (!made.empty() && made.back().end >= begin)
        made.back().end = std::max(made.back().end, end);
      else
        made.push_back({begin, end});
    }
    for (const Rows& m : made) downsample_half_rows(*above, level, m.begin, m.end);
    // The next level is redone only from the rows just rebuilt here.
    changed = std::move(made);
    above = &level;
  }
  return levels_;
}

}  // namespace k7::board_track
