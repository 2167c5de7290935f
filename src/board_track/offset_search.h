#pragma once
// The exhaustive searches over whole-pixel offsets: the scores of a range of offsets at one scale, and the
// coarse search of a patch over offsets and ten scales that finer searches start from.
#include <cstdint>

#include "board_track/alignment.h"
#include "board_track/luma.h"

namespace k7::board_track {

// The correlation of ncc_under_transform (to rounding: from single-pass sums) at every whole-pixel offset
// (x0 + i, y0 + j), i < nx, j < ny, at one scale; out[j·nx + i]. For the exhaustive searches, which score
// many neighbouring offsets: the searched image is interpolated once per row for all of them.
void score_offsets(const LumaImage& reference, const LumaImage& searched, float scale, float center_x,
                   float center_y, std::int32_t x0, std::int32_t nx, std::int32_t y0, std::int32_t ny,
                   float* out);

// Exhaustive search over offsets and ten scales on a copy of the pair reduced to about 80 pixels a side.
SearchStart coarse_pyramid_search(const LumaPatch& reference, const LumaPatch& patch);

}  // namespace k7::board_track
