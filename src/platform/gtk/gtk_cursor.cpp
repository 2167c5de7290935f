/*
 * Reads the pointer through Xlib on the default GDK display, returning root-window coordinates
 * with the "GetCursorPos:" failure prefix Cursor promises.
 */
#include "platform/gtk/gtk_cursor.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; ours is k7::Status

namespace k7::platform::gtk {

Result<std::array<std::int32_t, 2>> GtkCursor::position() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return fail("GetCursorPos: no X11 display");
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  Window root, child;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  // XQueryPointer returns false when the pointer is not on the root window's screen.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &x, &y, &mask)) {
    return fail("GetCursorPos: the pointer is on another screen");
  }
  return std::array<std::int32_t, 2>{root_x, root_y};
}

}  // namespace k7::platform::gtk
