#pragma once
// Board motion for tracking tests and benchmarks: paths of a board panned and zoomed frame by frame (each
// frame with its true pose), and calibration views that must be refused (the zoomed-out view of all boards,
// several boards side by side, a board only partly in view). Every rendered view carries its board's true hub
// and pitch (Scene::board).
#include <cstddef>
#include <string>
#include <vector>

#include "scene/scene.h"

namespace k7::scene {

struct BoardPath {
  std::string name;
  std::vector<BoardPose> poses;  // one per frame
};

// Paths for frames at interface scale k (pan speeds are in pixels of a 1920-wide frame times k). Each starts
// at rest (pan 0, zoom 1).
BoardPath steady_pan_path(std::size_t frames, double k);  // slow constant pan, slow zoom in and back out
BoardPath fast_zoom_path(std::size_t frames, double k);   // zooms in 3 % a frame to 1.5, then back to 1
BoardPath jump_path(std::size_t frames, double k);        // slow pan with one sudden jump of 60 k pixels
BoardPath leave_and_return_path(std::size_t frames,
                                double k);  // out of view in 16 frames, away 6, back in 16

// The frame of a path: `base` with the board at the path's pose of frame i.
Scene render_path_frame(SceneSetup base, const BoardPath& path, std::size_t i);

// The interface scale k of a frame rendered from these settings (as the renderer lays it out).
double ui_scale(const SceneSetup& scene_setup);

// The main board at `zoom` with its eight neighbours around it (boards are 21 cells apart).
SceneSetup several_boards_view(SceneSetup base, double zoom);
// The board panned right so that only `visible` (a fraction of its width) remains inside the frame.
SceneSetup partial_board_view(SceneSetup base, double visible);

}  // namespace k7::scene
