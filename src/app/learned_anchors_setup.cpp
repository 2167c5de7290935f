/*
 * Resolves the learned-anchors folder under the application data folder, creates it and records
 * its path in the shared state.
 */
#include "app/learned_anchors_setup.h"

#include <filesystem>
#include <system_error>

namespace k7::app {

void store_learned_anchors_dir(AppState& state, platform::AppControl& app) {
  Result<std::filesystem::path> dir = app.app_data_dir();
  if (!dir) return;
  std::filesystem::path anchors = *dir / "learned-anchors";
  std::error_code ignored;
  std::filesystem::create_directories(anchors, ignored);
  *state.learned_anchors_dir.lock() = std::move(anchors);
}

}  // namespace k7::app
