// Any manifest.json text: the reader never crashes, and a manifest it accepts writes back to text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chrome/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = k7::chrome::strip_byte_order_marks({reinterpret_cast<const char*>(data), size});
  auto manifest = k7::chrome::parse_chrome_manifest(text);
  if (!manifest) return 0;
  const std::string compact = k7::json::to_compact(*manifest);
  auto again = k7::chrome::parse_chrome_manifest(k7::json::to_pretty(*manifest));
  if (!again || k7::json::to_compact(*again) != compact) std::abort();
  return 0;
}
