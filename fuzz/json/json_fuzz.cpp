// Any input: the reader never crashes, and whatever it accepts writes back to text it reads the same way.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/args.h"
#include "json/test_records.h"
#include "util/text.h"

namespace {

// Accepted text must read again from its pretty form and give the same compact text; a refusal or
// mismatch aborts, which the fuzzer reports as a crash.
template <class T>
void round_trip(std::string_view text) {
  auto first = k7::json::parse<T>(text);
  if (!first) return;
  std::string compact = k7::json::to_compact(*first);
  auto second = k7::json::parse<T>(k7::json::to_pretty(*first));
  if (!second || k7::json::to_compact(*second) != compact) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Only valid UTF-8 goes on to the reader.
  if (!k7::text::is_valid_utf8(text)) return 0;
  (void)k7::json::validate(text);
  // Each type reads the same text on its own; a refusal by one does not stop the next.
  round_trip<k7::json::test::Board>(text);
  round_trip<std::vector<k7::json::test::Placed>>(text);
  round_trip<k7::json::test::Landmark>(text);
  round_trip<std::map<std::string, std::vector<std::optional<std::int64_t>>>>(text);
  // The lookups' results are discarded: only a crash or abort counts.
  k7::json::CommandArgs args("fuzz", text);
  (void)args.get<std::uint32_t>("frameWidth");
  (void)args.get_optional<std::vector<k7::json::test::Node>>("candidates");
  return 0;
}
