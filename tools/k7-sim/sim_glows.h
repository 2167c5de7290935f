#pragma once
// The game's screen is never quite still: glows pulse and drift while the board stands. The simulated game
// can show a few of them: two on the board's face, which move with the board, and one on the background
// beside it. They change a few small areas of the frame `kGlowFramesPerSecond` times a second and leave every
// other pixel, the board's included, as the scene renderer drew it; the board's geometry (the status lines'
// truth) is not theirs to change.
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "scene/scene.h"

namespace k7::sim {

inline constexpr int kGlowFramesPerSecond = 20;

struct Glow {
  double x = 0;  // centre, frame pixels
  double y = 0;
  double radius = 0;    // pixels: nothing is drawn farther from the centre
  double strength = 0;  // cover at the centre, in (0, 1)
};

// Whole pixels [x, x + width) × [y, y + height) of a frame.
struct Area {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Area&) const = default;
};

// The glows of the shown scene `seconds` after they were switched on: the two on the board only when the
// scene shows one. Each glow's strength and place follow its own slow cycle, so two moments a frame apart
// differ.
std::vector<Glow> glows_at(const scene::Scene& shown, double seconds);

// The pixels a glow may cover, within a frame of the given size (empty when it lies outside).
Area glow_area(const Glow& glow, std::uint32_t width, std::uint32_t height);

// Draws `glows` on `frame`, which equals `base` except in the areas of the glows drawn last (`drawn`): those
// are first restored from `base`. Afterwards `drawn` holds the areas of these glows, and the areas that
// changed (the old ones and the new) are returned.
std::vector<Area> draw_glows(image::Rgba8& frame, const image::Rgba8& base, const std::vector<Glow>& glows,
                             std::vector<Area>& drawn);

}  // namespace k7::sim
