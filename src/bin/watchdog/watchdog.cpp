// watchdog: a tray program beside the overlay. It checks once a second for the overlay's window and ends
// after ten checks in a row without it; from its tray menu or with Ctrl+Alt+Shift+Q it force-closes the
// overlay, and its menu can also restart the overlay from the watchdog's own folder.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/watchdog/command_line.h"

namespace k7::watchdog {
namespace {

constexpr wchar_t kWindowClass[] = L"K7WatchdogWindow";
constexpr wchar_t kWindowTitle[] = L"K7 Overlay Watchdog";
constexpr UINT kTrayIconId = 1;
constexpr UINT kTrayMessage = WM_APP + 1;
constexpr wchar_t kTrayTip[] = L"K7 Overlay watchdog";
constexpr int kHotKeyId = 107;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerPeriodMs = 1000;
constexpr std::uint32_t kMissingWindowLimit = 10;
constexpr WORD kMenuForceClose = 1001;
constexpr WORD kMenuRestart = 1002;
constexpr WORD kMenuQuit = 1003;
// Restart waits this long at most for the kill command before it starts the overlay.
constexpr DWORD kKillWaitMs = 10000;

// Process-wide state, used only by the thread that runs the message loop.
std::uint32_t target_pid = 0;
std::uint32_t miss_count = 0;

std::wstring wide(std::u16string_view s) {
  return std::wstring(s.begin(), s.end());
}
std::u16string utf16(std::wstring_view s) {
  return std::u16string(s.begin(), s.end());
}

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", length);
  LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  std::string out(
      WideCharToMultiByte(CP_UTF8, 0, message.data(), int(message.size()), nullptr, 0, nullptr, nullptr),
      '\0');
  WideCharToMultiByte(CP_UTF8, 0, message.data(), int(message.size()), out.data(), int(out.size()), nullptr,
                      nullptr);
  return out + " (os error " + std::to_string(code) + ")";
}

int fail_start(const char* what) {
  std::string line = std::string(what) + " failed: " + system_error_text(GetLastError()) + "\n";
  std::fputs(line.c_str(), stderr);
  return 101;
}

std::uint32_t read_target_pid() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return 0;
  std::vector<std::u16string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf16(argv[i]));
  LocalFree(argv);
  std::vector<std::u16string_view> views(args.begin(), args.end());
  return target_pid_from_args(views);
}

HWND find_overlay_window() {
  return FindWindowW(nullptr, wide(kOverlayWindowTitle).c_str());
}

NOTIFYICONDATAW fill_tray_icon_data(HWND window) {
  static_assert(sizeof(NOTIFYICONDATAW) == 976, "the full Unicode notification-area record");
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  static_assert(sizeof kTrayTip / sizeof kTrayTip[0] <= sizeof data.szTip / sizeof data.szTip[0]);
  std::wstring_view tip = kTrayTip;
  tip.copy(data.szTip, tip.size());
  return data;
}

void delete_tray_icon(HWND window) {
  NOTIFYICONDATAW data = fill_tray_icon_data(window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

void quit(HWND window) {
  delete_tray_icon(window);
  PostQuitMessage(0);
}

// Starts a program by its full path with the default process creation; returns its process handle (the thread
// handle is released at once), or null when it cannot be started.
HANDLE start_process(const std::wstring& program, const std::wstring& arguments) {
  std::wstring command_line = L"\"" + program + L"\"" + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return nullptr;
  }
  CloseHandle(info.hThread);
  return info.hProcess;
}

// Step 1: the command line's process ID, while it can be opened and runs the overlay's executable.
std::optional<DWORD> pid_from_command_line() {
  if (target_pid == 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, target_pid);
  if (!process) return std::nullopt;
  std::wstring image(32768, L'\0');
  DWORD size = DWORD(image.size());
  bool named = QueryFullProcessImageNameW(process, 0, image.data(), &size) &&
               is_overlay_executable(utf16(std::wstring_view(image.data(), size)));
  CloseHandle(process);
  return named ? std::optional<DWORD>(target_pid) : std::nullopt;
}

// Step 2: the process that owns the overlay's window.
std::optional<DWORD> pid_from_window() {
  HWND window = find_overlay_window();
  DWORD pid = 0;
  if (window) GetWindowThreadProcessId(window, &pid);
  return pid != 0 ? std::optional<DWORD>(pid) : std::nullopt;
}

// Step 3: the first process named like the overlay's executable, in the system's snapshot order.
std::optional<DWORD> pid_from_process_snapshot() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<DWORD> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    std::wstring_view units(entry.szExeFile, std::size(entry.szExeFile));
    std::wstring_view name = units.substr(0, units.find(L'\0'));
    if (equals_ignore_ascii_case(utf16(name), kOverlayExecutable)) found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

// Starts the system's taskkill for the overlay: by process ID when one of the three lookups gives one, else
// by image name. Returns the kill command's process handle (null when it could not be started).
HANDLE force_close_overlay() {
  std::optional<DWORD> pid = pid_from_command_line();
  if (!pid) pid = pid_from_window();
  if (!pid) pid = pid_from_process_snapshot();
  // By full path: a bare name would be searched for in the current folder first.
  wchar_t system_dir[MAX_PATH];
  UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  std::wstring taskkill = std::wstring(system_dir, length) + L"\\taskkill.exe";
  return start_process(taskkill,
                       pid ? L" /F /PID " + std::to_wstring(*pid) : L" /F /IM " + wide(kOverlayExecutable));
}

std::optional<std::wstring> own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return std::nullopt;
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  return path.substr(0, slash);
}

void release(HANDLE handle) {
  if (handle) CloseHandle(handle);
}

bool entry_exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void restart_overlay() {
  // The kill must have run before the new overlay starts: the image-name form would end the new one too.
  HANDLE kill = force_close_overlay();
  if (kill) WaitForSingleObject(kill, kKillWaitMs);
  release(kill);
  std::optional<std::wstring> folder = own_folder();
  if (!folder) return;
  std::wstring first = *folder + L"\\" + wide(kOverlayExecutable);
  std::wstring second = *folder + L"\\" + wide(kOverlaySecondExecutable);
  std::wstring program = !entry_exists(first) && entry_exists(second) ? second : first;
  release(start_process(program, L""));
}

void show_tray_menu(HWND window) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return;
  AppendMenuW(menu, MF_STRING, kMenuForceClose, L"Force-close overlay");
  AppendMenuW(menu, MF_STRING, kMenuRestart, L"Restart overlay");
  AppendMenuW(menu, MF_STRING, kMenuQuit, L"Quit watchdog");
  POINT cursor{0, 0};
  if (!GetCursorPos(&cursor)) cursor = POINT{0, 0};
  SetForegroundWindow(window);
  TrackPopupMenu(menu, TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
  DestroyMenu(menu);
}

void check_overlay(HWND window) {
  if (find_overlay_window()) {
    miss_count = 0;
    return;
  }
  std::uint32_t before = miss_count;
  miss_count = before + 1;
  if (before >= kMissingWindowLimit - 1) quit(window);
}

LRESULT CALLBACK watchdog_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam != kTimerId) break;
      check_overlay(window);
      return 0;
    case WM_HOTKEY:
      if (wparam != WPARAM(kHotKeyId)) break;
      release(force_close_overlay());
      return 0;
    case kTrayMessage:
      if (lparam == WM_RBUTTONUP) show_tray_menu(window);
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kMenuForceClose:
          release(force_close_overlay());
          break;
        case kMenuRestart:
          restart_overlay();
          break;
        case kMenuQuit:
          quit(window);
          break;
      }
      return 0;
    case WM_DESTROY:
      quit(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

int run_watchdog() {
  target_pid = read_target_pid();

  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!instance) return fail_start("GetModuleHandleW");
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = watchdog_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, kWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                nullptr, instance, nullptr);
  if (!window) return fail_start("CreateWindowExW");

  NOTIFYICONDATAW icon = fill_tray_icon_data(window);
  Shell_NotifyIconW(NIM_ADD, &icon);
  RegisterHotKey(window, kHotKeyId, MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_NOREPEAT, 'Q');
  SetTimer(window, kTimerId, kTimerPeriodMs, nullptr);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  KillTimer(window, kTimerId);
  UnregisterHotKey(window, kHotKeyId);
  delete_tray_icon(window);
  return 0;
}

}  // namespace
}  // namespace k7::watchdog

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return k7::watchdog::run_watchdog();
}
