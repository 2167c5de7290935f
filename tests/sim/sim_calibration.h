#pragma once
// The calibration command's measurements on k7-sim's frames of the route's boards, for the tests that hold
// them against the simulator's truth.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "board_track/geometry.h"
#include "sim.h"
#include "sim_board.h"

namespace k7::sim {

inline const std::filesystem::path kData = std::filesystem::path(K7_SOURCE_DIR) / "data";

struct Calibrated {
  std::string refused;  // empty when calibrated
  double hub_x = 0, hub_y = 0, pitch_x = 0, pitch_y = 0;
};

// The calibration command's measurements, its refusals and its hub, at the canvas scale of the frame's size
// (the refusals named after the command's sentences).
inline Calibrated calibrate(const image::Rgba8& frame, bool starter) {
  using namespace board_track;
  const HubEstimate e = locate_hub_in_frame(frame);
  if (e.strength < 4.0f) return {"no board"};
  if (e.partial) return {"partial board"};
  const double k = std::min(frame.width / 1920.0, frame.height / 2064.0);
  const std::int32_t half = std::min<std::int32_t>(std::int32_t(std::lround(560 * k)),
                                                   std::int32_t(std::min(frame.width, frame.height) / 2));
  const GridPhase g = detect_grid_phase(frame, e.hub_x, e.hub_y, half);
  if (!g.found) return {"no grid"};
  const double r = g.pitch / double(frame.width);
  if (r < 0.013 || r > 0.08) return {"zoomed out"};
  if (e.region_width > 33 * g.pitch || e.region_height > 33 * g.pitch) return {"several boards"};
  const LumaImage luma = frame_to_luma(frame);
  const BoardSpans s = check_board_spans(
      calibrate_board_geometry(frame, g.pitch, e.peak_x, e.peak_y, e.region_width, starter), luma, g, e);
  if (!s.x_found && e.region_width / g.pitch > 22.0f) return {"several boards (x span)"};
  if (!s.x_found) return {"no side edges"};
  std::optional<float> middle;
  if ((starter || !s.y_found) && !(middle = measure_face_middle(luma, g.pitch, e.hub_y)))
    return {"no top and bottom edges"};
  Calibrated c;
  c.pitch_x = g.pitch_x, c.pitch_y = g.pitch_y;
  const double p = g.pitch;
  c.hub_x = (s.x_start + s.x_end) / 2.0 + (starter ? 0.5 : -0.5) * g.pitch_x;
  c.hub_y = starter     ? g.node_y + (std::floor((*middle - g.node_y) / p) + 0.5) * p
            : s.y_found ? (s.y_start + s.y_end) / 2.0 - 0.5 * g.pitch_y
                        : *middle - 0.5 * g.pitch_y;
  return c;
}

class RouteFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto data = load_sim_data(kData, "warlock", std::nullopt);
    ASSERT_TRUE(data) << data.error();
    ASSERT_GE(data->boards.size(), 2u);
    data_ = new SimData(std::move(*data));
  }
  static void TearDownTestSuite() { delete data_; }

  // The simulator's frame with board i of the route.
  static scene::Scene frame(std::size_t i, std::uint32_t width, std::uint32_t height,
                            scene::BoardPose pose = {}) {
    Sim sim(*data_, width, height);
    for (std::size_t k = 0; k < i; ++k) EXPECT_TRUE(sim.apply({.kind = Command::Kind::board, .arg = "next"}));
    sim.set_pose(pose);
    return scene::render_scene(sim.scene_setup());
  }

  static inline SimData* data_ = nullptr;
};

}  // namespace k7::sim
