/*
 * Every connection opened here shares one process-wide error handler that keeps the first error
 * per display, so a caller sends requests and then asks `sync_and_take_error` whether any failed.
 * Around that sit readers for window properties and titles (always returned as checked UTF-8), the
 * top-level window list and the conversion of an XImage to RGBA. DrawableReader keeps one
 * shared-memory image sized to its last read and makes a new one only when the size changes; once
 * that setup fails, it reads through XGetImage for the rest of its life.
 */
#include "platform/x11/x11_support.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>

#include "util/text.h"

namespace k7::platform::x11 {
namespace {

// X errors arrive asynchronously through one process-wide handler. Errors on our connections are recorded per
// connection and read back by `sync_and_take_error`; errors on other connections (a toolkit's) go to the handler
// that was installed before ours.
std::mutex g_errors_mutex;
// An entry exists for each display opened by `open_trapped_display`; nullopt means no error since
// the last take.
std::map<Display*, std::optional<XErrorEvent>> g_errors;
// The handler that was installed before `record_error`, called for displays without an entry.
XErrorHandler g_previous_handler = nullptr;

// Only the first error per display is kept; later ones are dropped until it is taken. The lock is
// released before the previous handler runs, so that handler never runs under this mutex.
int record_error(Display* display, XErrorEvent* error) {
  std::unique_lock lock(g_errors_mutex);
  if (auto it = g_errors.find(display); it != g_errors.end()) {
    if (!it->second) it->second = *error;
    return 0;
  }
  XErrorHandler previous = g_previous_handler;
  lock.unlock();
  return previous ? previous(display, error) : 0;
}

// Latin-1 bytes are the code points U+0000..U+00FF, so bytes of 0x80 and above become two UTF-8
// bytes, e.g. 0xE9 becomes 0xC3 0xA9.
std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i] < 0x80) {
      out.push_back(char(s[i]));
    } else {
      out.push_back(char(0xC0 | (s[i] >> 6)));
      out.push_back(char(0x80 | (s[i] & 0x3F)));
    }
  }
  return out;
}

// Rejects an invalid title with an error naming the window, rather than passing the bytes on.
Result<std::string> checked_utf8(std::string s, Window window) {
  if (!text::is_valid_utf8(s)) return fail("title of window 0x{:x} is not valid UTF-8", window);
  return s;
}

// One 8-bit channel of `pixel` under `mask`, scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A zero mask means the visual has no such channel, which reads as 0.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  const unsigned long v = (pixel & mask) >> shift;
  if (bits == 8) return std::uint8_t(v);
  // Scales a narrow channel to the full range, e.g. the 5-bit mask 0xF800: shift 11, bits 5, so v
  // = 31 gives 255 and v = 16 gives 16 * 255 / 31 = 131.
  return std::uint8_t(v * 255 / ((1ul << bits) - 1));
}

}  // namespace

Result<Display*> open_trapped_display(const std::string& name) {
  static std::once_flag threads_once;
  // Xlib must be made thread-aware before its first connection, because capture threads use their
  // own connections while the main thread uses its own.
  std::call_once(threads_once, [] { XInitThreads(); });
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!display) return fail("cannot open X display \"{}\"", name.empty() ? "$DISPLAY" : name);
  XErrorHandler previous = XSetErrorHandler(record_error);
  std::lock_guard lock(g_errors_mutex);
  g_errors[display] = std::nullopt;
  // Opening a second display returns our own handler as the previous one; storing it would make
  // `record_error` call itself endlessly for displays without an entry.
  if (previous != record_error) g_previous_handler = previous;
  return display;
}

void close_trapped_display(Display* display) {
  // The sync lets errors of requests still in flight arrive while the display still has its entry,
  // so they are recorded here and not passed to the previous handler.
  XSync(display, False);
  XCloseDisplay(display);
  std::lock_guard lock(g_errors_mutex);
  g_errors.erase(display);
}

std::optional<std::string> sync_and_take_error(Display* display) {
  XSync(display, False);
  std::optional<XErrorEvent> error;
  {
    std::lock_guard lock(g_errors_mutex);
    // The swap takes the error and leaves nullopt behind, ready for the next one. A display
    // without an entry always yields nullopt.
    if (auto it = g_errors.find(display); it != g_errors.end()) std::swap(error, it->second);
  }
  if (!error) return std::nullopt;
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  return std::string(text);
}

// With only_if_exists False the atom is created when missing.
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<std::vector<unsigned long>> long_property(Display* display, Window window, const char* name,
                                                        Atom type) {
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length is counted in 32-bit units: at most 1 << 20 of them are read, and anything beyond
  // stays unread.
  const int status = XGetWindowProperty(display, window, atom(display, name), 0, 1 << 20, False, type,
                                        &actual_type, &format, &count, &after, &data);
  std::optional<std::vector<unsigned long>> out;
  // Absent when the property is missing, has another type or is not format 32.
  if (status == Success && actual_type == type && format == 32) {
    // Xlib hands format-32 data back as an array of C longs, which are 64 bits each on LP64
    // systems.
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    out.emplace(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

Result<std::string> read_title(Display* display, Window window) {
  const Atom utf8 = atom(display, "UTF8_STRING");
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom(display, "_NET_WM_NAME"), 0, 1 << 20, False, utf8, &type, &format,
                         &count, &after, &data) != Success) {
    return fail("cannot read the title of window 0x{:x}", window);
  }
  // A _NET_WM_NAME of another type, or none at all, falls through to WM_NAME.
  if (type == utf8 && format == 8) {
    std::string title(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return checked_utf8(std::move(title), window);
  }
  if (data) XFree(data);

  XTextProperty prop{};
  // A window with no WM_NAME gets an empty title, not an error.
  if (!XGetWMName(display, window, &prop)) return std::string();
  Result<std::string> title;
  // STRING is Latin-1 under the ICCCM, so it needs no locale to convert.
  if (prop.encoding == XA_STRING && prop.format == 8) {
    title = latin1_to_utf8(prop.value, prop.nitems);
  } else if (prop.encoding == utf8 && prop.format == 8) {
    title = checked_utf8(std::string(reinterpret_cast<const char*>(prop.value), prop.nitems), window);
  } else {
    char** list = nullptr;
    int n = 0;
    // The call returns a negative value on failure and otherwise Success or the count of
    // characters it could not convert, so partial conversions are accepted. The segments are
    // joined with no separator.
    if (Xutf8TextPropertyToTextList(display, &prop, &list, &n) >= Success && list) {
      std::string joined;
      for (int i = 0; i < n; ++i) joined += list[i];
      XFreeStringList(list);
      title = checked_utf8(std::move(joined), window);
    } else {
      title = fail("cannot decode the title of window 0x{:x}", window);
    }
  }
  if (prop.value) XFree(prop.value);
  return title;
}

Result<std::vector<Window>> top_level_window_list(Display* display) {
  const Window root = DefaultRootWindow(display);
  if (auto clients = long_property(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    return std::vector<Window>(clients->begin(), clients->end());
  }
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) {
    return fail("XQueryTree of the root window failed");
  }
  std::vector<Window> out(children, children + count);
  if (children) XFree(children);
  // After the reverse, the list runs top first.
  std::reverse(out.begin(), out.end());  // XQueryTree lists bottom to top
  return out;
}

void ximage_to_rgba(XImage& image, const Visual& visual, std::uint32_t width, std::uint32_t height, bool keep_alpha,
                    std::uint8_t* dst) {
  // An image of a pixmap carries no channel masks: they come from the visual.
  image.red_mask = visual.red_mask;
  image.green_mask = visual.green_mask;
  image.blue_mask = visual.blue_mask;
  // These conditions mean each pixel lies in memory as the bytes B, G, R, X.
  const bool fast = image.bits_per_pixel == 32 && image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 &&
                    image.blue_mask == 0xFF && image.byte_order == LSBFirst &&
                    std::endian::native == std::endian::little;
  if (fast) {
    const std::uint32_t alpha = keep_alpha ? 0 : 0xFF000000u;
    for (std::uint32_t y = 0; y < height; ++y) {
      const char* src = image.data + std::size_t(y) * image.bytes_per_line;
      std::uint8_t* row = dst + std::size_t(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t p;
        std::memcpy(&p, src + std::size_t(x) * 4, 4);  // B, G, R, A in memory
        // Swaps bytes 0 and 2 and, when opaque, forces byte 3 to 0xFF: 0x80112233 (A 80, R 11, G
        // 22, B 33) becomes 0x80332211, stored as the bytes 11 22 33 80.
        p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | alpha;
        std::memcpy(row + std::size_t(x) * 4, &p, 4);
      }
    }
    return;
  }
  // The alpha mask is whatever of the low 32 bits no colour uses, e.g. 0xFF000000 for an ARGB
  // visual. Zero means opaque.
  const unsigned long alpha_mask = keep_alpha ? ~(image.red_mask | image.green_mask | image.blue_mask) & 0xFFFFFFFFul : 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // XGetPixel handles any bit depth and byte order, at the cost of one call per pixel.
      const unsigned long p = XGetPixel(&image, int(x), int(y));
      std::uint8_t* px = dst + (std::size_t(y) * width + x) * 4;
      px[0] = channel(p, image.red_mask);
      px[1] = channel(p, image.green_mask);
      px[2] = channel(p, image.blue_mask);
      px[3] = alpha_mask ? channel(p, alpha_mask) : 0xFF;
    }
  }
}

DrawableReader::DrawableReader(Display* display, Visual* visual, int depth)
    : display_(display), visual_(visual), depth_(depth), use_shm_(XShmQueryExtension(display)) {}

DrawableReader::~DrawableReader() { release(); }

void DrawableReader::release() {
  if (!image_) return;
  XShmDetach(display_, &shm_);
  // Waits for the server's detach before the segment is unmapped locally, so the server never
  // touches an unmapped segment.
  XSync(display_, False);
  shmdt(shm_.shmaddr);
  image_->data = nullptr;  // the segment is not XDestroyImage's to free
  XDestroyImage(image_);
  image_ = nullptr;
}

bool DrawableReader::prepare(std::uint32_t width, std::uint32_t height) {
  // The same size reuses the attached segment; any other size builds a new one.
  if (image_ && width == width_ && height == height_) return true;
  release();
  image_ = XShmCreateImage(display_, visual_, unsigned(depth_), ZPixmap, nullptr, &shm_, width, height);
  if (!image_) return false;
  shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  // shmat reports failure as (void*)-1, and a failed shmget is routed to the same cleanup.
  void* addr = shm_.shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(shm_.shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    if (shm_.shmid >= 0) shmctl(shm_.shmid, IPC_RMID, nullptr);
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  shm_.shmaddr = image_->data = static_cast<char*>(addr);
  shm_.readOnly = False;
  (void)sync_and_take_error(display_);
  XShmAttach(display_, &shm_);
  const bool attached = !sync_and_take_error(display_);
  shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides have detached
  if (!attached) {
    shmdt(shm_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

Status DrawableReader::read(Drawable drawable, int x, int y, std::uint32_t width, std::uint32_t height,
                            std::vector<std::uint8_t>& out) {
  // Zero width or height leaves `out` empty and reads nothing.
  out.resize(std::size_t(width) * height * 4);
  if (width == 0 || height == 0) return {};
  const bool keep_alpha = depth_ == 32;
  // One request for the whole rectangle: the server runs no other client's drawing within it, so the frame
  // never shows two moments of the game. (Reads in parts let the game draw between them.)
  if (use_shm_ && !prepare(width, height))
    use_shm_ = false;  // no shared memory here: read through the socket
  if (use_shm_) {
    // The prepared image is exactly width x height, so one request fills it from (x, y).
    if (!XShmGetImage(display_, drawable, image_, x, y, AllPlanes))
      return fail("XShmGetImage: {}", sync_and_take_error(display_).value_or("failed"));
    ximage_to_rgba(*image_, *visual_, width, height, keep_alpha, out.data());
    return {};
  }
  // The fallback allocates an image on every read and destroys it once it is converted.
  XImage* image = XGetImage(display_, drawable, x, y, width, height, AllPlanes, ZPixmap);
  if (!image) return fail("XGetImage: {}", sync_and_take_error(display_).value_or("failed"));
  ximage_to_rgba(*image, *visual_, width, height, keep_alpha, out.data());
  XDestroyImage(image);
  return {};
}

}  // namespace k7::platform::x11
