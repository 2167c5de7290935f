#pragma once
// The cursor facility on Windows.
#include "platform/cursor.h"

namespace k7::platform::win32 {

class Win32Cursor final : public Cursor {
 public:
  Result<std::array<std::int32_t, 2>> position() override;
};

}  // namespace k7::platform::win32
