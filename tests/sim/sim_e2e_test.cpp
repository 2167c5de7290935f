// k7-sim under a private X server: its window is found by title with its size and process id, shows exactly
// the renderer's frame for its state, follows a scripted pan in picture and printed truth, and comes back
// with the same title after closing and reopening.
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "image/codec.h"
#include "sim.h"
#include "sim/sim_driver.h"

// Last: Xlib defines macros such as `Status`.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace k7::sim {
namespace {

using sim_test::milliseconds;
using sim_test::SimDriver;
using Clock = std::chrono::steady_clock;

struct TopLevel {
  unsigned long id = 0;
  int width = 0;
  int height = 0;
  std::string net_wm_name;
  long pid = 0;
};

int ignore_error(Display*, XErrorEvent*) {
  return 0;
}  // windows may vanish between two requests

std::string text_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    if (format == 32 && count == 1) out = std::to_string(*reinterpret_cast<long*>(data));
    XFree(data);
  }
  return out;
}

// The shown top-level windows whose WM_NAME is `title`.
std::vector<TopLevel> windows_titled(Display* d, const std::string& title) {
  std::vector<TopLevel> out;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    char* name = nullptr;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name)
        out.push_back(
            {children[i], a.width, a.height,
             text_property(d, children[i], XInternAtom(d, "_NET_WM_NAME", False),
                           XInternAtom(d, "UTF8_STRING", False)),
             std::atol(
                 text_property(d, children[i], XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL).c_str())});
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

bool eventually(const std::function<bool()>& condition, milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// The window's pixels as imagemagick's `import` grabs them.
image::Rgb8 screenshot(const std::string& display, unsigned long window) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("k7-sim-e2e-" + std::to_string(getpid()) + ".png");
  sim_test::Process import({"import", "-window", std::to_string(window), "png:" + file.string()},
                           {"DISPLAY=" + display});
  EXPECT_EQ(import.wait_exit(milliseconds(15000)), 0);
  auto decoded = image::decode_image_file(file);
  std::filesystem::remove(file);
  if (!decoded || !std::holds_alternative<image::Rgb8>(*decoded)) {
    ADD_FAILURE() << "screenshot: " << (decoded ? "not an RGB image" : decoded.error());
    return {};
  }
  return std::get<image::Rgb8>(std::move(*decoded));
}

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
  XSetErrorHandler(ignore_error);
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
  const image::Rgb8 at_rest = screenshot(x.display(), ready.window());
  EXPECT_EQ(differing_pixels(at_rest, scene::render_scene(reference.scene_spec()).frame), 0u);

  const sim_test::StatusLine moved = sim.send("pan 120 -80");
  ASSERT_EQ(moved.head, "ok");
  EXPECT_EQ(moved.text, "pan 120 -80");
  EXPECT_DOUBLE_EQ(moved.number("hub", 0) - ready.number("hub", 0), 120);
  EXPECT_DOUBLE_EQ(moved.number("hub", 1) - ready.number("hub", 1), -80);
  EXPECT_EQ(moved.number("pitch"), ready.number("pitch"));
  ASSERT_TRUE(reference.apply({.kind = Command::Kind::pan, .x = 120, .y = -80}));
  const image::Rgba8 panned = scene::render_scene(reference.scene_spec()).frame;
  const image::Rgb8 shot = screenshot(x.display(), ready.window());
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
