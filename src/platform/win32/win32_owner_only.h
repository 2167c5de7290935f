#pragma once
// Files that only this user may open: the security attributes that files are created with.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "util/result.h"

namespace k7::platform::win32 {

// A security descriptor whose protected DACL grants this process's user full access and nobody else anything.
class OwnerOnlyDescriptor {
 public:
  Status init();
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  std::vector<std::uint8_t> user_;  // TOKEN_USER
  std::vector<std::uint8_t> acl_;   // DWORD-aligned by the allocator
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace k7::platform::win32
