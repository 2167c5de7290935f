// k7-sim --glows under a private X server: the window's picture keeps changing while the board stands, only
// where the glows reach, and `glows off` gives back exactly the renderer's frame.
#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "sim.h"
#include "sim/sim_driver.h"
#include "sim_glows.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xlib.h>

namespace k7::sim {
namespace {

using sim_test::milliseconds;
using sim_test::SimDriver;

// Whether each pixel of the screenshot differs from the frame (all of them when the sizes differ).
std::vector<bool> differs(const image::Rgb8& shot, const image::Rgba8& frame) {
  std::vector<bool> out(std::size_t(frame.width) * frame.height, true);
  if (shot.width != frame.width || shot.height != frame.height) return out;
  for (std::uint32_t y = 0; y < frame.height; ++y)
    for (std::uint32_t x = 0; x < frame.width; ++x)
      out[std::size_t(y) * frame.width + x] = !std::equal(shot.at(x, y), shot.at(x, y) + 3, frame.at(x, y));
  return out;
}

TEST(SimGlows, ThePictureChangesOnlyWhereTheGlowsReach) {
  sim_test::XServer x(1920, 2064);
  SimDriver sim(K7_SIM_BINARY, x.display(), {"--glows"});
  const sim_test::StatusLine ready = sim.ready();
  const std::string window = std::to_string(ready.window());

  auto data = load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  ASSERT_TRUE(data) << data.error();
  const Sim reference(std::move(*data), 1920, 2064);
  const scene::Scene shown = scene::render_scene(reference.scene_setup());
  // Every pixel a glow covers at some moment of its cycles.
  std::vector<bool> reach(std::size_t(shown.frame.width) * shown.frame.height, false);
  for (int i = 0; i < 2000; ++i)
    for (const Glow& g : glows_at(shown, i * 0.005)) {
      const Area a = glow_area(g, shown.frame.width, shown.frame.height);
      for (std::uint32_t y = a.y; y < a.y + a.height; ++y)
        for (std::uint32_t x = a.x; x < a.x + a.width; ++x)
          reach[std::size_t(y) * shown.frame.width + x] = true;
    }

  std::vector<std::vector<bool>> shots;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(milliseconds(170));
    shots.push_back(differs(sim_test::screenshot(x.display(), window), shown.frame));
  }
  for (std::size_t i = 0; i < shots.size(); ++i) {
    std::size_t lit = 0, stray = 0;
    for (std::size_t p = 0; p < reach.size(); ++p) lit += shots[i][p], stray += shots[i][p] && !reach[p];
    EXPECT_GT(lit, 1000u) << "shot " << i;
    EXPECT_EQ(stray, 0u) << "shot " << i;
  }
  EXPECT_NE(shots[0], shots[1]);
  EXPECT_NE(shots[1], shots[2]);

  const sim_test::StatusLine off = sim.send("glows off");
  EXPECT_EQ(off.head, "ok");
  EXPECT_EQ(off.fields.at("hub"), ready.fields.at("hub"));
  const std::vector<bool> still = differs(sim_test::screenshot(x.display(), window), shown.frame);
  EXPECT_EQ(std::count(still.begin(), still.end(), true), 0);
  EXPECT_EQ(sim.send("quit").head, "ok");
  EXPECT_EQ(sim.wait_exit(milliseconds(5000)), 0);
}

}  // namespace
}  // namespace k7::sim
