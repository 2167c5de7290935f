/*
 * Opens an X11 window for the simulated game and copies RGBA frames into it, whole or only in
 * listed areas. open checks that the default visual is 32-bit TrueColor, then creates, names and
 * maps the window. present builds an XImage of the frame's size on first use and after a size
 * change, backed by an MIT-SHM segment when the server accepts the attach and by malloc'd memory
 * otherwise. put packs pixels into the visual's channel masks and sends an area; drop_image undoes
 * make_image and runs before each new image and in the destructor.
 */
#include "sim_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>

namespace k7::sim {

// A set shm_ marks the current image as shared-memory backed, which decides how it is sent and
// freed.
struct SimWindow::Shm {
  XShmSegmentInfo info{};
};

namespace {

// Set by note_error while it is installed around XShmAttach in make_image, so a refused attach is
// recorded instead of reaching the default handler, which exits.
bool g_x_error = false;
int note_error(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

// Gives 0 when no pixmap format has this depth, which open then rejects.
int bits_per_pixel(Display* display, int depth) {
  int count = 0, bpp = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  for (int i = 0; i < count; ++i)
    if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
  if (formats) XFree(formats);
  return bpp;
}

struct Channel {
  int shift = 0;
  int drop = 0;  // low bits of the 8-bit value that the mask has no room for
};

// For a mask of 0xf800 (5 bits) this gives shift 11 and drop 3: the 8-bit value loses its 3 low
// bits and lands at bit 11.
Channel channel(unsigned long mask) {
  const int bits = std::popcount(mask);
  return {std::countr_zero(mask), bits >= 8 ? 0 : 8 - bits};
}

}  // namespace

Result<std::unique_ptr<SimWindow>> SimWindow::open(Display* display, const WindowSetup& want) {
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // put writes one 32-bit word per pixel, so other visuals are refused.
  if (visual->c_class != TrueColor || bits_per_pixel(display, depth) != 32)
    return fail("the X screen's default visual is not 32-bit TrueColor (depth {})", depth);

  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(display, screen);
  attrs.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
  // Without a position the window asks for (0, 0) and sets no position hints.
  const auto [x, y] = want.position.value_or(std::array{0, 0});
  const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, want.width, want.height, 0,
                                      depth, InputOutput, visual, CWBackPixel | CWEventMask, &attrs);

  // WM_NAME, WM_CLIENT_MACHINE, the size and place, the class; then the EWMH name and process id.
  XTextProperty name{};
  char* title = const_cast<char*>(want.title.c_str());
  XStringListToTextProperty(&title, 1, &name);
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PSize | (want.position ? USPosition | PPosition : 0);
  hints->x = x, hints->y = y;
  hints->width = int(want.width), hints->height = int(want.height);
  XClassHint* class_hint = XAllocClassHint();
  class_hint->res_name = const_cast<char*>("k7-sim");
  class_hint->res_class = const_cast<char*>("K7Sim");
  XSetWMProperties(display, window, &name, &name, nullptr, 0, hints, nullptr, class_hint);
  // The properties are set, so the text and the allocated hints are freed.
  XFree(name.value);
  XFree(hints);
  XFree(class_hint);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(want.title.data()), int(want.title.size()));
  // Xlib takes format-32 property data as longs, hence a long and not a pid_t.
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // With WM_DELETE_WINDOW the window manager sends a close message instead of killing the
  // connection.
  Atom wm_delete = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &wm_delete, 1);

  std::unique_ptr<SimWindow> w(new SimWindow(display, window, wm_delete, depth));
  XMapWindow(display, window);
  XFlush(display);
  return w;
}

SimWindow::SimWindow(Display* display, unsigned long window, unsigned long wm_delete, int depth)
    : display_(display), window_(window), wm_delete_(wm_delete), depth_(depth) {}

SimWindow::~SimWindow() {
  drop_image();
  XDestroyWindow(display_, window_);
  XSync(display_, False);
}

void SimWindow::make_image(std::uint32_t width, std::uint32_t height) {
  drop_image();
  Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  if (XShmQueryExtension(display_)) {
    auto shm = std::make_unique<Shm>();
    XShmSegmentInfo& info = shm->info;
    // Created without data; the segment is sized from the image's bytes_per_line.
    image_ = XShmCreateImage(display_, visual, unsigned(depth_), ZPixmap, nullptr, &info, width, height);
    if (image_) {
      info.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
      void* at = info.shmid >= 0 ? shmat(info.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
      bool attached = false;
      if (at != reinterpret_cast<void*>(-1)) {
        info.shmaddr = image_->data = static_cast<char*>(at);
        info.readOnly = False;
        g_x_error = false;
        XErrorHandler previous = XSetErrorHandler(note_error);
        XShmAttach(display_, &info);
        // XSync makes the server handle the attach before the handler is restored and the flag
        // read.
        XSync(display_, False);
        XSetErrorHandler(previous);
        attached = !g_x_error;
      }
      // Done on success and failure alike, so the segment never outlives its users.
      if (info.shmid >= 0) shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides let go of it
      if (attached) {
        shm_ = std::move(shm);
      } else {
        if (at != reinterpret_cast<void*>(-1)) shmdt(at);
        // Cleared so that XDestroyImage does not free memory it did not allocate.
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
      }
    }
  }
  if (!image_) {
    // Pad 32 and bytes_per_line 0 let Xlib compute the row length for the malloc.
    image_ = XCreateImage(display_, visual, unsigned(depth_), ZPixmap, 0, nullptr, width, height, 32, 0);
    image_->data = static_cast<char*>(std::malloc(std::size_t(image_->bytes_per_line) * height));
  }
}

void SimWindow::drop_image() {
  if (!image_) return;
  if (shm_) {
    // The server detaches and XSync waits for it before the segment is unmapped; data is cleared
    // so XDestroyImage leaves it alone.
    XShmDetach(display_, &shm_->info);
    XSync(display_, False);
    shmdt(shm_->info.shmaddr);
    image_->data = nullptr;
    shm_.reset();
  }
  XDestroyImage(image_);
  image_ = nullptr;
}

void SimWindow::put(const image::Rgba8& frame, const Area& area) {
  const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  const Channel r = channel(visual->red_mask), g = channel(visual->green_mask),
                b = channel(visual->blue_mask);
  // Values are built in host order and stored as 32-bit words, so they are swapped when the
  // image's byte order differs. The alpha byte is ignored.
  const bool swap = (image_->byte_order == LSBFirst) != (std::endian::native == std::endian::little);
  for (std::uint32_t y = area.y; y < area.y + area.height; ++y) {
    const std::uint8_t* src = frame.at(area.x, y);
    auto* dst = reinterpret_cast<std::uint32_t*>(image_->data + std::size_t(y) * image_->bytes_per_line);
    for (std::uint32_t x = area.x; x < area.x + area.width; ++x, src += 4) {
      const std::uint32_t v = std::uint32_t(src[0] >> r.drop) << r.shift |
                              std::uint32_t(src[1] >> g.drop) << g.shift |
                              std::uint32_t(src[2] >> b.drop) << b.shift;
      dst[x] = swap ? __builtin_bswap32(v) : v;
    }
  }
  GC gc = DefaultGC(display_, DefaultScreen(display_));
  const int x = int(area.x), y = int(area.y);
  if (shm_) {
    // No completion event is asked for; present's XSync waits until the server has read the shared
    // pixels before the next write.
    XShmPutImage(display_, window_, gc, image_, x, y, x, y, area.width, area.height, False);
  } else {
    XPutImage(display_, window_, gc, image_, x, y, x, y, area.width, area.height);
  }
}

void SimWindow::present(const image::Rgba8& frame) {
  // A size change rebuilds the image.
  if (!image_ || std::uint32_t(image_->width) != frame.width || std::uint32_t(image_->height) != frame.height)
    make_image(frame.width, frame.height);
  put(frame, {0, 0, frame.width, frame.height});
  XSync(display_, False);
}

void SimWindow::present(const image::Rgba8& frame, const std::vector<Area>& areas) {
  // Without an image of the frame's size, the whole frame is presented instead.
  if (!image_ || std::uint32_t(image_->width) != frame.width || std::uint32_t(image_->height) != frame.height)
    return present(frame);
  for (const Area& a : areas)
    if (a.width > 0 && a.height > 0 && a.x + a.width <= frame.width && a.y + a.height <= frame.height)
      put(frame, a);
  XSync(display_, False);
}

}  // namespace k7::sim
