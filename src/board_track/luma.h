#pragma once
// Grey float images and the patch matching the board tracker is built on: conversion and cropping of frames,
// halving, a correlation score under a similarity transform (uniform scale about the reference's centre, then
// a translation), an exhaustive coarse search and a coarse-to-fine Lucas–Kanade alignment.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "image/image.h"

namespace k7::board_track {

// Grey image of 32-bit floats, row-major; values 0.299 R + 0.587 G + 0.114 B of 8-bit pixels (0 … 255).
struct LumaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> pixels;

  LumaImage() = default;
  LumaImage(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t(w) * h) {}

  float* row(std::uint32_t y) { return pixels.data() + std::size_t(y) * width; }
  const float* row(std::uint32_t y) const { return pixels.data() + std::size_t(y) * width; }
  float at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
  bool operator==(const LumaImage&) const = default;
};

// A grey patch cut from a frame, with its centre in frame pixels (left edge plus half the width, top edge
// plus half the height).
struct LumaPatch {
  LumaImage image;
  float center_x = 0;
  float center_y = 0;
  bool operator==(const LumaPatch&) const = default;
};

// Result of a search: the reference's centre lies at its own image coordinates plus (offset_x, offset_y) in
// the searched image; `scale` is how much larger the content is drawn there; `score` is a correlation
// coefficient, -1 when none was computed.
struct PatchMatch {
  float offset_x = 0;
  float offset_y = 0;
  float scale = 1;
  float score = -1;
};

// Where a finer search starts.
struct SearchStart {
  float offset_x = 0;
  float offset_y = 0;
  float scale = 1;
};

LumaImage frame_to_luma(const image::Rgba8& frame);

// The window [cx - hx, cx + hx) × [cy - hy, cy + hy), cut short (not shifted) at the frame's edges. A frame
// of zero width or height has no patch.
std::optional<LumaPatch> crop_luma_patch(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy,
                                         std::int32_t hx, std::int32_t hy);

// Half size (at least 1 × 1), each pixel the 3 × 3 binomial average around (2x, 2y) with clamped indices.
LumaImage downsample_half(const LumaImage& image);
// Rows [y0, y1) of downsample_half(image), written into `half`, which has its size.
void downsample_half_rows(const LumaImage& image, LumaImage& half, std::uint32_t y0, std::uint32_t y1);

// Pearson correlation of every second row and column of the reference against the searched image sampled
// bilinearly under the transform; -1 with fewer than 32 samples or a flat image.
float ncc_under_transform(const LumaImage& reference, const LumaImage& searched, float offset_x,
                          float offset_y, float scale, float center_x, float center_y);

// The same correlation on every `step`-th row and column of the reference (at least 1), for quick
// comparisons of nearby offsets; -1 with fewer than 32 samples or a flat image.
float ncc_under_transform_sampled(const LumaImage& reference, const LumaImage& searched, float offset_x,
                                  float offset_y, float scale, float center_x, float center_y,
                                  std::uint32_t step);

// The correlation of ncc_under_transform (to rounding: from single-pass sums) at every whole-pixel offset
// (x0 + i, y0 + j), i < nx, j < ny, at one scale; out[j·nx + i]. For the exhaustive searches, which score many
// neighbouring offsets: the searched image is interpolated once per row for all of them.
void score_offsets(const LumaImage& reference, const LumaImage& searched, float scale, float center_x,
                   float center_y, std::int32_t x0, std::int32_t nx, std::int32_t y0, std::int32_t ny,
                   float* out);

// Exhaustive search over offsets and ten scales on a copy of the pair reduced to about 80 pixels a side.
SearchStart coarse_pyramid_search(const LumaPatch& reference, const LumaPatch& patch);

// Coarse-to-fine Lucas–Kanade alignment over (offset, scale), then a final score at full size.
PatchMatch ncc_search(const LumaImage& reference, const LumaImage& searched, SearchStart start);

// ncc_search, at half resolution for same-sized pairs whose smaller side is 700 pixels or more.
PatchMatch match_reference(const LumaPatch& reference, const LumaPatch& patch, SearchStart start);

// The pyramid match_reference aligns one image of a same-sized pair on: the image (halved first when its
// smaller side is 700 pixels or more) and up to two halvings of it. Made once, a reference's pyramid serves
// every tick, and a patch's every match of the tick. An image that is not halved first is the pyramid's finest
// level as it stands, not a copy of it: the pyramid is used with the image it was made of.
struct AlignmentLevels {
  std::vector<LumaImage> halvings;  // the levels made of the image, finest first; empty for no image
  bool halved = false;              // the image was halved first, so it is no level of its own
  bool operator==(const AlignmentLevels&) const = default;
};

AlignmentLevels alignment_levels(const LumaImage& image);

// crop_luma_patch of the frames a window shows one after another, and its alignment_levels, kept from one cut
// to the next: where the same window of a frame of the same size is cut again, only the rows whose pixels
// changed since are converted again, and only the pyramid's rows made from them are halved again (the game's
// picture changes in a few small areas while the board stands). Equal to crop_luma_patch and
// alignment_levels of the frame, bit for bit.
class PatchCut {
 public:
  // The patch of the window (as crop_luma_patch cuts it; none for a frame of zero width or height), valid
  // until the next cut.
  const LumaPatch* cut(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy, std::int32_t hx,
                       std::int32_t hy);
  // The pyramid of the patch cut last.
  const AlignmentLevels& levels();
  // How many of the patch's rows the last cut converted.
  std::uint32_t rows_converted() const { return rows_converted_; }

  // What it keeps is no state of its owner: every cut gives what crop_luma_patch gives.
  bool operator==(const PatchCut&) const { return true; }

 private:
  struct Rows {
    std::uint32_t begin, end;
  };
  bool valid_ = false;
  std::uint32_t frame_width_ = 0, frame_height_ = 0;
  std::int64_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::vector<std::uint8_t> pixels_;  // the frame's RGBA over the window the patch was cut from
  LumaPatch patch_;
  AlignmentLevels levels_;
  bool levels_valid_ = false;
  std::vector<Rows> changed_;  // rows of the patch converted since `levels_` was made
  std::uint32_t rows_converted_ = 0;
};

// match_reference on the pyramids of a same-sized pair, each given with the image it was made of (the same
// result). With `give_up_below` above -1, an alignment that scores below it on the level above the finest,
// once that level is aligned, stops there and gives that score (always below a usable match's).
PatchMatch match_levels(const LumaImage& reference, const AlignmentLevels& reference_levels,
                        const LumaImage& patch, const AlignmentLevels& patch_levels, SearchStart start,
                        float give_up_below = -1.0f);

}  // namespace k7::board_track
