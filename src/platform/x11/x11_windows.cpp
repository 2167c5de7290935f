// Window lookups, the fallback grab and the cursor on the main thread's connection.
#include <unistd.h>

#include <algorithm>

#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_support.h"

namespace k7::platform::x11 {
namespace {

// Any error left over from earlier requests is taken and dropped first, so that the message built
// on failure carries this request's own error, or "no attributes" when none was recorded.
Result<XWindowAttributes> attributes(Display* display, Window window) {
  (void)sync_and_take_error(display);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display, window, &a)) {
    return fail("window 0x{:x}: {}", window, sync_and_take_error(display).value_or("no attributes"));
  }
  return a;
}

// The window's client origin in root coordinates.
Result<Point> origin_on_screen(Display* display, Window window, Point p) {
  // Translates p from the window's coordinates to the default root window; the call reports false
  // only when the window is on another screen, and the child window it returns is not used.
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), p.x, p.y, &x, &y, &child)) {
    return fail("window 0x{:x} is not on the default screen", window);
  }
  // An invalid window is reported through the error handler rather than by the return value, so
  // the recorded error is checked as well.
  if (auto error = sync_and_take_error(display)) return fail("window 0x{:x}: {}", window, *error);
  return Point{x, y};
}

// Utility, dock, menu, splash, tooltip, notification windows: anything but a normal window or a dialog.
bool is_tool_window(Display* display, Window window, const XWindowAttributes& a) {
  // Override-redirect windows (menus, tooltips) bypass the window manager and count as tool
  // windows without their type being read.
  if (a.override_redirect) return true;
  const auto types = long_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  // A window with no _NET_WM_WINDOW_TYPE, or an empty one, counts as normal; only the first atom
  // is compared, since that list is ordered by preference.
  if (!types || types->empty()) return false;
  const Atom first = Atom(types->front());
  return first != atom(display, "_NET_WM_WINDOW_TYPE_NORMAL") && first != atom(display, "_NET_WM_WINDOW_TYPE_DIALOG");
}

// A minimised (iconified) window is unmapped but still counts as visible, as on Windows.
bool is_iconic(Display* display, Window window) {
  // The WM_STATE property's type is the WM_STATE atom itself, and its first value is the state.
  const Atom wm_state = atom(display, "WM_STATE");
  const auto state = long_property(display, window, "WM_STATE", wm_state);
  return state && !state->empty() && state->front() == IconicState;
}

}  // namespace

// --- Connection ------------------------------------------------------------------------------------------------

Result<Connection> Connection::open(const std::string& name) {
  Display* display = K7_TRY(open_trapped_display(name));
  return Connection(display, DisplayString(display));
}

void Connection::Closer::operator()(_XDisplay* display) const { close_trapped_display(display); }

// --- X11WindowSystem -------------------------------------------------------------------------------------------

std::uint32_t X11WindowSystem::own_process_id() { return std::uint32_t(getpid()); }

// Each listed window is reported even when its attributes cannot be read: client_rect_readable is
// then false and visible and tool_window keep their defaults.
Result<std::vector<TopLevelWindow>> X11WindowSystem::top_level_windows() {
  Display* d = connection_.display();
  const std::vector<Window> list = K7_TRY(top_level_window_list(d));
  std::vector<TopLevelWindow> out;
  out.reserve(list.size());
  for (Window w : list) {
    TopLevelWindow t;
    t.id = w;
    const auto a = attributes(d, w);
    t.client_rect_readable = a.has_value();
    if (a) {
      t.visible = a->map_state == IsViewable || is_iconic(d, w);
      t.tool_window = is_tool_window(d, w, *a);
    }
    // The process id comes from _NET_WM_PID, which the client sets for itself; owner_process keeps
    // its default when the property is missing.
    if (auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty()) {
      t.owner_process = std::uint32_t(pid->front());
    }
    t.title = read_title(d, w);
    out.push_back(std::move(t));
  }
  (void)sync_and_take_error(d);  // windows that went away meanwhile fail their own tests
  return out;
}

// Returns the first window in list order whose title equals `title` exactly, byte for byte; a
// failure to list the windows gives nullopt rather than an error.
std::optional<WindowId> X11WindowSystem::find_window_by_title(std::string_view title) {
  Display* d = connection_.display();
  const auto list = top_level_window_list(d);
  if (!list) return std::nullopt;
  std::optional<WindowId> found;
  for (Window w : *list) {
    if (auto t = read_title(d, w); t && *t == title) {
      found = w;
      break;
    }
  }
  (void)sync_and_take_error(d);
  return found;
}

// Errors are taken before and after the read, so a window that is gone yields an error instead of
// an empty title.
Result<std::string> X11WindowSystem::window_title(WindowId window) {
  Display* d = connection_.display();
  (void)sync_and_take_error(d);
  auto title = read_title(d, Window(window));
  if (auto error = sync_and_take_error(d)) return fail("window 0x{:x}: {}", window, *error);
  return title;
}

// The client rectangle is relative to itself, so its origin is always 0,0 and only the size comes
// from the attributes.
Result<Rect> X11WindowSystem::client_rect(WindowId window) {
  const auto a = K7_TRY(attributes(connection_.display(), Window(window)));
  return Rect{0, 0, a.width, a.height};
}

Result<Point> X11WindowSystem::client_to_screen(WindowId window, Point p) {
  return origin_on_screen(connection_.display(), Window(window), p);
}

// A minimised window is unmapped (its frame too, under a window manager), so it is not viewable.
bool X11WindowSystem::window_in_view(WindowId window) {
  Display* d = connection_.display();
  // A window whose attributes cannot be read is not in view; the sync drops its error so that it
  // is not reported by the next call.
  const auto a = attributes(d, Window(window));
  (void)sync_and_take_error(d);
  return a && a->map_state == IsViewable;
}

// The client origin in root coordinates plus the client size, widened by _NET_FRAME_EXTENTS (left,
// right, top, bottom) when the property holds exactly four values. Example: a client at (100,50)
// of 800x600 with extents 2,2,30,2 gives left 98, top 20, right 902, bottom 652.
Result<Rect> X11WindowSystem::window_rect(WindowId window) {
  Display* d = connection_.display();
  const auto a = K7_TRY(attributes(d, Window(window)));
  const Point origin = K7_TRY(origin_on_screen(d, Window(window), {0, 0}));
  Rect r{origin.x, origin.y, origin.x + a.width, origin.y + a.height};
  if (auto e = long_property(d, Window(window), "_NET_FRAME_EXTENTS", XA_CARDINAL); e && e->size() == 4) {
    r.left -= std::int32_t((*e)[0]);
    r.right += std::int32_t((*e)[1]);
    r.top -= std::int32_t((*e)[2]);
    r.bottom += std::int32_t((*e)[3]);
  }
  return r;
}

// --- X11WindowGrabber ------------------------------------------------------------------------------------------

Result<std::vector<GrabbableWindow>> X11WindowGrabber::windows() {
  // Only viewable windows whose title and screen position can both be read are listed; the others
  // are skipped without an error.
  Display* d = connection_.display();
  const std::vector<Window> list = K7_TRY(top_level_window_list(d));
  std::vector<GrabbableWindow> out;
  for (Window w : list) {
    const auto a = attributes(d, w);
    if (!a || a->map_state != IsViewable) continue;
    auto title = read_title(d, w);
    const auto origin = origin_on_screen(d, w, {0, 0});
    if (!title || !origin) continue;
    out.push_back({w, std::move(*title), origin->x, origin->y});
  }
  (void)sync_and_take_error(d);
  return out;
}

Result<image::Rgba8> X11WindowGrabber::grab(const GrabbableWindow& window) {
  Display* d = connection_.display();
  const auto a = K7_TRY(attributes(d, Window(window.id)));
  // Reads the whole client area from (0,0), sized by the attributes just read; XGetImage fails on
  // a window that is not viewable or reaches past the screen.
  XImage* pixels = XGetImage(d, Window(window.id), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!pixels) return fail("XGetImage: {}", sync_and_take_error(d).value_or("failed"));
  image::Rgba8 out;
  out.width = std::uint32_t(a.width);
  out.height = std::uint32_t(a.height);
  // Four bytes per pixel; whether the window's depth is 32 is passed to the converter.
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  ximage_to_rgba(*pixels, *a.visual, out.width, out.height, a.depth == 32, out.pixels.data());
  // The XImage is freed only after its pixels have been copied into `out`.
  XDestroyImage(pixels);
  return out;
}

// --- X11Cursor -------------------------------------------------------------------------------------------------

Result<std::array<std::int32_t, 2>> X11Cursor::position() {
  Display* d = connection_.display();
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  // XQueryPointer reports false when the pointer is on a screen other than the root's; the root
  // coordinates are the screen position.
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return fail("GetCursorPos: the pointer is on another screen");
  }
  return std::array<std::int32_t, 2>{root_x, root_y};
}

}  // namespace k7::platform::x11
