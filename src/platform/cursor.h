#pragma once
#include <array>
#include <cstdint>

#include "util/result.h"

namespace k7::platform {

// The mouse cursor, in physical screen pixels.
class Cursor {
 public:
  virtual ~Cursor() = default;
  // Failure text: "GetCursorPos: {}" with the system's message (the caller replies it unchanged).
  virtual Result<std::array<std::int32_t, 2>> position() = 0;
};

}  // namespace k7::platform
