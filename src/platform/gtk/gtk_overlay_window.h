#pragma once
// The overlay's GTK window: what the commands need (OverlayWindow) and the operations the page may call.
#include <cstdint>

#include "platform/overlay_window.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace k7::platform::gtk {

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct PixelSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The window as the X server has it now, in physical pixels: the outer rectangle (the frame a window
// manager put around it, else the window itself) and the client area.
struct WindowGeometry {
  PixelPoint outer_origin;
  PixelSize outer_size;
  PixelPoint client_origin;
  PixelSize client_size;
};

// Makes the top-level `window` show only what its content draws: an RGBA visual where the screen has one, and
// every repaint cleared to transparent before the content draws. Call before the window is shown.
void make_transparent(GtkWidget* window);

class GtkOverlayWindow final : public OverlayWindow {
 public:
  // `kept_on_top`: whether the window was made to stay above the others.
  GtkOverlayWindow(GtkWindow* window, bool kept_on_top);
  ~GtkOverlayWindow() override;
  GtkOverlayWindow(const GtkOverlayWindow&) = delete;
  GtkOverlayWindow& operator=(const GtkOverlayWindow&) = delete;

  Result<std::uintptr_t> native_handle() override;
  Result<ClientInsets> client_insets() override;
  Status place_topmost(const ScreenRect& rect) override;
  // Watches `game`'s top-level window (its frame, under a reparenting window manager) for restacking and
  // raises the overlay above it when it stands above the overlay. A window manager keeps a keep-above window
  // on top by itself; without one (a bare X server) a window the game maps, or raises, covers the overlay.
  void stay_above(WindowId game) override;

  GtkWindow* gtk_window() const { return window_; }
  Result<WindowGeometry> geometry();
  int scale_factor() const;
  // Click-through: with `ignore` the window's input shape is empty, so the pointer reaches what lies beneath.
  // The shape is applied once the window is mapped, and again at every map.
  void set_ignore_cursor_events(bool ignore);
  // Also whether the overlay keeps itself above the game window it follows.
  void set_always_on_top(bool on_top);
  void set_size(int logical_width, int logical_height);
  // Closes the window on the next turn of the event loop (so the current call can still reply).
  void close_soon();

 private:
  void apply_input_shape();
  // Raises the window when the followed game window stands above it.
  void raise_above_game();
  friend struct GameWindowEvents;  // the X events of the followed game window

  GtkWindow* window_;
  bool ignore_cursor_events_ = false;
  bool kept_on_top_;
  unsigned long map_handler_ = 0;
  WindowId game_ = 0;              // the game window followed
  unsigned long game_top_ = 0;     // its top-level window on the root (0: none to watch)
};

}  // namespace k7::platform::gtk
