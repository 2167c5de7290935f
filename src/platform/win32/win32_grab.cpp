// The fallback window grab (BitBlt of the client area), and the graphics capture service this build lacks.
#include "platform/win32/win32_error.h"
#include "platform/win32/win32_platform.h"
#include "platform/win32/win32_support.h"

namespace k7::platform::win32 {
namespace {

// The client area's pixels through a top-down 32-bit DIB section, converted from BGRX to RGBA (alpha 255).
Result<image::Rgba8> blit_client_area(HDC source, HDC memory, std::uint32_t width, std::uint32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  // A negative height selects a top-down DIB, so row 0 of `bits` is the window's top row and is
  // copied without flipping.
  info.bmiHeader.biHeight = -LONG(height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  // 32 bits per pixel with BI_RGB gives 4-byte pixels and rows of exactly width × 4 bytes, which
  // the flat loop below relies on.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return fail("create grab bitmap: {}", last_error_text());
  // The previous object is selected back before DeleteObject, because a bitmap still selected into
  // a DC cannot be deleted.
  HGDIOBJ previous = SelectObject(memory, bitmap);
  Result<image::Rgba8> result;
  // CAPTUREBLT also copies layered windows that overlap the area.
  if (!BitBlt(memory, 0, 0, int(width), int(height), source, 0, 0, SRCCOPY | CAPTUREBLT)) {
    result = fail("BitBlt: {}", last_error_text());
  } else {
    // GdiFlush ensures the batched blit has finished writing into `bits` before the CPU reads
    // them.
    GdiFlush();
    image::Rgba8 image(width, height);
    const std::uint8_t* bgra = static_cast<const std::uint8_t*>(bits);
    std::uint8_t* rgba = image.pixels.data();
    // The pixel count is computed in size_t to avoid 32-bit overflow; BGRX bytes (10, 20, 30, x)
    // become RGBA (30, 20, 10, 255).
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i, bgra += 4, rgba += 4) {
      rgba[0] = bgra[2];
      rgba[1] = bgra[1];
      rgba[2] = bgra[0];
      rgba[3] = 255;
    }
    result = std::move(image);
  }
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  return result;
}

}  // namespace

// --- Win32WindowGrabber --------------------------------------------------------------------------------------

Result<std::vector<GrabbableWindow>> Win32WindowGrabber::windows() {
  std::vector<TopLevelWindow> walk = K7_TRY(Win32WindowSystem().top_level_windows());
  std::vector<GrabbableWindow> out;
  for (TopLevelWindow& w : walk) {
    HWND window = hwnd_of(w.id);
    // `!w.title` drops windows whose title failed strict decoding, while an empty title still
    // passes.
    if (!w.visible || w.child_style || w.tool_window || !w.title || IsIconic(window)) continue;
    RECT client;
    POINT origin{0, 0};
    // ClientToScreen of (0, 0) gives the client area's top-left screen point, which becomes the
    // grabbable window's position.
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) continue;
    // The title is moved out of the walk's record, which is discarded afterwards.
    out.push_back(GrabbableWindow{w.id, std::move(*w.title), origin.x, origin.y});
  }
  return out;
}

Result<image::Rgba8> Win32WindowGrabber::grab(const GrabbableWindow& grabbable) {
  HWND window = hwnd_of(grabbable.id);
  RECT client;
  if (!GetClientRect(window, &client)) return fail("read client rectangle: {}", last_error_text());
  const std::uint32_t width = extent(client.left, client.right);
  const std::uint32_t height = extent(client.top, client.bottom);
  // A client area of zero size is refused before any DC or bitmap is made for it.
  if (width == 0 || height == 0) return fail("window has an empty client area");
  HDC source = GetDC(window);
  if (!source) return fail("get window DC: {}", last_error_text());
  // A memory DC compatible with the window's DC, into which blit_client_area selects its DIB
  // section.
  HDC memory = CreateCompatibleDC(source);
  Result<image::Rgba8> image =
      memory ? blit_client_area(source, memory, width, height) : fail("create grab DC: {}", last_error_text());
  // Cleanup runs in reverse order: the memory DC is deleted, then the window DC is released
  // against the same window.
  if (memory) DeleteDC(memory);
  ReleaseDC(window, source);
  return image;
}

// --- Win32CaptureService -------------------------------------------------------------------------------------

const CaptureNames& Win32CaptureService::names() const {
  // The names are static, so the returned reference stays valid for the whole run.
  static constexpr CaptureNames kNames{"WGC", "windows-graphics-capture+d3d11", "windows-graphics-capture+d3d11-live"};
  return kNames;
}

Result<std::unique_ptr<CaptureControl>> Win32CaptureService::start(WindowId, const CaptureSettings&,
                                                                    std::unique_ptr<CaptureHandler>) {
  // Every start fails with kUnavailable; the arguments are ignored, and the handler is destroyed
  // when the call returns.
  return fail_text(std::string(kUnavailable));
}

}  // namespace k7::platform::win32
