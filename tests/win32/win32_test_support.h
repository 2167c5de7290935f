#pragma once
// Small helpers for the Win32 tests that run under wine: child processes, polling, message pumping.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace k7::win32_test {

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

inline std::wstring folder_of_this_program() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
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
