#pragma once
// The platform objects of a headless run: the real ones where this machine has them, fakes otherwise.
#include <memory>
#include <optional>

#include "app/app_state.h"
#include "platform/services.h"

namespace k7::tools {

class HeadlessPlatform {
 public:
  HeadlessPlatform();
  ~HeadlessPlatform();
  // Prepares the shared state as the overlay's start-up does (the learned-anchors folder).
  void set_up(app::AppState& state);
  platform::Services& services() { return *services_; }
  // Why the desktop cannot be reached, when the last command asked it for something (see HeadlessDesktop).
  std::optional<std::string> take_unreachable_use();
  // The exit code asked for by quit_app, if any.
  std::optional<int> exit_requested() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<platform::Services> services_;
};

}  // namespace k7::tools
