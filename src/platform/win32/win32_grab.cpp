#include "platform/win32/win32_grab.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/win32_error.h"

namespace k7::platform::win32 {

std::expected<std::vector<GrabWindow>, std::string> list_grab_windows() {
  auto windows = list_top_level_windows();
  if (!windows) return std::unexpected(windows.error());
  std::vector<GrabWindow> out;
  for (TopLevelWindow& w : *windows) {
    if (!w.visible || w.child_style || w.tool_window_style || IsIconic(static_cast<HWND>(w.handle))) continue;
    std::optional<ClientArea> area = client_area(w.handle);
    if (!area) continue;
    out.push_back(GrabWindow{w.handle, std::move(w.title), area->x, area->y});
  }
  return out;
}

std::expected<image::Rgba8, std::string> grab_window(WindowHandle handle) {
  HWND window = static_cast<HWND>(handle);
  RECT client;
  if (!GetClientRect(window, &client)) return std::unexpected("read client rectangle: " + last_error_text());
  std::uint32_t width = extent(client.left, client.right);
  std::uint32_t height = extent(client.top, client.bottom);
  if (width == 0 || height == 0) return std::unexpected(std::string("window has an empty client area"));

  HDC source = GetDC(window);
  if (!source) return std::unexpected("get window DC: " + last_error_text());
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = LONG(width);
  info.bmiHeader.biHeight = -LONG(height);  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = memory ? CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  std::expected<image::Rgba8, std::string> result = std::unexpected(std::string());
  if (!bitmap) {
    result = std::unexpected("create grab bitmap: " + last_error_text());
  } else {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (!BitBlt(memory, 0, 0, int(width), int(height), source, 0, 0, SRCCOPY | CAPTUREBLT)) {
      result = std::unexpected("BitBlt: " + last_error_text());
    } else {
      GdiFlush();
      image::Rgba8 image(width, height);
      const std::uint8_t* bgra = static_cast<const std::uint8_t*>(bits);
      std::uint8_t* rgba = image.pixels.data();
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
  }
  if (memory) DeleteDC(memory);
  ReleaseDC(window, source);
  return result;
}

}  // namespace k7::platform::win32
