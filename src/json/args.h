#pragma once
// The explicit arguments of one command call: a JSON object whose members are decoded one key at a time,
// in the order the command asks for them. Errors come out framed as the command layer replies them.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/json.h"

namespace k7::json {

class CommandArgs {
 public:
  // `args_json` is the call's argument object; anything else counts as an object without members.
  CommandArgs(std::string_view command, std::string_view args_json);

  const std::string& command() const { return command_; }

  // The raw JSON text of a member, if present.
  std::optional<std::string_view> raw(std::string_view key) const { return find(key); }

  // A required argument: missing, null or mistyped values fail with "invalid args `{key}` for command `{cmd}`: ...".
  template <class T>
  Result<T> get(std::string_view key) const {
    std::optional<std::string_view> raw = find(key);
    if (!raw) return framed(key, fmt::format("command {} missing required key {}", command_, key));
    auto value = parse_fragment<T>(*raw);
    if (!value) return framed(key, value.error());
    return value;
  }

  // An optional argument: missing or null is absent.
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    std::optional<std::string_view> raw = find(key);
    if (!raw) return std::optional<T>();
    auto value = parse_fragment<std::optional<T>>(*raw);
    if (!value) return framed(key, value.error());
    return value;
  }

 private:
  std::optional<std::string_view> find(std::string_view key) const;
  std::unexpected<std::string> framed(std::string_view key, std::string_view reason) const {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
  }

  std::string command_;
  std::string text_;
  struct Member {
    std::string key;
    std::size_t offset, length;  // the raw value text within text_
  };
  std::vector<Member> members_;  // a later duplicate key replaces the earlier value
};

}  // namespace k7::json
