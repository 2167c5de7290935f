#pragma once
// An overlay window whose measurements the test sets.
#include "platform/overlay_window.h"

namespace k7::platform::fake {

class FakeOverlayWindow : public OverlayWindow {
 public:
  Result<std::uintptr_t> native_handle() override { return std::uintptr_t(0x4201); }
  Result<ClientInsets> client_insets() override { return insets; }
  Status place_topmost(const ScreenRect& rect) override {
    placed = rect;
    return {};
  }
  void stay_above(WindowId game) override { followed = game; }

  Result<ClientInsets> insets = ClientInsets{};
  std::optional<ScreenRect> placed;
  std::optional<WindowId> followed;  // the game window it is kept above
};

}  // namespace k7::platform::fake
