#pragma once
// Small helpers shared by the sources of the Win32 layer (not for use outside this folder).
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/window_system.h"

namespace k7::platform::win32 {

inline HWND hwnd_of(WindowId id) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

inline WindowId id_of(HWND window) {
  return WindowId(reinterpret_cast<std::uintptr_t>(window));
}

// high − low saturated at the limits of i32 and raised to 0 when negative.
inline std::uint32_t extent(std::int32_t low, std::int32_t high) {
  const std::int64_t difference = std::int64_t(high) - low;
  return std::uint32_t(std::clamp<std::int64_t>(difference, 0, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace k7::platform::win32
