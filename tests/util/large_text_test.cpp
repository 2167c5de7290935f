// The UTF-8 check on a text larger than 2 GiB (a mapping of zero pages, so it takes no memory).
#include <sys/mman.h>

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "util/text.h"

namespace k7::text {
namespace {

TEST(LargeText, Utf8CheckPastTwoGibibytes) {
  constexpr std::size_t kSize = (std::size_t(1) << 31) + 8192;
  void* mapped =
      mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* bytes = static_cast<char*>(mapped);
  bytes[kSize - 4000] = '\xC3';  // a lead byte without its continuation, past 2 GiB; the rest is NUL bytes
  EXPECT_FALSE(is_valid_utf8(std::string_view(bytes, kSize)));
  munmap(mapped, kSize);
}

}  // namespace
}  // namespace k7::text
