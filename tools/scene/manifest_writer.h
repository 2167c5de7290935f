#pragma once
// Chrome manifests cut from a rendered frame: each landmark's template is the frame's pixels over the landmark's
// drawn box, and its expected place is where the box lies on that frame.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"
#include "scene/scene.h"
#include "util/result.h"

namespace k7::scene {

struct CutTemplate {
  LandmarkTruth truth;
  image::Rgb8 pixels;
  std::uint32_t x = 0;  // top-left on the frame
  std::uint32_t y = 0;
};

// The templates of the named landmarks, which must be visible on the scene.
Result<std::vector<CutTemplate>> cut_templates(const Scene& scene, const std::vector<std::string>& names);

// Renders `scene_setup`, cuts the named landmarks and writes `folder`/manifest.json with one PNG per landmark.
Status write_chrome_manifest(const std::filesystem::path& folder, const SceneSetup& scene_setup,
                             const std::vector<std::string>& names);

}  // namespace k7::scene
