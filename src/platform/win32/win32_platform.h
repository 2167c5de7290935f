#pragma once
// The Win32 implementations of the window, grab, capture, cursor, overlay-window and application facilities.
// Composition only: the core never includes this header. No Windows header is pulled in here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_control.h"
#include "platform/capture_service.h"
#include "platform/cursor.h"
#include "platform/overlay_window.h"
#include "platform/window_grabber.h"
#include "platform/window_system.h"
#include "util/result.h"

namespace k7::platform::win32 {

// The desktop's windows through user32. The walk is EnumChildWindows of the desktop window (which also reports the
// children of top-level windows, hence the WS_CHILD flag). Titles: GetWindowTextLengthW 0, or GetWindowTextW
// copying nothing, gives the empty title; otherwise the UTF-16 units are decoded strictly, and a title that is not
// valid UTF-16 is an error. Errors are the system's text, e.g. "Invalid window handle. (0x80070578)".
class Win32WindowSystem final : public WindowSystem {
 public:
  std::uint32_t own_process_id() override;
  Result<std::vector<TopLevelWindow>> top_level_windows() override;
  std::optional<WindowId> find_window_by_title(std::string_view title) override;  // FindWindowW
  Result<std::string> window_title(WindowId window) override;
  Result<Rect> window_rect(WindowId window) override;                               // GetWindowRect
  bool window_in_view(WindowId window) override;  // IsWindowVisible and not IsIconic
  Result<Rect> client_rect(WindowId window) override;                               // GetClientRect
  Result<Point> client_to_screen(WindowId window, Point client_point) override;     // ClientToScreen
};

// The fallback grab with BitBlt from the window's client area (exact for an uncovered window; a covered part shows
// what covers it). Lists the windows of the walk that are visible, not minimised, neither child nor tool windows,
// with a readable client area and a valid title, each at its client area's screen position.
class Win32WindowGrabber final : public WindowGrabber {
 public:
  Result<std::vector<GrabbableWindow>> windows() override;
  Result<image::Rgba8> grab(const GrabbableWindow& window) override;
};

// The graphics capture service as this build has it: Windows.Graphics.Capture cannot be built with the
// cross-compiler's headers, so every start fails and the one-shot capture falls back to the window grab. The names
// are the Windows ones ("WGC", "windows-graphics-capture+d3d11", "windows-graphics-capture+d3d11-live").
class Win32CaptureService final : public CaptureService {
 public:
  static constexpr std::string_view kUnavailable = "Windows.Graphics.Capture is not part of this build";
  const CaptureNames& names() const override;
  Result<std::unique_ptr<CaptureControl>> start(WindowId window, const CaptureSettings& settings,
                                                std::unique_ptr<CaptureHandler> handler) override;
};

// GetCursorPos. Failure: "GetCursorPos: {}" with the system's text.
class Win32Cursor final : public Cursor {
 public:
  Result<std::array<std::int32_t, 2>> position() override;
};

// The overlay's own window, over its HWND (not owned).
class Win32OverlayWindow final : public OverlayWindow {
 public:
  explicit Win32OverlayWindow(void* hwnd) : hwnd_(hwnd) {}
  Result<std::uintptr_t> native_handle() override;
  // GetWindowRect, GetClientRect and ClientToScreen of (0, 0). Failure: the system's text.
  Result<ClientInsets> client_insets() override;
  // SetWindowPos to HWND_TOPMOST at `rect` with SWP_SHOWWINDOW | SWP_NOACTIVATE: shown, topmost, moved and sized
  // in one call without taking the focus. Failure: the last Windows error's text.
  Status place_topmost(const ScreenRect& rect) override;
  // A topmost window stays above every other, but a game window that is topmost itself, newer, covers it:
  // for each new game window the overlay goes to the top of the topmost windows again (SetWindowPos to
  // HWND_TOPMOST without moving, sizing or activating it).
  void stay_above(WindowId game) override;

 private:
  void* hwnd_;
  WindowId game_ = 0;
};

// The event loop of one thread and the per-user application folder.
class Win32AppControl final : public AppControl {
 public:
  // `loop_thread`: the id of the thread whose message loop `request_exit` ends; `identifier` names the per-user
  // application folder.
  Win32AppControl(std::uint32_t loop_thread, std::string identifier)
      : loop_thread_(loop_thread), identifier_(std::move(identifier)) {}
  // Posts WM_QUIT with `code` to the loop thread; false when that thread has no message queue (any more).
  bool request_exit(int code) override;
  // Flushes the C streams and ends the process with `code`.
  [[noreturn]] void exit_now(int code) override;
  // `identifier` inside the roaming application-data folder (app_data_dir of win32_folders.h).
  Result<std::filesystem::path> app_data_dir() override;

 private:
  std::uint32_t loop_thread_;
  std::string identifier_;
};

// Every desktop facility above, as a program composes them.
struct Desktop {
  Win32WindowSystem windows;
  Win32WindowGrabber grabber;
  Win32CaptureService capture;
  Win32Cursor cursor;
};

}  // namespace k7::platform::win32
