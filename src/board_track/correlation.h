#pragma once
// The correlation score of a grey reference against a searched image under a similarity transform (a uniform
// scale about the reference's centre, then a translation).
#include <cstdint>

#include "board_track/luma.h"

namespace k7::board_track {

// Pearson correlation of every second row and column of the reference against the searched image sampled
// bilinearly under the transform; -1 with fewer than 32 samples or a flat image.
float ncc_under_transform(const LumaImage& reference, const LumaImage& searched, float offset_x,
                          float offset_y, float scale, float center_x, float center_y);

// The same correlation on every `step`-th row and column of the reference (at least 1), for quick
// comparisons of nearby offsets; -1 with fewer than 32 samples or a flat image.
float ncc_under_transform_sampled(const LumaImage& reference, const LumaImage& searched, float offset_x,
                                  float offset_y, float scale, float center_x, float center_y,
                                  std::uint32_t step);

}  // namespace k7::board_track
