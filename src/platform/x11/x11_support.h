#pragma once
// Helpers shared by the X11 implementations: connections with a trapping error handler, properties, titles and
// pixel conversion. Includes the X11 headers: only files of this folder (and X11 tests, benchmarks) use it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

// Every X11 header this folder uses, in one place: Xlib defines `Status` as a macro, which would hide k7::Status,
// so it is undefined once they are all read. Include no X11 header after this one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#undef Status

namespace k7::platform::x11 {

// Opens a connection whose X errors are recorded (see `take_error`) instead of ending the process.
Result<Display*> open_trapped_display(const std::string& name);
void close_trapped_display(Display* display);

// Waits for the server to process every request sent so far and returns the first error it reported since the
// last call (empty: none), as "BadWindow (invalid Window parameter)".
std::optional<std::string> sync_and_take_error(Display* display);

Atom atom(Display* display, const char* name);

// A 32-bit property of `type` (CARDINAL, WINDOW, ATOM) as a list; absent when the window has none.
std::optional<std::vector<unsigned long>> long_property(Display* display, Window window, const char* name,
                                                        Atom type);

// The window's title (UTF-8): _NET_WM_NAME, else WM_NAME; empty when it has neither.
Result<std::string> read_title(Display* display, Window window);

// The top-level windows: the window manager's client list, else the root's children, top first.
Result<std::vector<Window>> top_level_window_list(Display* display);

// Copies `image` (ZPixmap, width x height, pixels of `visual`) to `out` as RGBA rows without padding. Depth-32
// windows keep their alpha, others are opaque.
void ximage_to_rgba(XImage& image, const Visual& visual, std::uint32_t width, std::uint32_t height, bool keep_alpha,
                    std::uint8_t* out);

// Reads a drawable of one visual and depth through a shared-memory image (XGetImage when MIT-SHM is missing).
class DrawableReader {
 public:
  DrawableReader(Display* display, Visual* visual, int depth);
  ~DrawableReader();
  DrawableReader(const DrawableReader&) = delete;
  DrawableReader& operator=(const DrawableReader&) = delete;

  // Reads the width x height rectangle at (x, y) of `drawable` into `out` as RGBA rows without padding.
  Status read(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
              std::vector<std::uint8_t>& out);

 private:
  void release();
  bool prepare(std::uint32_t width, std::uint32_t height);

  Display* display_;
  Visual* visual_;
  int depth_;
  bool use_shm_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

}  // namespace k7::platform::x11
