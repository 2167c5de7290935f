#pragma once
#include "platform/cursor.h"

namespace k7::platform::gtk {

// The pointer position on the default display's screen (X11 XQueryPointer), in physical pixels.
class GtkCursor final : public Cursor {
 public:
  Result<std::array<std::int32_t, 2>> position() override;
};

}  // namespace k7::platform::gtk
