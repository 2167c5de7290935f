#pragma once
// Grey patches cut from frames: one window of a frame at a time, and the cut a tracker keeps from frame to
// frame, which converts again only what changed.
#include <cstdint>
#include <optional>
#include <vector>

#include "board_track/alignment.h"
#include "board_track/luma.h"
#include "image/image.h"

namespace k7::board_track {

// The window [cx - hx, cx + hx) × [cy - hy, cy + hy), cut short (not shifted) at the frame's edges. A frame
// of zero width or height has no patch.
std::optional<LumaPatch> crop_luma_patch(const image::Rgba8& frame, std::int32_t cx, std::int32_t cy,
                                         std::int32_t hx, std::int32_t hy);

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

}  // namespace k7::board_track
