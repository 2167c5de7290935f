/*
 * Scans the arguments text once and records each top-level key with the offset and length of its
 * raw value text. raw later looks a key up and returns that slice, which get and get_optional
 * parse. validate checks that a text is one JSON value with nothing after it.
 */
#include "json/args.h"

#include <algorithm>

namespace k7::json {

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json)
    : command_(command), text_(args_json) {
  try {
    Reader r(text_);
    if (r.peek() != '{') r.invalid_type("a map");
    r.advance();
    r.enter();
    std::string key;
    for (bool first = true; r.next_key(first, key); first = false) {
      r.expect_colon();
      r.peek();
      const std::size_t start = r.index();
      r.skip_value();
      // A repeated key keeps the first occurrence's slice and is only flagged, so raw reports it
      // as a duplicate.
      auto old = std::ranges::find(members_, key, &Member::key);
      if (old != members_.end()) {
        old->repeated = true;
      } else {
        members_.push_back(Member{key, start, r.index() - start});
      }
    }
    r.leave();
    r.expect_end();
  } catch (ParseError& e) {
    // Clearing members means every later raw call reports this fault.
    fault_ = std::move(e.message);
    members_.clear();
  }
}

Result<std::optional<std::string_view>> CommandArgs::raw(std::string_view key) const {
  if (fault_) return framed(key, *fault_);
  auto m = std::ranges::find(members_, key, &Member::key);
  // An absent key is an empty optional, not an error; get turns it into the missing-key failure.
  if (m == members_.end()) return std::optional<std::string_view>();
  if (m->repeated) return framed(key, fmt::format("duplicate field `{}`", key));
  return std::string_view(text_).substr(m->offset, m->length);
}

Result<void> validate(std::string_view text) {
  try {
    Reader r(text);
    r.skip_value();
    r.expect_end();
    return {};
  } catch (ParseError& e) {
    return std::unexpected(std::move(e.message));
  }
}

}  // namespace k7::json
