// Stand-in for the game in the Win32 capture tests. Shows, in this order of creation (so the walk, top first,
// meets them in the reverse order): the game window titled "Kharos VII" with the test pattern in its client area
// at kGameClientOrigin, a tool window of the same title holding a child window of that title, an invisible window
// of that title, and a visible window whose title is "Kharos VII" followed by an unpaired surrogate. Ends by
// itself after two minutes, so a failed test leaves nothing running for long.
#include <windows.h>

#include "win32_test_support.h"

namespace {

constexpr UINT kLifetimeMs = 120000;

LRESULT CALLBACK game_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    k7::win32_test::paint_pattern(dc);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND make(const wchar_t* title, DWORD style, DWORD ex_style, RECT r, HWND parent = nullptr) {
  HWND w = CreateWindowExW(ex_style, L"K7TestGame", title, style & ~WS_VISIBLE, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
  // Shown without activation: activating a window makes wine wait for a window manager that Xvfb lacks.
  if (w && (style & WS_VISIBLE)) ShowWindow(w, SW_SHOWNOACTIVATE);
  return w;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace k7::win32_test;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = game_proc;
  window_class.hInstance = instance;
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszClassName = L"K7TestGame";
  RegisterClassW(&window_class);

  RECT game{kGameClientOrigin.x, kGameClientOrigin.y, kGameClientOrigin.x + kPatternWidth,
            kGameClientOrigin.y + kPatternHeight};
  AdjustWindowRectEx(&game, kGameStyle, FALSE, 0);
  HWND windows[] = {
      make(L"Kharos VII", kGameStyle | WS_VISIBLE, 0, game),
      make(L"Kharos VII", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW, {40, 700, 240, 800}),
      nullptr,
      make(L"Kharos VII", WS_OVERLAPPEDWINDOW, 0, {60, 60, 260, 160}),
      make(L"Kharos VII\xD800", WS_POPUP | WS_VISIBLE, 0, {300, 700, 400, 800}),
  };
  windows[2] = make(L"Kharos VII", WS_CHILD | WS_VISIBLE, 0, {5, 5, 100, 50}, windows[1]);
  for (HWND w : windows) {
    if (!w) return 2;
  }
  SetTimer(nullptr, 0, kLifetimeMs, nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) break;
    DispatchMessageW(&msg);
  }
  return 0;
}
