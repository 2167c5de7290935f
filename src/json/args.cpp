#include "json/args.h"

namespace k7::json {

CommandArgs::CommandArgs(std::string_view command, std::string_view args_json)
    : command_(command), text_(args_json) {
  try {
    Reader r(text_);
    if (r.peek() != '{') return;
    r.advance();
    r.enter();
    std::string key;
    for (bool first = true; r.next_key(first, key); first = false) {
      r.expect_colon();
      r.peek();
      std::size_t start = r.index();
      r.skip_value();
      Member m{key, start, r.index() - start};
      bool replaced = false;
      for (Member& old : members_) {
        if (old.key == key) {
          old = m;
          replaced = true;
        }
      }
      if (!replaced) members_.push_back(std::move(m));
    }
  } catch (ParseError&) {
    members_.clear();
  }
}

std::optional<std::string_view> CommandArgs::find(std::string_view key) const {
  for (const Member& m : members_) {
    if (m.key == key) return std::string_view(text_).substr(m.offset, m.length);
  }
  return std::nullopt;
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
