/*
 * Builds board motion for tests and views for calibration. Each path function hands `path_of` a
 * lambda that maps a frame index to a pose, and `path_of` samples that lambda once per frame. The
 * view functions change a copy of a `SceneSetup` so that `render_scene` places the boards where
 * wanted. They find the board's pixel size through `ui_scale`, which uses the same formula as the
 * renderer.
 */
#include "scene/board_sequences.h"

#include <algorithm>
#include <cmath>

namespace k7::scene {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRestPitch = 56;  // node pitch at zoom 1 on a 1920-wide frame

// `pose_at` is called in frame order with the index as a double, so the lambdas can do real
// arithmetic with it. Zero frames gives a path with no poses.
BoardPath path_of(std::string name, std::size_t frames, const auto& pose_at) {
  BoardPath p{std::move(name), {}};
  p.poses.reserve(frames);
  for (std::size_t i = 0; i < frames; ++i) p.poses.push_back(pose_at(double(i)));
  return p;
}

}  // namespace

BoardPath steady_pan_path(std::size_t frames, double k) {
  // Clamping to 1 keeps the sine's divisor non-zero. The zoom runs one full sine period over the
  // path, peaking at 1.06 a quarter of the way in, and the pan moves 0.9 k right and 0.5 k up each
  // frame.
  const double n = double(std::max<std::size_t>(frames, 1));
  return path_of("steady pan", frames, [&](double i) {
    return BoardPose{0.9 * k * i, -0.5 * k * i, 1.0 + 0.06 * std::sin(2 * kPi * i / n)};
  });
}

BoardPath fast_zoom_path(std::size_t frames, double k) {
  return path_of("fast zoom", frames, [&](double i) {
    // 14 frames up by 3 % each, 14 frames back down, then at rest.
    const double steps = i < 14 ? i : i < 28 ? 28 - i : 0;
    // For example, frame 8 is 8 steps up, giving 1.03^8 ≈ 1.27. Frame 14 is the peak at ≈ 1.51.
    // Frame 20 is 8 steps again, and from frame 28 on the zoom is 1. The pan moves 0.5 k a frame
    // the whole time.
    return BoardPose{0.5 * k * i, 0, std::pow(1.03, steps)};
  });
}

BoardPath jump_path(std::size_t frames, double k) {
  // This is integer halving, so 9 frames give half = 4. From frame 4 on, x gains 60 k and y loses
  // 25 k on top of the steady 0.6 k-per-frame pan.
  const double half = double(frames / 2);
  return path_of("jump", frames, [&](double i) {
    return BoardPose{0.6 * k * i + (i >= half ? 60 * k : 0), (i >= half ? -25 * k : 0), 1.0};
  });
}

BoardPath leave_and_return_path(std::size_t frames, double k) {
  // Out to the right over 16 frames, away 6 frames, back over 16 frames, then at rest.
  const double away = 1900 * k;
  // Traced at k = 1: frame 8 gives x = 950, frames 16 to 21 hold at 1900, and frame 30 gives 1900
  // × 8 / 16 = 950.
  return path_of("leave and return", frames, [&](double i) {
    double x = 0;
    if (i < 16)
      x = away * i / 16;
    else if (i < 22)
      x = away;
    else if (i < 38)
      x = away * (38 - i) / 16;
    return BoardPose{x, 0, 1.0};
  });
}

Scene render_path_frame(SceneSetup base, const BoardPath& path, std::size_t i) {
  // `base` is a copy, so the caller's setup is left unchanged. `at` throws `std::out_of_range`
  // when i is past the last pose.
  base.board = path.poses.at(i);
  return render_scene(base);
}

double ui_scale(const SceneSetup& s) {
  // Same formula as `render_scene`: the bars are clamped to the height before they are taken away.
  // At 1920x2064 with no bars, k = 1. At 960x2064, k = 0.5.
  return std::min(s.width / 1920.0, (s.height - std::min(s.height, s.bar_top + s.bar_bottom)) / 2064.0);
}

SceneSetup several_boards_view(SceneSetup base, double zoom) {
  const double k = ui_scale(base);
  // This is 21 pitches, the full width of a board (its edges are ±10.5 pitches from the hub), so
  // the neighbours sit edge to edge. At k = 1 and zoom 1, step = 1176.
  const double step = 21 * kRestPitch * k * zoom;
  base.board = {0, 0, zoom};
  base.other_boards.clear();
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) base.other_boards.push_back({dx * step, dy * step, zoom});
  return base;
}

SceneSetup partial_board_view(SceneSetup base, double visible) {
  const double k = ui_scale(base);
  const double width = 21 * kRestPitch * k, rest_left = base.width * 1170.0 / 1920 - width / 2;
  // The board's left edge at width - visible × board width.
  base.board = {base.width - visible * width - rest_left, 0, 1.0};
  return base;
}

}  // namespace k7::scene
