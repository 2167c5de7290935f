#pragma once
// The tracker reference files written at each calibration, for inspection after the fact: the reference patch
// as a grey PNG and the numbers that place it, in the folder `board-tracker` of the learned-anchors folder.
#include <cstdint>
#include <filesystem>
#include <tuple>

#include "board_track/board_tracker.h"
#include "image/image.h"
#include "json/json.h"
#include "util/result.h"

namespace k7::board_track {

struct TrackerReferenceMeta {
  float center_x = 0;
  float center_y = 0;
  float cum_a = 0;
  float cum_bx = 0;
  float cum_by = 0;
  float anchor_x = 0;
  float anchor_y = 0;
  float expected_pitch = 0;
  std::uint32_t calib_fw = 0;
  std::int32_t half = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The `board-tracker` folder inside the learned-anchors folder.
std::filesystem::path tracker_dir(std::filesystem::path learned_anchors_dir);

// The reference patch as 8-bit grey: each value rounded (halves away from zero) and clamped to 0 … 255.
Result<image::Gray8> reference_to_gray(const LumaPatch& reference);

// Writes `board-ref.png` and `board-ref.json` into the folder (created when missing); nothing for a tracker
// without a reference. Each file is replaced through `platform::write_file_privately`, so a link planted
// under either name is replaced, never written through.
Status write_tracker_reference(const BoardTracker& tracker, const std::filesystem::path& folder);

}  // namespace k7::board_track

template <>
struct k7::json::Record<k7::board_track::TrackerReferenceMeta> {
  using M = k7::board_track::TrackerReferenceMeta;
  static constexpr std::string_view name = "TrackerReferenceMeta";
  static constexpr auto fields =
      std::make_tuple(field("center_x", &M::center_x), field("center_y", &M::center_y),
                      field("cum_a", &M::cum_a), field("cum_bx", &M::cum_bx), field("cum_by", &M::cum_by),
                      field("anchor_x", &M::anchor_x), field("anchor_y", &M::anchor_y),
                      field("expected_pitch", &M::expected_pitch), field("calib_fw", &M::calib_fw),
                      field("half", &M::half), field("width", &M::width), field("height", &M::height));
};
