/*
 * Reports the cursor position by forwarding to cursor_position.
 */
#include "platform/win32/win32_cursor.h"

#include "platform/win32/win32_windows.h"

namespace k7::platform::win32 {

Result<std::array<std::int32_t, 2>> Win32Cursor::position() {
  return cursor_position();
}

}  // namespace k7::platform::win32
