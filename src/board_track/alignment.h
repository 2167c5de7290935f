#pragma once
// The coarse-to-fine Lucas–Kanade alignment of a grey reference against a patch over (offset, scale), and the
// pyramids it aligns on.
#include <vector>

#include "board_track/luma.h"

namespace k7::board_track {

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

// Coarse-to-fine Lucas–Kanade alignment over (offset, scale), then a final score at full size.
PatchMatch ncc_search(const LumaImage& reference, const LumaImage& searched, SearchStart start);

// ncc_search, at half resolution for same-sized pairs whose smaller side is 700 pixels or more.
PatchMatch match_reference(const LumaPatch& reference, const LumaPatch& patch, SearchStart start);

// The pyramid match_reference aligns one image of a same-sized pair on: the image (halved first when its
// smaller side is 700 pixels or more) and up to two halvings of it. Made once, a reference's pyramid serves
// every tick, and a patch's every match of the tick. An image that is not halved first is the pyramid's
// finest level as it stands, not a copy of it: the pyramid is used with the image it was made of.
struct AlignmentLevels {
  std::vector<LumaImage> halvings;  // the levels made of the image, finest first; empty for no image
  bool halved = false;              // the image was halved first, so it is no level of its own
  bool operator==(const AlignmentLevels&) const = default;
};

AlignmentLevels alignment_levels(const LumaImage& image);

// match_reference on the pyramids of a same-sized pair, each given with the image it was made of (the same
// result). With `give_up_below` above -1, an alignment that scores below it on the level above the finest,
// once that level is aligned, stops there and gives that score (always below a usable match's).
PatchMatch match_levels(const LumaImage& reference, const AlignmentLevels& reference_levels,
                        const LumaImage& patch, const AlignmentLevels& patch_levels, SearchStart start,
                        float give_up_below = -1.0f);

}  // namespace k7::board_track
