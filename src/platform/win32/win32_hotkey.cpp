/*
 * Runs the force-quit hot key on a thread of its own: the thread calls run_force_quit_hotkey_loop,
 * which registers the key through run_thread_hotkey_loop and terminates the process on each press.
 * The hot key belongs to the registering thread, so its message loop must run on that same thread.
 */
#include "platform/win32/win32_hotkey.h"

#include <windows.h>

namespace k7::platform::win32 {
namespace {

constexpr int kForceQuitHotKeyId = 107;

void end_process_now() {
  TerminateProcess(GetCurrentProcess(), 0);
}

DWORD WINAPI force_quit_thread(void*) {
  run_force_quit_hotkey_loop();
  return 0;
}

}  // namespace

bool run_thread_hotkey_loop(int id, std::uint32_t virtual_key, void (*on_press)()) {
  if (!RegisterHotKey(nullptr, id, MOD_CONTROL | MOD_ALT | MOD_SHIFT | MOD_NOREPEAT, virtual_key))
    return false;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_HOTKEY && msg.wParam == WPARAM(id)) on_press();
  }
  UnregisterHotKey(nullptr, id);
  return true;
}

void run_force_quit_hotkey_loop() {
  run_thread_hotkey_loop(kForceQuitHotKeyId, 'K', end_process_now);
}

bool start_force_quit_hotkey_thread() {
  HANDLE thread = CreateThread(nullptr, 0, force_quit_thread, nullptr, 0, nullptr);
  if (!thread) return false;
  // Closing the handle drops only this reference; the thread keeps running.
  CloseHandle(thread);
  return true;
}

}  // namespace k7::platform::win32
