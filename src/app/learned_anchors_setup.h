#pragma once
#include "app/app_state.h"
#include "platform/app_control.h"

namespace k7::app {

// Creates `learned-anchors` in the per-user application folder and stores its path in the state, also when
// creating it failed; leaves the state alone when the folder cannot be resolved.
void store_learned_anchors_dir(AppState& state, platform::AppControl& app);

}  // namespace k7::app
