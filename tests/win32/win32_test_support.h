#pragma once
// Small helpers for the Win32 tests that run under wine: child processes, polling, message pumping.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k7::win32_test {

// The pattern that test_game.exe paints into its game window's client area (and the platform tests into theirs).
inline constexpr int kPatternWidth = 160;
inline constexpr int kPatternHeight = 96;

// The colour of each pixel of the pattern, as BGRA in memory.
inline std::uint32_t pattern_bgra(int x, int y) {
  return 0xFF000000u | std::uint32_t((x * 4) & 0xFF) << 16 | std::uint32_t((y * 5) & 0xFF) << 8 |
         std::uint32_t((x * 7 + y * 3) & 0xFF);
}

// Paints the pattern at the top-left corner of `dc`.
inline void paint_pattern(HDC dc) {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < kPatternHeight; ++y) {
    for (int x = 0; x < kPatternWidth; ++x) pixels.push_back(pattern_bgra(x, y));
  }
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), kPatternWidth, -kPatternHeight, 1, 32, BI_RGB};
  SetDIBitsToDevice(dc, 0, 0, kPatternWidth, kPatternHeight, 0, 0, 0, kPatternHeight, pixels.data(), &info,
                    DIB_RGB_COLORS);
}

// Where test_game.exe puts the client area of its game window, and the style of that window.
inline constexpr POINT kGameClientOrigin{900, 640};
inline constexpr DWORD kGameStyle = WS_OVERLAPPEDWINDOW;

// Runs the calling thread's pending messages (painting of the tests' own windows).
inline void pump_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Polls `done` every 50 ms (pumping messages) until it holds or `timeout_ms` has passed.
template <class Done>
bool wait_until(Done&& done, DWORD timeout_ms) {
  ULONGLONG end = GetTickCount64() + timeout_ms;
  for (;;) {
    pump_messages();
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    Sleep(50);
  }
}

// Presses Ctrl+Alt+Shift+`key` through the system's input queue (where hot keys are recognised).
inline void press_chord(WORD key) {
  std::vector<INPUT> inputs;
  for (WORD vk : {WORD(VK_CONTROL), WORD(VK_MENU), WORD(VK_SHIFT), key}) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    inputs.push_back(in);
  }
  for (int i = 3; i >= 0; --i) {
    INPUT in = inputs[i];
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(in);
  }
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

inline std::wstring program_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
  return path;
}

inline std::wstring folder_of_this_program() {
  const std::wstring path = program_path();
  return path.substr(0, path.find_last_of(L"\\/"));
}

struct Child {
  HANDLE process = nullptr;
  DWORD pid = 0;
};

// Starts `program` (full path) with `arguments` in `folder` (the caller's when empty).
inline Child start_child(const std::wstring& program, const std::wstring& arguments,
                         const std::wstring& folder = L"") {
  std::wstring command_line = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return {};
  }
  CloseHandle(info.hThread);
  return Child{info.hProcess, info.dwProcessId};
}

inline bool running(const Child& child) {
  return WaitForSingleObject(child.process, 0) == WAIT_TIMEOUT;
}

// The exit code once the child has ended within `timeout_ms`, else nothing.
inline std::optional<DWORD> wait_exit(const Child& child, DWORD timeout_ms) {
  if (WaitForSingleObject(child.process, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(child.process, &code);
  return code;
}

}  // namespace k7::win32_test
