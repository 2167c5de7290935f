#pragma once
// How the tracker matches its reference against a patch of the frame, for its ticks and its reacquisition
// (internal to the tracker): the pair it aligns, the settling of a match on its node of the grid, and the
// windows of the reference's size.
#include <cstdint>
#include <optional>

#include "board_track/alignment.h"
#include "board_track/patch_cut.h"
#include "board_track/tracker_parts.h"
#include "image/image.h"

namespace k7::board_track::detail {

// The tracker's reference and a patch of the frame, as the tick's matches align them: on the reference's
// pyramid, made when the reference was cut, and the patch's, made once for all the matches of the tick (or
// taken from the cut that made the patch). (A patch of another size than the reference is matched as it
// stands.)
class ReferencePair {
 public:
  ReferencePair(const ReferencePatch& reference, const LumaPatch& patch);
  ReferencePair(const ReferencePatch& reference, PatchCut& cut, const LumaPatch& patch);
  ReferencePair(const ReferencePair&) = delete;
  ReferencePair& operator=(const ReferencePair&) = delete;

  PatchMatch match(SearchStart start) const;
  const LumaPatch& reference() const { return reference_.patch; }
  const LumaPatch& patch() const { return patch_; }

 private:
  bool same_size() const;
  const ReferencePatch& reference_;
  const LumaPatch& patch_;
  AlignmentLevels own_;
  const AlignmentLevels* levels_ = nullptr;
};

struct Settled {
  PatchMatch match;
  bool ambiguous = false;  // not clearly better than the same reference on a neighbouring node
};

// The node grid repeats itself one pitch away, so an alignment that started more than about half a cell off
// converges on a neighbouring node with a fair score. The match is compared with the same reference shifted
// one pitch (of the searched patch) left, right, up and down; where one of those scores within the margin of
// it, the alignment is run again from there and the best match kept. Ambiguous when the match kept is still
// not clearly better than a neighbour. Without a known pitch the match is kept as it is.
Settled settle_on_node(const ReferencePair& pair, PatchMatch m, float pitch);

// The window of the tracker's half-size around a point, rounded and clamped so that it fits the frame.
std::optional<LumaPatch> window_at(const image::Rgba8& frame, std::int32_t half, float x, float y);

}  // namespace k7::board_track::detail
