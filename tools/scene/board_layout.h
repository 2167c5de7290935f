#pragma once
// The painting of a board drawn from data (SceneSetup::layout), for the scene renderer.
#include "scene/canvas.h"
#include "scene/scene.h"

namespace k7::scene {

// Moves the board's edges to the layout's (pitches from the hub).
void apply_layout_edges(BoardTruth& board, const BoardLayout& layout);

// The grid lines and the nodes of the layout, over the board's face.
void paint_layout_nodes(Canvas& cv, const BoardTruth& board, const BoardLayout& layout);

}  // namespace k7::scene
