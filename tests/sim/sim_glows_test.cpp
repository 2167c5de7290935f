// k7-sim's glows: where they are (on the board and moving with it, beside it, clear of the interface's
// landmarks), that they change from one glow frame to the next, that drawing them changes only their areas
// and leaves no trail, the script command that switches them, and that the board they glow on is calibrated
// where it stands.
#include "sim_glows.h"

#include <gtest/gtest.h>

#include "sim.h"
#include "sim_calibration.h"

namespace k7::sim {
namespace {

bool inside(const Area& a, std::uint32_t x, std::uint32_t y) {
  return x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height;
}

bool overlaps(const Area& a, const scene::LandmarkTruth& l) {
  return a.x < l.center_x + l.width / 2 && l.center_x - l.width / 2 < a.x + a.width &&
         a.y < l.center_y + l.height / 2 && l.center_y - l.height / 2 < a.y + a.height;
}

// Pixels that differ between two frames of the same size, and whether each lies in one of the areas.
struct Difference {
  std::size_t pixels = 0;
  std::size_t outside = 0;
};

Difference difference(const image::Rgba8& a, const image::Rgba8& b, const std::vector<Area>& areas) {
  Difference d;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      if (!std::equal(a.at(x, y), a.at(x, y) + 4, b.at(x, y))) {
        ++d.pixels;
        d.outside += std::ranges::none_of(areas, [&](const Area& r) { return inside(r, x, y); });
      }
  return d;
}

class Glows : public RouteFrames {};

TEST_F(Glows, TwoOnTheBoardMovingWithItOneBesideItNoneOnALandmark) {
  const scene::Scene rest = frame(1, 1920, 2064);
  const scene::Scene panned = frame(1, 1920, 2064, {-60, 40, 1.1});
  const std::vector<Glow> a = glows_at(rest, 0.7), b = glows_at(panned, 0.7);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (const scene::Scene* s : {&rest, &panned}) {
    const std::vector<Glow> glows = glows_at(*s, 0.7);
    const scene::BoardTruth& board = *s->board;
    for (std::size_t i = 0; i < glows.size(); ++i) {
      const Glow& g = glows[i];
      const bool on_board = g.x - g.radius > board.left && g.x + g.radius < board.right &&
                            g.y - g.radius > board.top && g.y + g.radius < board.bottom;
      EXPECT_EQ(on_board, i < 2) << i;
      EXPECT_GT(g.strength, 0.0);
      EXPECT_LT(g.strength, 1.0);
      for (const scene::LandmarkTruth& l : s->landmarks)
        EXPECT_FALSE(overlaps(glow_area(g, s->frame.width, s->frame.height), l)) << i << " on " << l.name;
    }
  }
  // Those on the board move and zoom with it (the same place on the board at the same moment); the one beside
  // it stays.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR((b[i].x - panned.board->hub_x) / panned.board->pitch,
                (a[i].x - rest.board->hub_x) / rest.board->pitch, 1e-9);
    EXPECT_NEAR((b[i].y - panned.board->hub_y) / panned.board->pitch,
                (a[i].y - rest.board->hub_y) / rest.board->pitch, 1e-9);
  }
  EXPECT_EQ(std::pair(b[2].x, b[2].y), std::pair(a[2].x, a[2].y));

  scene::SceneSetup skills;
  skills.screen = scene::Screen::skill_tree;
  EXPECT_EQ(glows_at(scene::render_scene(skills), 0.7).size(), 1u) << "no board, only the glow beside it";
}

TEST_F(Glows, EachGlowFrameChangesOnlyTheGlowsAreasAndLeavesNoTrail) {
  const scene::Scene shown = frame(1, 1920, 2064);
  const double step = 1.0 / kGlowFramesPerSecond;
  image::Rgba8 frame = shown.frame;
  std::vector<Area> drawn;
  const std::vector<Area> first = draw_glows(frame, shown.frame, glows_at(shown, 0), drawn);
  EXPECT_EQ(first, drawn) << "nothing drawn before";
  const Difference lit = difference(shown.frame, frame, drawn);
  EXPECT_GT(lit.pixels, 1000u);
  EXPECT_EQ(lit.outside, 0u);

  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const image::Rgba8 before = frame;
    const std::vector<Area> changed = draw_glows(frame, shown.frame, glows_at(shown, i * step), drawn);
    const Difference next = difference(before, frame, changed);
    EXPECT_GT(next.pixels, 100u) << "a glow frame differs from the one before";
    EXPECT_EQ(next.outside, 0u) << "and only where the glows were or are";
    // The same as the glows of that moment drawn on the rendered frame: the last moment's are gone.
    image::Rgba8 fresh = shown.frame;
    std::vector<Area> none;
    (void)draw_glows(fresh, shown.frame, glows_at(shown, i * step), none);
    EXPECT_EQ(difference(fresh, frame, {}).pixels, 0u);
  }
}

TEST(GlowsCommand, SwitchesThemWithoutTouchingTheBoard) {
  const struct {
    std::string line;
    std::string arg_or_error;
  } cases[] = {{"glows on", "on"},
               {"glows  off", "off"},
               {"glows", "`glows` takes 1 argument"},
               {"glows dim", "glows `dim` is neither on nor off"}};
  for (const auto& c : cases) {
    const auto parsed = parse_command(c.line);
    if (!parsed) {
      EXPECT_EQ(parsed.error(), c.arg_or_error) << c.line;
    } else {
      ASSERT_TRUE(*parsed) << c.line;
      EXPECT_EQ((*parsed)->kind, Command::Kind::glows) << c.line;
      EXPECT_EQ((*parsed)->arg, c.arg_or_error) << c.line;
      EXPECT_EQ((*parsed)->text, "glows " + c.arg_or_error) << c.line;
    }
  }
  auto data = load_sim_data(kData, "warlock", std::nullopt);
  ASSERT_TRUE(data) << data.error();
  Sim sim(std::move(*data), 1920, 2064);
  const scene::Scene shown = scene::render_scene(sim.scene_setup());
  const std::string truth = sim.truth(shown);
  EXPECT_FALSE(sim.glows());
  EXPECT_EQ(sim.apply(*parse_command("glows on").value()), true);
  EXPECT_TRUE(sim.glows());
  EXPECT_EQ(sim.apply(*parse_command("glows on").value()), false) << "no change";
  EXPECT_EQ(sim.truth(scene::render_scene(sim.scene_setup())), truth);
  EXPECT_EQ(sim.apply(*parse_command("glows off").value()), true);
  EXPECT_FALSE(sim.glows());
}

TEST_F(Glows, TheBoardTheyGlowOnIsCalibratedWhereItStands) {
  const scene::Scene shown = frame(1, 1920, 2064);
  image::Rgba8 glowing = shown.frame;
  std::vector<Area> drawn;
  (void)draw_glows(glowing, shown.frame, glows_at(shown, 0.4), drawn);
  const RouteBoard& b = data_->boards[1];
  const Calibrated c = calibrate(glowing, b.starter);
  ASSERT_EQ(c.refused, "");
  const double p = shown.board->pitch;
  EXPECT_NEAR(c.hub_x, shown.board->hub_x + b.hub[0] * p, 0.15 * p);
  EXPECT_NEAR(c.hub_y, shown.board->hub_y + b.hub[1] * p, 0.15 * p);
  EXPECT_NEAR(c.pitch_x, p, 0.03 * p);
}

}  // namespace
}  // namespace k7::sim
