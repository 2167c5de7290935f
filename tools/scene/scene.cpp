/*
 * Renders a synthetic frame and, with it, the true position of every landmark. Two static tables,
 * `fixed_elements` and `board_features`, give each landmark a placement and a look. `render_scene`
 * uses the same placement both to paint and to fill `LandmarkTruth`, so the reported boxes follow
 * the pixels. The painting order matters: background, then boards or skill tree, then the
 * interface panels over them, then the fixed elements, and noise last. Every texture, glyph and
 * lit node comes from `hash32` of coordinates and seeds, so equal setups give equal frames.
 */
#include "scene/scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "scene/board_layout.h"
#include "scene/canvas.h"

namespace k7::scene {
namespace {

// ---- look ----------------------------------------------------------------------------------------------------------

constexpr Rgb kPanel{14, 16, 22};
constexpr Rgb kText{226, 232, 242};
constexpr Rgb kOrange{255, 146, 24};  // orange feature min(R, G) - B = 122
constexpr Rgb kRed{205, 40, 48};

// Pseudo-glyphs: a 5 x 7 cell pattern per character, derived from the character (the game's font is its own).
std::uint64_t glyph_bits(char c) {
  // Tries salts in order and keeps the first pattern with 15 to 22 of its 35 cells set. This keeps
  // each glyph from being nearly empty or nearly solid, and gives the same glyph for the same
  // character on every call.
  for (std::uint32_t salt = 0;; ++salt) {
    // The first hash is shifted left by 3 so that, together with the second, the bits reach bit
    // 34. The mask then keeps exactly 5 × 7 = 35 bits.
    const std::uint64_t bits = (std::uint64_t(hash32(std::uint8_t(c), salt)) << 3 ^ hash32(std::uint8_t(c), salt, 1)) &
                               ((std::uint64_t(1) << 35) - 1);
    const int n = std::popcount(bits);
    if (n >= 15 && n <= 22) return bits;
  }
}

// Bit r × 5 + q is row r, column q. Each character advances 6 cells, leaving a one-cell gap. A
// space advances without drawing.
void text(Canvas& cv, double x, double y, double cell, std::string_view s, Rgb c) {
  for (char ch : s) {
    if (ch != ' ') {
      const std::uint64_t bits = glyph_bits(ch);
      for (int r = 0; r < 7; ++r)
        for (int q = 0; q < 5; ++q)
          if (bits >> (r * 5 + q) & 1) cv.rect(x + q * cell, y + r * cell, x + (q + 1) * cell, y + (r + 1) * cell, c);
    }
    x += 6 * cell;
  }
}

// A framed panel: `border` around an inset face.
void framed(Canvas& cv, double x, double y, double w, double h, double k, Rgb border, Rgb face, double radius = 10) {
  // The face is inset by 3 k, with its radius 2 design units smaller, so that a border of even
  // width shows all round, corners included.
  cv.round_rect(x, y, x + w, y + h, radius * k, border);
  cv.round_rect(x + 3 * k, y + 3 * k, x + w - 3 * k, y + h - 3 * k, (radius - 2) * k, face);
}

// ---- landmarks -----------------------------------------------------------------------------------------------------

struct Frame {
  double W = 0;    // picture width
  double H = 0;    // picture height
  double top = 0;  // picture top row
  double k = 1;    // user-interface scale
};

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// A fixed landmark: where it is (design units scaled by k, anchored to the picture) and how it looks.
struct FixedElement {
  std::string_view name;
  ScreenTag tag;
  // `place` depends only on the `Frame`, so `render_scene` can call it both for drawing and for
  // the landmark's truth box.
  std::function<Box(const Frame&)> place;
  std::function<void(Canvas&, const Box&, double k)> draw;
};

void draw_tab(Canvas& cv, const Box& b, double k, bool paragon) {
  framed(cv, b.x, b.y, b.w, b.h, k, {150, 170, 205}, {24, 28, 40});
  const double ix = b.x + 34 * k, iy = b.y + 32 * k;
  if (paragon) {
    for (double r : {18.0, 10.0}) {
      const double d = r * k;
      cv.line(ix - d, iy, ix, iy - d, 3 * k, kText);
      cv.line(ix, iy - d, ix + d, iy, 3 * k, kText);
      cv.line(ix + d, iy, ix, iy + d, 3 * k, kText);
      cv.line(ix, iy + d, ix - d, iy, 3 * k, kText);
    }
    cv.circle(ix, iy, 3 * k, {120, 190, 255});
  } else {
    cv.line(ix, iy - 14 * k, ix - 12 * k, iy + 12 * k, 3 * k, {120, 190, 255});
    cv.line(ix, iy - 14 * k, ix + 12 * k, iy + 12 * k, 3 * k, {120, 190, 255});
    for (auto [dx, dy] : {std::pair{0.0, -14.0}, {-12.0, 12.0}, {12.0, 12.0}}) cv.circle(ix + dx * k, iy + dy * k, 6 * k, kText);
  }
  text(cv, b.x + 66 * k, b.y + 22 * k, 3 * k, paragon ? "PARAGON" : "SKILLS", kText);
}

void draw_counter(Canvas& cv, const Box& b, double k, std::string_view label, std::string_view value) {
  framed(cv, b.x, b.y, b.w, b.h, k, {110, 130, 165}, {18, 22, 32}, 6);
  text(cv, b.x + 16 * k, b.y + 22 * k, 3 * k, label, {170, 186, 210});
  text(cv, b.x + 186 * k, b.y + 14 * k, 5 * k, value, kText);
}

void draw_close(Canvas& cv, const Box& b, double k) {
  framed(cv, b.x, b.y, b.w, b.h, k, {170, 180, 200}, {52, 28, 38});
  cv.line(b.x + 18 * k, b.y + 18 * k, b.x + 46 * k, b.y + 46 * k, 6 * k, kText);
  cv.line(b.x + 46 * k, b.y + 18 * k, b.x + 18 * k, b.y + 46 * k, 6 * k, kText);
}

void draw_reset(Canvas& cv, const Box& b, double k) {
  framed(cv, b.x, b.y, b.w, b.h, k, {120, 140, 180}, {36, 44, 62});
  text(cv, b.x + 42 * k, b.y + 18 * k, 4 * k, "RESET", kText);
}

void draw_root(Canvas& cv, const Box& b, double k) {
  const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
  cv.circle(cx, cy, 78 * k, {140, 160, 200});
  cv.circle(cx, cy, 70 * k, {24, 28, 42});
  cv.ring(cx, cy, 44 * k, 54 * k, {200, 215, 240});
  for (int i = 0; i < 6; ++i) {
    const double a = i * 3.14159265358979 / 3;
    cv.line(cx, cy, cx + 34 * k * std::cos(a), cy + 34 * k * std::sin(a), 7 * k, {120, 190, 255});
  }
  for (int i = 0; i < 8; ++i) {
    const double a = i * 3.14159265358979 / 4 + 0.3;
    cv.circle(cx + 62 * k * std::cos(a), cy + 62 * k * std::sin(a), 5 * k, kText);
  }
  cv.circle(cx, cy, 10 * k, kText);
}

// x and y come in already in pixels; only the size is scaled by k. At k = 0.5, paragon-tab gets x
// = 24, y = top + 14, and a size of 112 × 32.
Box at(double x, double y, double w, double h, double k) { return {x, y, w * k, h * k}; }

const std::vector<FixedElement>& fixed_elements() {
  // Built once on first call. The order of entries is both the drawing order and the order of the
  // fixed landmarks in `Scene::landmarks` and `landmark_names`.
  static const std::vector<FixedElement> all = {
      {"paragon-tab", ScreenTag::both, [](const Frame& f) { return at(48 * f.k, f.top + 28 * f.k, 224, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_tab(cv, b, k, true); }},
      {"skill-tree-tab", ScreenTag::both, [](const Frame& f) { return at(288 * f.k, f.top + 28 * f.k, 224, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_tab(cv, b, k, false); }},
      {"close-button", ScreenTag::both, [](const Frame& f) { return at(f.W - 112 * f.k, f.top + 28 * f.k, 64, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_close(cv, b, k); }},
      {"paragon-points", ScreenTag::paragon,
       [](const Frame& f) { return at(f.W - 424 * f.k, f.top + 28 * f.k, 288, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_counter(cv, b, k, "POINTS", "228"); }},
      {"reset-button", ScreenTag::paragon,
       [](const Frame& f) { return at(f.W / 2 - 100 * f.k, f.top + f.H - 104 * f.k, 200, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_reset(cv, b, k); }},
      {"skill-points", ScreenTag::skill_tree,
       [](const Frame& f) { return at(f.W - 424 * f.k, f.top + 28 * f.k, 288, 64, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_counter(cv, b, k, "SKILL", "041"); }},
      {"skill-tree-root", ScreenTag::skill_tree,
       [](const Frame& f) { return at(f.W / 2 - 80 * f.k, f.top + 280 * f.k, 160, 160, f.k); },
       [](Canvas& cv, const Box& b, double k) { draw_root(cv, b, k); }},
  };
  return all;
}

// A paragon tag matches only the paragon screen, and a skill_tree tag matches any other screen.
bool on_screen(ScreenTag tag, Screen screen) {
  return tag == ScreenTag::both || (tag == ScreenTag::paragon) == (screen == Screen::paragon);
}

// Orange features that move with the board: offset from the hub in cells, size in design units, and a profile that
// is 1 at the feature's core and falls smoothly to 0 at its edge (so that it still matches when zoomed between the
// detection's template scales).
struct BoardFeature {
  std::string_view name;
  double cell_x, cell_y;
  double w, h;
  std::function<double(double u, double v)> profile;  // u, v in design units from the centre
};

const std::vector<BoardFeature>& board_features() {
  // Anchor: a ring of radius 26 design units that is 1 on the ring and 0 at 18 units away from it
  // (r = 8 or 44), inside its 96-unit box. Gate: an ellipse with semi-axes of 8 units across and
  // 40 units down.
  static const std::vector<BoardFeature> all = {
      {"board-anchor-center", 0, 0, 96, 96,
       [](double u, double v) { return std::max(0.0, 1 - std::abs(std::hypot(u, v) - 26) / 18); }},
      {"glyph-socket", -3, -3, 96, 48,
       [](double u, double v) {
         // Two blobs at u = ±26, each falling to 0 at 14 units from its centre (d² = 196).
         const double d = std::min(std::hypot(u - 26, v), std::hypot(u + 26, v));
         return std::max(0.0, 1 - (d * d) / 196);
       }},
      {"board-gate-top", 0, -10, 32, 96, [](double u, double v) { return std::max(0.0, 1 - (u * u) / 64 - (v * v) / 1600); }},
  };
  return all;
}

// ---- painting ------------------------------------------------------------------------------------------------------

void paint_background(Canvas& cv, const Frame& f, Screen screen) {
  const Rgb hi = screen == Screen::paragon ? Rgb{25, 28, 36} : Rgb{22, 27, 42};
  const Rgb lo = screen == Screen::paragon ? Rgb{17, 19, 26} : Rgb{14, 17, 29};
  const int top = int(f.top), bottom = int(f.top + f.H);
  cv.paint(0, top, cv.width(), bottom, [&](int x, int y) {
    // t runs from 0 at the picture's top row to about 1 at its bottom. Clamping to 1 guards a
    // zero-height picture. The texture adds −3 to +3, constant over each 4 × 4 pixel block.
    const double t = (y - f.top) / std::max(f.H, 1.0);
    const int tex = int(hash32(std::uint32_t(x) >> 2, std::uint32_t(y) >> 2, 11) % 7) - 3;
    auto ch = [&](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::clamp(int(a + (b - a) * t) + tex, 0, 255)); };
    return Rgb{ch(hi.r, lo.r), ch(hi.g, lo.g), ch(hi.b, lo.b)};
  });
}

void paint_board(Canvas& cv, const BoardTruth& b, std::uint32_t seed, const SceneSetup& scene_setup, bool features) {
  const double p = b.pitch;
  // Board face and node grid.
  cv.paint(int(std::ceil(b.left)), int(std::ceil(b.top)), int(std::floor(b.right)), int(std::floor(b.bottom)),
           [&](int x, int y) {
             // Only the whole pixels inside the edges are painted. The texture adds −4 to +4,
             // constant over 3 × 3 pixel blocks.
             const int tex = int(hash32(std::uint32_t(x) / 3, std::uint32_t(y) / 3, 5) % 9) - 4;
             return Rgb{std::uint8_t(36 + tex), std::uint8_t(40 + tex), std::uint8_t(50 + tex)};
           });
  // Only the main board (features true) takes the data layout. Neighbour boards always get the
  // generated grid.
  const BoardLayout* layout = features && scene_setup.layout ? &*scene_setup.layout : nullptr;
  if (layout) {
    paint_layout_nodes(cv, b, *layout);
  } else {
    // Line i lies i pitches from the first line, which is 10 pitches left of and above the hub.
    // Every line is 20 pitches long.
    const double first_x = b.hub_x - 10 * p, first_y = b.hub_y - 10 * p, lw = std::max(0.06 * p, 1.0);
    for (int i = 0; i < b.cells; ++i) {
      cv.rect(first_x + i * p - lw / 2, first_y, first_x + i * p + lw / 2, first_y + 20 * p, {58, 64, 78});
      cv.rect(first_x, first_y + i * p - lw / 2, first_x + 20 * p, first_y + i * p + lw / 2, {58, 64, 78});
    }
    for (int j = 0; j < b.cells; ++j)
      for (int i = 0; i < b.cells; ++i) {
        const double x = first_x + i * p, y = first_y + j * p;
        // Cell (10, 10) is exactly the hub, which is drawn separately below.
        if (i == 10 && j == 10) continue;
        // Neighbour boards get their own seeds from `render_scene`, so their lit nodes differ from
        // the main board's.
        const bool lit = board_node_lit(seed, i, j, scene_setup.lit_pattern);
        if (lit) {
          cv.circle(x, y, 0.24 * p, {150, 210, 240});
          cv.circle(x, y, 0.12 * p, {235, 248, 255});
        } else if (scene_setup.dark_unlit) {
          cv.circle(x, y, 0.20 * p, {27, 30, 38});
        } else {
          cv.circle(x, y, 0.20 * p, {74, 82, 98});
          cv.circle(x, y, 0.10 * p, {48, 54, 66});
        }
      }
    // Hub node.
    cv.circle(b.hub_x, b.hub_y, 0.26 * p, {220, 236, 250});
    cv.circle(b.hub_x, b.hub_y, 0.12 * p, {120, 190, 255});
  }
  // Border edges and the red edge just inside the right border.
  const double bw = std::max(0.14 * p, 1.5);
  // The border is at least 1.5 pixels thick, so it stays visible at small pitches. The red edge is
  // centred 0.8 pitches inside the right edge, 0.16 pitches wide, and runs between the top and
  // bottom border strips.
  cv.rect(b.left, b.top, b.right, b.top + bw, {160, 172, 190});
  cv.rect(b.left, b.bottom - bw, b.right, b.bottom, {160, 172, 190});
  cv.rect(b.left, b.top, b.left + bw, b.bottom, {160, 172, 190});
  cv.rect(b.right - bw, b.top, b.right, b.bottom, {160, 172, 190});
  const double red_x = b.right - 0.8 * p;
  cv.rect(red_x - 0.08 * p, b.top + bw, red_x + 0.08 * p, b.bottom - bw, kRed);
  // Orange board-locked features.
  const double s = b.pitch / 56;  // design units to pixels on the board
  // s = pitch / 56, so design units scale with both k and zoom. At k = 1 and zoom 1.5, s = 1.5 and
  // the 96-unit anchor covers 144 pixels.
  for (const BoardFeature& f : board_features()) {
    // Neighbour boards and hidden features are not painted. A hidden feature still gets a truth
    // entry in `render_scene`, with visible false.
    if (!features || std::find(scene_setup.hidden.begin(), scene_setup.hidden.end(), f.name) != scene_setup.hidden.end()) continue;
    const double cx = b.hub_x + f.cell_x * p, cy = b.hub_y + f.cell_y * p;
    // The glow box is the feature's size in pixels. The profile gets each pixel's offset turned
    // back into design units, so its shape is the same at every zoom.
    cv.glow(cx - f.w * s / 2, cy - f.h * s / 2, cx + f.w * s / 2, cy + f.h * s / 2, kOrange,
            [&](double x, double y) { return f.profile((x - cx) / s, (y - cy) / s); });
  }
}

// A 5 × 6 grid of nodes 220 k apart, centred on the picture, with the first row 620 k below its
// top. Each node after the first row is joined to the node above it.
void paint_skill_tree(Canvas& cv, const Frame& f) {
  const double k = f.k, cx = f.W / 2;
  for (int col = -2; col <= 2; ++col)
    for (int row = 0; row < 6; ++row) {
      const double x = cx + col * 220 * k, y = f.top + (620 + row * 220) * k;
      if (row > 0) cv.line(x, y - 220 * k, x, y, 4 * k, {60, 80, 120});
      const bool taken = hash32(std::uint32_t(col + 7), std::uint32_t(row), 3) % 3 == 0;
      cv.circle(x, y, 44 * k, taken ? Rgb{150, 200, 250} : Rgb{70, 84, 110});
      cv.circle(x, y, 36 * k, {26, 32, 48});
      // For example, row 0, column −2 gives 'A', and row 1, column −2 gives 'F'.
      text(cv, x - 14 * k, y - 10 * k, 3 * k, std::string(1, char('A' + row * 5 + col + 2)), kText);
    }
}

// Only picture rows get noise; alpha is left alone. Each colour channel takes a 10-bit slice of
// one hash per pixel. For amplitude 3, the slice modulo 7, minus 3, gives −3 to +3, clamped to
// 0–255.
void add_noise(image::Rgba8& frame, std::uint32_t top, std::uint32_t bottom, int amplitude, std::uint32_t seed) {
  for (std::uint32_t y = top; y < bottom; ++y)
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      std::uint8_t* p = frame.at(x, y);
      const std::uint32_t h = hash32(x, y, seed);
      for (int c = 0; c < 3; ++c) {
        const int n = int((h >> (c * 10)) % std::uint32_t(2 * amplitude + 1)) - amplitude;
        p[c] = std::uint8_t(std::clamp(p[c] + n, 0, 255));
      }
    }
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view kind_name(Kind k) { return k == Kind::fixed ? "fixed" : "board_locked"; }

std::string_view tag_name(ScreenTag s) {
  switch (s) {
    case ScreenTag::skill_tree: return "skill_tree";
    case ScreenTag::paragon: return "paragon";
    default: return "both";
  }
}

// With clustered, each 2 × 2 block of nodes shares one hash, so nodes are lit in blocks. A node is
// lit when its hash modulo 100 is below 28.
bool board_node_lit(std::uint32_t board_seed, int column, int row, LitPattern pattern) {
  const std::uint32_t block = pattern == LitPattern::clustered ? 2 : 1;
  return hash32(board_seed, std::uint32_t(column) / block, std::uint32_t(row) / block) % 100 < 28;
}

// Returns the first landmark with the name, or null when none has it.
const LandmarkTruth* Scene::find(std::string_view name) const {
  for (const LandmarkTruth& l : landmarks)
    if (l.name == name) return &l;
  return nullptr;
}

// Board-locked names are listed only for paragon, after the fixed ones, in the same order as
// `render_scene` fills landmarks.
std::vector<std::string> landmark_names(Screen screen) {
  std::vector<std::string> names;
  for (const FixedElement& e : fixed_elements())
    if (on_screen(e.tag, screen)) names.emplace_back(e.name);
  if (screen == Screen::paragon)
    for (const BoardFeature& f : board_features()) names.emplace_back(f.name);
  return names;
}

Scene render_scene(const SceneSetup& scene_setup) {
  Scene scene;
  scene.frame = image::Rgba8(scene_setup.width, scene_setup.height);
  // Sets byte 3 of every 4-byte RGBA pixel, so the whole frame is opaque, bar rows included.
  for (std::size_t i = 3; i < scene.frame.pixels.size(); i += 4) scene.frame.pixels[i] = 255;
  // Bars larger than the frame are clamped, giving a picture height of 0 instead of a wrap-around.
  // For example, height 2064 with bars 40 and 60 gives top 40 and a picture height of 1964.
  const std::uint32_t bars = std::min(scene_setup.height, scene_setup.bar_top + scene_setup.bar_bottom);
  const std::uint32_t top = std::min(scene_setup.bar_top, scene_setup.height);
  scene.picture_top = top;
  scene.picture_height = scene_setup.height - bars;
  Frame f{double(scene_setup.width), double(scene.picture_height), double(top), 1};
  // For example, 2560 × 1440 with no bars gives k = min(1.333, 0.698) = 0.698, so the layout fits
  // the picture height.
  f.k = std::min(f.W / 1920, f.H / 2064);
  scene.ui_scale = f.k;
  // Clipping to the picture rows keeps every drawing step, noise aside, off the bars.
  Canvas cv(scene.frame, top, top + scene.picture_height);

  paint_background(cv, f, scene_setup.screen);
  if (scene_setup.screen == Screen::paragon && scene_setup.show_board) {
    // The rest hub is a fixed fraction of the picture. The pan is added in pixels and the pitch is
    // 56 k × zoom. Edges at ±10.5 pitches give a board 21 pitches wide.
    const auto place = [&](const BoardPose& pose) {
      BoardTruth b;
      b.rest_hub_x = f.W * 1170 / 1920;
      b.rest_hub_y = f.top + f.H * 1114 / 2064;
      b.rest_pitch = 56 * f.k;
      b.pan_x = pose.pan_x;
      b.pan_y = pose.pan_y;
      b.zoom = pose.zoom;
      b.hub_x = b.rest_hub_x + b.pan_x;
      b.hub_y = b.rest_hub_y + b.pan_y;
      b.pitch = b.rest_pitch * b.zoom;
      b.left = b.hub_x - 10.5 * b.pitch;
      b.right = b.hub_x + 10.5 * b.pitch;
      b.top = b.hub_y - 10.5 * b.pitch;
      b.bottom = b.hub_y + 10.5 * b.pitch;
      return b;
    };
    // Neighbours are painted first, so the main board covers any overlap. Board i gets seed
    // board_seed + 1 + i.
    for (std::size_t i = 0; i < scene_setup.other_boards.size(); ++i) {
      scene.other_boards.push_back(place(scene_setup.other_boards[i]));
      paint_board(cv, scene.other_boards.back(), scene_setup.board_seed + 1 + std::uint32_t(i), scene_setup, false);
    }
    BoardTruth b = place(scene_setup.board);
    // Layout edges replace the ±10.5-pitch edges before painting, so the face, the border and
    // `scene.board` all use them.
    if (scene_setup.layout) apply_layout_edges(b, *scene_setup.layout);
    paint_board(cv, b, scene_setup.board_seed, scene_setup, true);
    scene.board = b;
  }
  if (scene_setup.screen == Screen::skill_tree) paint_skill_tree(cv, f);

  // Interface bars, then the elements on them.
  cv.rect(0, f.top, f.W, f.top + 120 * f.k, kPanel);
  // The panels are painted after the boards, so a board passing under them is hidden. They are 120
  // k high at the top and 140 k at the bottom. The strip below marks the current screen's tab.
  cv.rect(0, f.top + f.H - 140 * f.k, f.W, f.top + f.H, kPanel);
  const double tab_x = scene_setup.screen == Screen::paragon ? 48 : 288;
  cv.rect(tab_x * f.k, f.top + 100 * f.k, (tab_x + 224) * f.k, f.top + 106 * f.k, {120, 180, 255});
  for (const FixedElement& e : fixed_elements()) {
    if (!on_screen(e.tag, scene_setup.screen)) continue;
    const Box b = e.place(f);
    const bool hidden = contains(scene_setup.hidden, e.name);
    if (!hidden) e.draw(cv, b, f.k);
    // A hidden element is not drawn but is still listed, with visible false, so its expected place
    // stays known.
    scene.landmarks.push_back({std::string(e.name), Kind::fixed, e.tag, b.x + b.w / 2, b.y + b.h / 2, b.w, b.h, !hidden});
  }
  if (scene.board) {
    const BoardTruth& b = *scene.board;
    const double s = b.pitch / 56;
    for (const BoardFeature& feature : board_features()) {
      LandmarkTruth t{std::string(feature.name), Kind::board_locked, ScreenTag::paragon,
                      b.hub_x + feature.cell_x * b.pitch, b.hub_y + feature.cell_y * b.pitch, feature.w * s, feature.h * s};
      // A feature is visible only when it is not hidden and its whole box lies within the frame's
      // width and between the two panels. At k = 1 and rest, the anchor spans rows 1066 to 1162,
      // inside 120 to 1924, so it is visible.
      t.visible = !contains(scene_setup.hidden, t.name) && t.center_x - t.width / 2 >= 0 && t.center_x + t.width / 2 <= f.W &&
                  t.center_y - t.height / 2 >= f.top + 120 * f.k && t.center_y + t.height / 2 <= f.top + f.H - 140 * f.k;
      scene.landmarks.push_back(std::move(t));
    }
  }
  // Noise comes last, so it covers panels and elements as well as the board.
  if (scene_setup.noise > 0) add_noise(scene.frame, top, top + scene.picture_height, scene_setup.noise, scene_setup.seed);
  return scene;
}

}  // namespace k7::scene
