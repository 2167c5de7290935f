// k7-sim under a private X server: its window is found by title with its size and process id, shows exactly
// the renderer's frame for its state, follows a scripted pan in picture and printed truth, and comes back
// with the same title after closing and reopening.
#include <filesystem>

#include <gtest/gtest.h>

#include "image/codec.h"
#include "sim.h"
#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xlib.h>

namespace k7::sim {
namespace {

using sim_test::eventually;
using sim_test::milliseconds;
using sim_test::SimDriver;
using sim_test::windows_titled;

// Pixels whose colour differs between the screenshot and the renderer's frame (all of them when the sizes
// differ).
std::size_t differing_pixels(const image::Rgb8& shot, const image::Rgba8& frame) {
  if (shot.width != frame.width || shot.height != frame.height)
    return std::size_t(frame.width) * frame.height;
  std::size_t n = 0;
  for (std::uint32_t y = 0; y < frame.height; ++y)
    for (std::uint32_t x = 0; x < frame.width; ++x)
      n += !std::equal(shot.at(x, y), shot.at(x, y) + 3, frame.at(x, y));
  return n;
}

TEST(SimWindow, TitleSizePictureScriptAndReopen) {
  sim_test::XServer x(1920, 2064);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  SimDriver sim(K7_SIM_BINARY, x.display());
  const sim_test::StatusLine ready = sim.ready();

  auto found = windows_titled(d, "Kharos VII");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, ready.window());
  EXPECT_EQ(found[0].width, 1920);
  EXPECT_EQ(found[0].height, 2064);
  EXPECT_EQ(found[0].net_wm_name, "Kharos VII");
  EXPECT_EQ(found[0].pid, sim.pid());

  // The same state in this process: the default build at rest.
  auto data = load_sim_data(std::filesystem::path(K7_SOURCE_DIR) / "data", "warlock", std::nullopt);
  ASSERT_TRUE(data) << data.error();
  Sim reference(std::move(*data), 1920, 2064);
  EXPECT_EQ(ready.fields.at("board"), reference.board().slug);
  const image::Rgb8 at_rest = sim_test::screenshot(x.display(), std::to_string(ready.window()));
  EXPECT_EQ(differing_pixels(at_rest, scene::render_scene(reference.scene_setup()).frame), 0u);

  const sim_test::StatusLine moved = sim.send("pan 120 -80");
  ASSERT_EQ(moved.head, "ok");
  EXPECT_EQ(moved.text, "pan 120 -80");
  EXPECT_DOUBLE_EQ(moved.number("hub", 0) - ready.number("hub", 0), 120);
  EXPECT_DOUBLE_EQ(moved.number("hub", 1) - ready.number("hub", 1), -80);
  EXPECT_EQ(moved.number("pitch"), ready.number("pitch"));
  ASSERT_TRUE(reference.apply({.kind = Command::Kind::pan, .x = 120, .y = -80}));
  const image::Rgba8 panned = scene::render_scene(reference.scene_setup()).frame;
  const image::Rgb8 shot = sim_test::screenshot(x.display(), std::to_string(ready.window()));
  EXPECT_EQ(differing_pixels(shot, panned), 0u);
  EXPECT_GT(differing_pixels(at_rest, panned), 100000u);

  EXPECT_EQ(sim.send("zoom -1").head, "error");

  // Closed for a second, then back with the same title and size.
  sim.post("reopen 1000");
  EXPECT_TRUE(eventually([&] { return windows_titled(d, "Kharos VII").empty(); }, milliseconds(900)));
  const sim_test::StatusLine reopened = sim.next();
  EXPECT_EQ(reopened.text, "reopen 1000");
  found = windows_titled(d, "Kharos VII");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, reopened.window());
  EXPECT_NE(found[0].id, ready.window());
  EXPECT_EQ(found[0].width, 1920);
  EXPECT_EQ(found[0].height, 2064);

  EXPECT_EQ(sim.send("quit").head, "ok");
  EXPECT_EQ(sim.wait_exit(milliseconds(5000)), 0);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace k7::sim
