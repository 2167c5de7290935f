/*
 * Wraps the overlay's GTK window for the X11 work the program needs: reading its frame and client
 * rectangles from the X server, placing it on top, making it click-through, and keeping it above a
 * followed game window. The constructor installs a filter that sees every X event of the display,
 * plus a map-event handler. The destructor removes both, so neither can reach a destroyed object.
 * stay_above selects structure events on the game's top-level window so that they reach the
 * filter, which then calls raise_above_game or stops following a destroyed window. X calls on
 * windows the program does not own run inside GDK error traps.
 */
#include "platform/gtk/gtk_overlay_window.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#undef Status  // Xlib's macro; ours is k7::Status

#include <algorithm>

namespace k7::platform::gtk {
namespace {

// Before the widget is realized there is no GdkWindow, so every caller that needs an XID fails or
// returns early here.
Result<GdkWindow*> x11_window(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return fail("the window is not realized");
  if (!GDK_IS_X11_WINDOW(gdk_window)) return fail("the window is not an X11 window");
  return gdk_window;
}

struct XRect {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

// The rectangle of `w` on the screen, its border included.
bool screen_rect(Display* d, Window w, Window root, XRect& out) {
  Window r, child;
  int x, y;
  unsigned border, depth;
  // XGetGeometry gives the size without the border. Translating (0,0) to the root gives the screen
  // position of the inner corner. Example: border 2, inner corner at (100,50), 300×200 becomes
  // (98,48), 304×204.
  if (!XGetGeometry(d, w, &r, &x, &y, &out.width, &out.height, &border, &depth)) return false;
  if (!XTranslateCoordinates(d, w, root, 0, 0, &out.x, &out.y, &child)) return false;
  out.x -= static_cast<int>(border);
  out.y -= static_cast<int>(border);
  out.width += 2 * border;
  out.height += 2 * border;
  return true;
}

// The top-level ancestor of `w` below the root: the frame a reparenting window manager made, else `w`.
Window outer_window(Display* d, Window w) {
  while (true) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    // If the query fails, the window reached so far is returned. Only the parent is used, so the
    // children list is freed at once.
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return w;
    if (children) XFree(children);
    // A window whose parent is the root is the top-level window. Its ancestors are the window
    // manager's frames, if any.
    if (parent == 0 || parent == root) return w;
    w = parent;
  }
}

// Whether the root's child `upper` stands above its child `lower`.
bool stacked_above(Display* d, Window root, Window upper, Window lower) {
  Window r = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &r, &parent, &children, &count)) return false;
  // XQueryTree lists the root's children bottom first, so a higher index stands higher. If either
  // window is missing, the result is false and nothing is raised.
  int upper_at = -1, lower_at = -1;  // bottom first
  for (unsigned i = 0; i < count; ++i) {
    if (children[i] == upper) upper_at = int(i);
    if (children[i] == lower) lower_at = int(i);
  }
  if (children) XFree(children);
  return upper_at >= 0 && lower_at >= 0 && upper_at > lower_at;
}

}  // namespace

// Sees every X event of the toolkit's connection before the toolkit does; acts on those of the followed game
// window: restacked or mapped, it may stand above the overlay now; destroyed, there is nothing to watch.
struct GameWindowEvents {
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkOverlayWindow*>(data);
    const XEvent& e = *static_cast<const XEvent*>(native);
    // The filter is registered for all windows, and every event is passed on to GDK unchanged.
    // Events of other windows, or events when nothing is followed, are ignored.
    if (self->game_top_ == 0 || e.xany.window != self->game_top_) return GDK_FILTER_CONTINUE;
    if (e.type == ConfigureNotify || e.type == MapNotify) self->raise_above_game();
    // Clearing game_ too means a later stay_above with the same id is not skipped as a repeat.
    if (e.type == DestroyNotify) self->game_ = self->game_top_ = 0;
    return GDK_FILTER_CONTINUE;
  }
};

void make_transparent(GtkWidget* window) {
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, rgba);
  gtk_widget_set_app_paintable(window, TRUE);
  // SOURCE replaces the pixels instead of blending, so the previous frame is wiped to alpha 0.
  // Returning FALSE lets the content draw next.
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) {
                     cairo_set_source_rgba(cr, 0, 0, 0, 0);
                     cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                     cairo_paint(cr);
                     return FALSE;
                   }),
                   nullptr);
}

GtkOverlayWindow::GtkOverlayWindow(GtkWindow* window, bool kept_on_top)
    : window_(window), kept_on_top_(kept_on_top) {
  // Matched by the unref in the destructor, so window_ stays valid for the object's life.
  g_object_ref(window_);
  gdk_window_add_filter(nullptr, GameWindowEvents::filter, this);
  map_handler_ =
      g_signal_connect_swapped(window_, "map-event", G_CALLBACK(+[](GtkOverlayWindow* self) -> gboolean {
                                 self->apply_input_shape();
                                 return FALSE;
                               }),
                               this);
}

GtkOverlayWindow::~GtkOverlayWindow() {
  // The same function and data pointer as in the constructor remove exactly this object's filter.
  gdk_window_remove_filter(nullptr, GameWindowEvents::filter, this);
  g_signal_handler_disconnect(window_, map_handler_);
  g_object_unref(window_);
}

Result<std::uintptr_t> GtkOverlayWindow::native_handle() {
  GdkWindow* w = K7_TRY(x11_window(window_));
  return static_cast<std::uintptr_t>(GDK_WINDOW_XID(w));
}

Result<WindowGeometry> GtkOverlayWindow::geometry() {
  GdkWindow* w = K7_TRY(x11_window(window_));
  GdkDisplay* display = gdk_window_get_display(w);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const Window xid = GDK_WINDOW_XID(w);
  const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(w)));
  XRect outer, client;
  gdk_x11_display_error_trap_push(display);
  // The frame belongs to the window manager and may vanish during the queries. The trap collects X
  // errors, and they are checked at the pop instead.
  bool ok = screen_rect(d, outer_window(d, xid), root, outer);
  Window r, child;
  int x, y;
  unsigned border, depth;
  ok = ok && XGetGeometry(d, xid, &r, &x, &y, &client.width, &client.height, &border, &depth) &&
       XTranslateCoordinates(d, xid, root, 0, 0, &client.x, &client.y, &child);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok)
    return fail("the window's geometry cannot be read");
  return WindowGeometry{{outer.x, outer.y},
                        {static_cast<std::int32_t>(outer.width), static_cast<std::int32_t>(outer.height)},
                        {client.x, client.y},
                        {static_cast<std::int32_t>(client.width), static_cast<std::int32_t>(client.height)}};
}

Result<ClientInsets> GtkOverlayWindow::client_insets() {
  const WindowGeometry g = K7_TRY(geometry());
  // The insets are the client origin minus the outer origin. Example: frame at (100,50) and client
  // at (104,80) give (4,30).
  return ClientInsets{g.client_origin.x - g.outer_origin.x, g.client_origin.y - g.outer_origin.y,
                      g.client_size.width, g.client_size.height};
}

Status GtkOverlayWindow::place_topmost(const ScreenRect& rect) {
  const int scale = scale_factor();
  // The rectangle is in physical pixels and GTK works in logical ones. At scale 2, (0,0) 2560×1440
  // becomes 1280×720. A width of 1 would become 0, so it is clamped to 1.
  const int x = rect.x / scale, y = rect.y / scale;
  const int width = std::max<int>(1, static_cast<int>(rect.width / static_cast<unsigned>(scale)));
  const int height = std::max<int>(1, static_cast<int>(rect.height / static_cast<unsigned>(scale)));
  gtk_window_set_keep_above(window_, TRUE);
  kept_on_top_ = true;
  gtk_window_move(window_, x, y);
  gtk_window_resize(window_, width, height);
  if (!gtk_widget_get_visible(GTK_WIDGET(window_)))
    gtk_widget_show(GTK_WIDGET(window_));  // never focused on map
  GdkWindow* w = K7_TRY(x11_window(window_));
  // GTK applies its own geometry at the next frame; the X request goes out now, so the window is in place
  // (and can be measured) when this returns.
  gdk_window_move_resize(w, x, y, width, height);
  gdk_window_raise(w);
  // Waits until the server has processed the move, resize and raise.
  gdk_display_sync(gdk_window_get_display(w));
  return {};
}

void GtkOverlayWindow::stay_above(WindowId game) {
  // The same id is a no-op unless a DestroyNotify has cleared game_.
  if (game == game_) return;
  Result<GdkWindow*> w = x11_window(window_);
  if (!w) return;  // not realized yet: the next window named tries again
  GdkDisplay* display = gdk_window_get_display(*w);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  if (game_top_ != 0) XSelectInput(d, game_top_, NoEventMask);  // the window followed so far, if it still is
  game_ = game;
  game_top_ = outer_window(d, static_cast<Window>(game));
  XSelectInput(d, game_top_, StructureNotifyMask);
  // On an error, game_top_ becomes 0, so the filter ignores events and raise_above_game returns
  // early. game_ still holds the id.
  if (gdk_x11_display_error_trap_pop(display) != 0) game_top_ = 0;  // gone already
  raise_above_game();
}

void GtkOverlayWindow::raise_above_game() {
  if (!kept_on_top_ || game_top_ == 0) return;
  Result<GdkWindow*> w = x11_window(window_);
  if (!w) return;
  GdkDisplay* display = gdk_window_get_display(*w);
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(*w)));
  gdk_x11_display_error_trap_push(display);
  // Both top-level windows are children of the root, so their stacking can be compared. The
  // overlay is raised only when the game stands above it. Errors are ignored because either window
  // may be gone.
  if (stacked_above(d, root, game_top_, outer_window(d, GDK_WINDOW_XID(*w)))) gdk_window_raise(*w);
  gdk_x11_display_error_trap_pop_ignored(display);
}

int GtkOverlayWindow::scale_factor() const {
  // Clamping to at least 1 keeps the divisions in place_topmost from dividing by zero.
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

void GtkOverlayWindow::set_ignore_cursor_events(bool ignore) {
  ignore_cursor_events_ = ignore;
  // While unmapped, the flag is only stored, and the map-event handler applies it later.
  if (gtk_widget_get_mapped(GTK_WIDGET(window_))) apply_input_shape();
}

void GtkOverlayWindow::apply_input_shape() {
  if (ignore_cursor_events_) {
    // An empty region lets no pixel take input. A null region removes the shape, so the whole
    // window takes input again.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), nullptr);
  }
}

void GtkOverlayWindow::set_always_on_top(bool on_top) {
  gtk_window_set_keep_above(window_, on_top);
  kept_on_top_ = on_top;
  // Turning keep-above off leaves the stacking as it is.
  if (on_top) raise_above_game();
}

void GtkOverlayWindow::set_size(int logical_width, int logical_height) {
  // Sizes below 1 are clamped, since gtk_window_resize needs positive values.
  gtk_window_resize(window_, std::max(1, logical_width), std::max(1, logical_height));
}

void GtkOverlayWindow::close_soon() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer w) -> gboolean {
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window_), g_object_unref);
}

}  // namespace k7::platform::gtk
