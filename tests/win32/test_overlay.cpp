// Stand-in for the overlay in the watchdog's tests. Copied under the overlay's executable names (and others).
// Without arguments it shows a window titled "V7 Izova Rozezed" and ends when that window is closed; with
// --hidden it runs without any window. Either way it ends by itself after two minutes, so a failed test
// leaves nothing running for long.
#include <windows.h>

#include <cwchar>

namespace {

constexpr UINT kLifetimeMs = 120000;

LRESULT CALLBACK overlay_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
  if (std::wcsstr(arguments, L"--hidden")) {
    Sleep(kLifetimeMs);
    return 0;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = overlay_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"K7TestOverlay";
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, L"K7TestOverlay", L"V7 Izova Rozezed", WS_POPUP | WS_VISIBLE, 600, 10, 200,
                                120, nullptr, nullptr, instance, nullptr);
  if (!window) return 2;
  SetTimer(window, 1, kLifetimeMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) DestroyWindow(window);
    DispatchMessageW(&msg);
  }
  return 0;
}
