/*
 * Turns a rendered frame into a chrome manifest. `cut_templates` finds each named landmark with
 * `Scene::find` and copies the rows of the frame's RGB version under its rounded box.
 * `write_chrome_manifest` renders the setup and cuts every template before it touches the file
 * system. It then creates the folder, writes one PNG per landmark, and writes manifest.json last.
 */
#include "scene/manifest_writer.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "chrome/manifest.h"
#include "image/codec.h"
#include "image/convert.h"

namespace k7::scene {

// The RGB conversion is done once for all names, not once per landmark.
Result<std::vector<CutTemplate>> cut_templates(const Scene& scene, const std::vector<std::string>& names) {
  const image::Rgb8 rgb = image::to_rgb(scene.frame);
  std::vector<CutTemplate> cuts;
  for (const std::string& name : names) {
    const LandmarkTruth* t = scene.find(name);
    // Stops at the first name that is missing or not visible. Hidden landmarks carry visible
    // false, so they cannot be cut.
    if (!t || !t->visible) return fail("landmark {} is not visible on this frame", name);
    // Size and top-left are rounded separately. For example, center_x 100.4 and width 64.2 give a
    // width of 64 and x = round(68.3) = 68.
    CutTemplate c{*t, image::Rgb8(std::uint32_t(std::lround(t->width)), std::uint32_t(std::lround(t->height))),
                  std::uint32_t(std::lround(t->center_x - t->width / 2)),
                  std::uint32_t(std::lround(t->center_y - t->height / 2))};
    // Keeps the row copy below inside the frame's buffer.
    if (c.x + c.pixels.width > rgb.width || c.y + c.pixels.height > rgb.height) return fail("landmark {} leaves the frame", name);
    for (std::uint32_t j = 0; j < c.pixels.height; ++j)
      std::copy_n(rgb.at(c.x, c.y + j), std::size_t(c.pixels.width) * 3, c.pixels.row(j));
    cuts.push_back(std::move(c));
  }
  return cuts;
}

Status write_chrome_manifest(const std::filesystem::path& folder, const SceneSetup& scene_setup,
                             const std::vector<std::string>& names) {
  const Scene scene = render_scene(scene_setup);
  // Cutting comes before the folder is created, so a landmark that cannot be cut leaves no files
  // behind.
  auto cuts = K7_TRY(cut_templates(scene, names));
  std::error_code ec;
  // The `error_code` form reports failures through `ec` instead of throwing. A folder that already
  // exists is not an error.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("create {}: {}", folder.string(), ec.message());
  const std::string size = fmt::format("{}x{}", scene_setup.width, scene_setup.height);
  const std::string screen = scene_setup.screen == Screen::paragon ? "paragon" : "skill-tree";
  chrome::ChromeManifest m;
  m.resolution = size;
  m.source_screenshot = fmt::format("k7-scene render --size {} --screen {}", size, screen);
  m.source_dimensions = {scene_setup.width, scene_setup.height};
  m.k7_screen = screen;
  m.notes = "Synthetic sample cut from the scene renderer's frame at rest (pan 0, zoom 1).";
  for (const CutTemplate& c : cuts) {
    chrome::ChromeLandmarkManifest l;
    l.name = c.truth.name;
    l.template_file = c.truth.name + ".png";
    l.template_size = {c.pixels.width, c.pixels.height};
    l.expected_top_left = {std::int32_t(c.x), std::int32_t(c.y)};
    // Integer halving: a 65-wide template at x = 10 gets a centre x of 10 + 32 = 42.
    l.expected_center = {std::int32_t(c.x + c.pixels.width / 2), std::int32_t(c.y + c.pixels.height / 2)};
    // Any screen tag other than paragon or both is mapped to skill_tree.
    l.screen = c.truth.screen == ScreenTag::paragon  ? chrome::LandmarkScreen::paragon
               : c.truth.screen == ScreenTag::both ? chrome::LandmarkScreen::both
                                                   : chrome::LandmarkScreen::skill_tree;
    l.kind = c.truth.kind == Kind::fixed ? chrome::LandmarkKind::fixed : chrome::LandmarkKind::board_locked;
    // A failure here returns with the earlier PNGs already written and no manifest.json.
    if (auto r = image::write_png_file(folder / l.template_file, c.pixels); !r)
      return fail("write {}: {}", (folder / l.template_file).string(), r.error());
    m.chrome_landmarks.push_back(std::move(l));
  }
  // `trunc` replaces any manifest already in the folder. Only the final flush is checked for a
  // write error.
  std::ofstream out(folder / "manifest.json", std::ios::binary | std::ios::trunc);
  out << json::to_pretty(m) << '\n';
  if (!out.flush()) return fail("write {}: cannot write", (folder / "manifest.json").string());
  return {};
}

}  // namespace k7::scene
