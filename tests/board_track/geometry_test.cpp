#include "board_track/geometry.h"

#include <gtest/gtest.h>

#include "board_track/test_images.h"

namespace k7::board_track {
namespace {

using testing::grey_frame;
using testing::lattice;
using testing::luma;

TEST(Percentile98, RoundsTheIndex) {
  const struct {
    std::vector<float> values;
    float expected;
  } cases[] = {{{}, 0.0f}, {{7.5f}, 7.5f}, {{5, 1, 4, 2, 3}, 5.0f}, {std::vector<float>(100, 1.0f), 1.0f}};
  for (const auto& c : cases) EXPECT_EQ(percentile_98(c.values), c.expected);
  // 51 values 0 … 50: index round(49.0) = 49; 26 values: round(24.5) = 25 (halves away from zero).
  std::vector<float> ramp;
  for (int i = 0; i <= 50; ++i) ramp.push_back(float(i));
  EXPECT_EQ(percentile_98(ramp), 49.0f);
  ramp.resize(26);
  EXPECT_EQ(percentile_98(ramp), 25.0f);
}

TEST(PickProfilePeaks, Table) {
  using P = std::vector<ProfilePeak>;
  const struct {
    std::vector<float> profile;
    float threshold;
    std::size_t separation;
    P expected;
  } cases[] = {
      // flat at the threshold: index 2, then every index exactly the separation after the last kept one
      {std::vector<float>(12, 1.0f), 1.0f, 4, P{{2, 1}, {6, 1}}},
      // a stronger peak within the separation takes the place (and position) of the last kept one
      {{0, 0, 3, 0, 0, 5, 0, 0, 0}, 1.0f, 4, P{{5, 5}}},
      // a weaker one is dropped
      {{0, 0, 5, 0, 0, 3, 0, 0, 0}, 1.0f, 4, P{{2, 5}}},
      // below the threshold, or beaten by a neighbour two away
      {{0, 0, 0.5f, 0, 0, 2, 0, 3, 0, 0}, 1.0f, 1, P{{7, 3}}},
      // the first and last two indices are never peaks
      {{9, 9, 0, 0, 0, 9, 9}, 1.0f, 1, P{}},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_profile_peaks(c.profile, c.threshold, c.separation), c.expected);
}

TEST(LocateHubInFrame, TinyFrameGivesTheCentre) {
  const HubEstimate h = locate_hub_in_frame(image::Rgba8(7, 7));
  EXPECT_EQ(h.peak_x, 3);
  EXPECT_EQ(h.peak_y, 3);
  EXPECT_EQ(h.hub_x, 3);
  EXPECT_EQ(h.hub_y, 3);
  EXPECT_EQ(h.strength, 0.0f);
  EXPECT_EQ(h.region_width, 0);
  EXPECT_FALSE(h.partial);
}

TEST(LocateHubInFrame, FindsATexturedSquareAndItsCutOffSide) {
  // A lattice square on a flat ground: the hub is the square's centre.
  const auto square = [](double cx, double cy, double half) {
    return [=](double x, double y) {
      return (std::abs(x - cx) < half && std::abs(y - cy) < half) ? lattice(20)(x, y) : 60.0f;
    };
  };
  const HubEstimate whole = locate_hub_in_frame(grey_frame(480, 400, square(300, 200, 80)));
  EXPECT_NEAR(whole.hub_x, 300, 8);
  EXPECT_NEAR(whole.hub_y, 200, 8);
  EXPECT_NEAR(whole.region_width, 160, 40);
  EXPECT_GT(whole.strength, 4.0f);
  EXPECT_FALSE(whole.partial);
  // The square running past the search area's right side (0.96 × 480) is partial.
  const HubEstimate cut = locate_hub_in_frame(grey_frame(480, 400, square(470, 200, 90)));
  EXPECT_TRUE(cut.partial);
}

TEST(MeasureGridPitch, LatticePeriod) {
  const GridPitch g = measure_grid_pitch(luma(400, 400, lattice(40)), 16, 160);
  ASSERT_TRUE(g.found);
  EXPECT_NEAR(g.pitch, 40.0f, 0.02f);
  EXPECT_NEAR(g.pitch_x, 40.0f, 0.02f);
  EXPECT_NEAR(g.pitch_y, 40.0f, 0.02f);
  EXPECT_GT(g.strength, 0.22f);
  // Too small once halved (47 pixels), a lag range too short, and a flat patch.
  EXPECT_FALSE(measure_grid_pitch(luma(95, 400, lattice(40)), 16, 160).found);
  EXPECT_FALSE(measure_grid_pitch(luma(400, 400, lattice(40)), 60, 66).found);
  EXPECT_FALSE(measure_grid_pitch(LumaImage(400, 400), 16, 160).found);
}

TEST(FoldProfilePhase, BrightestBucket) {
  const LumaImage g = luma(
      60, 30, [](double x, double y) { return (int(x) % 10 == 7 || int(y) % 10 == 4) ? 200.0f : 10.0f; });
  EXPECT_EQ(fold_profile_phase(10, g, ProfileAxis::columns), 7u);
  EXPECT_EQ(fold_profile_phase(10, g, ProfileAxis::rows), 4u);
  EXPECT_EQ(fold_profile_phase(1, g, ProfileAxis::rows), 0u);
}

TEST(FoldProfilePhase, AGridOfFaintLinesOutweighsABrightLineOffIt) {
  // Faint lines 6 grey levels above the face every 40 pixels (x ≡ 5, y ≡ 5) and a border 4 pixels wide, 130
  // levels above it, half a period off the grid (x ≡ 25 … 28, y ≡ 25 … 28): as a board's border lies half a
  // cell from its nodes.
  const LumaImage g = luma(400, 400, [](double x, double y) {
    const int c = int(x), r = int(y);
    if ((c >= 225 && c < 229) || (r >= 225 && r < 229)) return 170.0f;
    return (c % 40 == 5 || r % 40 == 5) ? 46.0f : 40.0f;
  });
  EXPECT_EQ(fold_profile_phase(40, g, ProfileAxis::columns), 5u);
  EXPECT_EQ(fold_profile_phase(40, g, ProfileAxis::rows), 5u);
}

TEST(DetectGridPhase, NodeNearestTheHubAndSmallPatches) {
  // Lines at x ≡ 5 (mod 40), y ≡ 12 (mod 40); frame 1000 wide (smallest pitch 24, largest 85).
  const auto shifted = [](double x, double y) { return lattice(40)(x - 5, y - 12); };
  const image::Rgba8 frame = grey_frame(1000, 600, shifted);
  const GridPhase g = detect_grid_phase(frame, 500, 300, 150);
  ASSERT_TRUE(g.found);
  EXPECT_NEAR(g.pitch, 40.0f, 0.02f);
  EXPECT_NEAR(g.node_x, 486, 1.5);  // lines cross at 485 + 1 (the line is three pixels wide)
  EXPECT_NEAR(g.node_y, 293, 1.5);
  EXPECT_FALSE(detect_grid_phase(frame, 500, 300, 100).found);  // a 200 × 200 patch
}

TEST(DetectGridPhase, ThinLinesAtAPitchBetweenWholePixels) {
  // Bright row lines 4 pixels wide every p pixels (y ≡ 0) and, 0.35 of a pitch above them, rows of dim discs
  // 0.4 pitch wide on the columns' faint lines: the rows a zoomed starter board shows. The node lies on a
  // line crossing, not on the discs' row, whatever fraction of a pixel the pitch has.
  for (const double p : {56.0, 63.28, 70.56, 78.4}) {
    const auto board = [p](double x, double y) {
      const double fx = std::fmod(x, p), fy = std::fmod(y, p);
      const double dx = std::min(fx, p - fx), dy = std::fmod(y + 0.85 * p, p) - 0.5 * p;
      if (std::hypot(dx, dy) < 0.2 * p) return 75.0f;
      if (fy < 4.0) return 95.0f;
      return dx < 1.5 ? 46.0f : 40.0f;
    };
    const GridPhase g = detect_grid_phase(grey_frame(1920, 1300, board), 960, 650, 560);
    ASSERT_TRUE(g.found) << p;
    EXPECT_NEAR(g.pitch_y, p, 0.01 * p) << p;
    const double cells = g.node_y / p;
    EXPECT_NEAR(cells, std::round(cells), 3.0 / p) << p << ": node " << g.node_y;
  }
}

TEST(DetectGridPhase, PeriodsBelowTheLagRangeAreNotReadAtAMultiple) {
  // Frame 1920 wide: smallest pitch 24. These lattices correlate best at two or three times their period
  // inside the lag range, and more strongly still at their own period.
  for (const double period : {10.0, 12.1, 14.2, 16.3}) {
    const GridPhase g = detect_grid_phase(grey_frame(1920, 600, lattice(period)), 960, 300, 200);
    ASSERT_TRUE(g.found) << period;
    EXPECT_NEAR(g.pitch_x, period, 0.02 * period);
    EXPECT_NEAR(g.pitch_y, period, 0.02 * period);
  }
}

TEST(CheckPitchConsistency, WidthGateAndTolerance) {
  const LumaImage g = luma(400, 400, lattice(40));
  const struct {
    float expected;
    std::uint32_t calib, current;
    float scale;
    bool ok;
  } cases[] = {
      {40, 1920, 1920, 1.0f, true},  {20, 1920, 1920, 2.0f, true}, {40, 1920, 1958, 1.0f, true},
      {40, 1920, 1960, 1.0f, false}, {40, 0, 1000, 1.0f, true},    {34, 1920, 1920, 1.0f, false},
      {0, 1920, 1920, 1.0f, false},  {36, 1920, 1920, 1.0f, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_pitch_consistency(g, c.expected, c.calib, c.current, c.scale), c.ok)
        << c.expected << " " << c.current << " " << c.scale;
}

}  // namespace
}  // namespace k7::board_track
