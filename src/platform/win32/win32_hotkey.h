#pragma once
// The overlay's force-quit hot key Ctrl+Alt+Shift+K: a thread of its own that registers the key for itself
// (no window) and ends the whole process at once with exit code 0 when it is pressed.
#include <cstdint>

namespace k7::platform::win32 {

// Registers Ctrl+Alt+Shift+`virtual_key` with auto-repeat suppressed under `id` for the calling thread, then
// waits for thread messages: every hot key message of `id` calls `on_press`; other messages are ignored.
// Returns when the thread's queue is told to quit (true), or at once when the registration fails (false).
bool run_thread_hotkey_loop(int id, std::uint32_t virtual_key, void (*on_press)());

// The force-quit loop: identifier 107, key K, ending the process with exit code 0.
void run_force_quit_hotkey_loop();

// Starts run_force_quit_hotkey_loop on a detached thread (default stack size); false when no thread could be
// made.
bool start_force_quit_hotkey_thread();

}  // namespace k7::platform::win32
