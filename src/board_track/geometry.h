#pragma once
// The board's geometry measured in one frame at calibration: the hub, the node-grid pitch and phase, and the
// board's extent along x and y. The pitch measurement also guards the tracker against wrong scales.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "board_track/luma.h"
#include "image/image.h"

namespace k7::board_track {

struct HubEstimate {
  std::int32_t peak_x = 0;  // strongest point of the smoothed edge map, frame pixels
  std::int32_t peak_y = 0;
  float strength = 0;      // smoothed edge strength at the peak (0 when the frame was too small)
  std::int32_t hub_x = 0;  // centre of the strong-edge region around the peak
  std::int32_t hub_y = 0;
  std::int32_t region_width = 0;
  std::int32_t region_height = 0;
  bool partial = false;  // the region is cut off at one side of the search area
};

struct GridPitch {
  bool found = false;
  float pitch = 0;     // mean of the horizontal and vertical periods, full-resolution pixels
  float strength = 0;  // the weaker of the two normalised autocorrelation peaks
  float pitch_x = 0;
  float pitch_y = 0;
};

struct GridPhase {
  bool found = false;
  float node_x = 0;  // the grid node nearest the hub, frame pixels
  float node_y = 0;
  float pitch = 0;
  float pitch_x = 0;
  float pitch_y = 0;
  float strength = 0;
};

// A span is meaningful only when its flag is set.
struct BoardSpans {
  bool x_found = false;
  float x_start = 0;
  float x_end = 0;
  bool y_found = false;
  float y_start = 0;
  float y_end = 0;
};

enum class ProfileAxis { columns, rows };

struct ProfilePeak {
  std::size_t position = 0;
  float value = 0;
  bool operator==(const ProfilePeak&) const = default;
};

HubEstimate locate_hub_in_frame(const image::Rgba8& frame);
GridPhase detect_grid_phase(const image::Rgba8& frame, std::int32_t hub_x, std::int32_t hub_y,
                            std::int32_t half_size);
GridPitch measure_grid_pitch(const LumaImage& patch, float smallest_pitch, float largest_pitch);
// The phase (0 … period − 1) of the patch's brightest lines: its column or row sums folded by the period, the
// bucket whose lines rank highest on average among all the lines (a few bright lines off the grid do not
// outweigh it).
std::uint32_t fold_profile_phase(std::uint32_t period, const LumaImage& patch, ProfileAxis axis);
bool check_pitch_consistency(const LumaImage& patch, float expected_pitch, std::uint32_t calibration_width,
                             std::uint32_t current_width, float scale);
BoardSpans calibrate_board_geometry(const image::Rgba8& frame, float pitch, std::int32_t peak_x,
                                    std::int32_t peak_y, std::int32_t region_width, bool is_starter);
// The same with the frame's grey image (`frame_to_luma`) already converted.
BoardSpans calibrate_board_geometry(const image::Rgba8& frame, const LumaImage& grey, float pitch,
                                    std::int32_t peak_x, std::int32_t peak_y, std::int32_t region_width,
                                    bool is_starter);
// The spans that the frame (its grey image, `frame_to_luma`) and the grid bear out: a span is kept only when
// its width is the board's 21 cells of the grid's pitch (within half a cell), both its edges lie half a cell
// from the grid's nodes (within 0.3 cell) and are edges of the frame (an edge-profile value within 2 pixels
// reaching 0.45 × the 98th percentile of the band's profile, the whole percentile for an edge more than a
// cell outside the band, and for the side edges at least half the strongest value within a cell of them),
// and the hub estimate lies at least 3 cells inside it; the others' flags are cleared.
BoardSpans check_board_spans(BoardSpans spans, const LumaImage& grey, const GridPhase& grid,
                             const HubEstimate& hub);
// The middle row of the board's face in the frame's grey image, between its strongest edge at least 3 cells
// above the hub estimate's row and its strongest at least 3 cells below (edges reaching 0.45 × the 98th
// percentile of the band's row edge profile); none when one of them is missing, when the weaker is under
// 0.7 × the stronger, or when a line between them reaches 0.8 × the weaker.
std::optional<float> measure_face_middle(const LumaImage& grey, float pitch, std::int32_t hub_y);

float percentile_98(std::span<const float> values);
std::vector<ProfilePeak> pick_profile_peaks(std::span<const float> profile, float threshold,
                                            std::size_t min_separation);

}  // namespace k7::board_track
