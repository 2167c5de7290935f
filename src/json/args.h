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

// The argument text follows the reader's rules, wherever it comes from (the overlay's bridge passes the
// page's text as it is): it must be one JSON object with nothing but white space after it. A text that is not
// is a fault of every argument asked for, whose reason is the reader's message with its line and column; a
// key given twice is a fault of that argument ("duplicate field `{key}`"). Keys the command never asks for
// are not looked at beyond their syntax, so a duplicated unknown key passes, as it does in records.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, std::string_view args_json);

  const std::string& command() const { return command_; }

  // The raw JSON text of a member, if present; the argument's fault as `get` reports it.
  Result<std::optional<std::string_view>> raw(std::string_view key) const;

  // A required argument: missing, null or mistyped values fail with "invalid args `{key}` for command `{cmd}`: ...".
  template <class T>
  Result<T> get(std::string_view key) const {
    std::optional<std::string_view> text = K7_TRY(raw(key));
    if (!text) return framed(key, fmt::format("command {} missing required key {}", command_, key));
    auto value = parse_fragment<T>(*text);
    if (!value) return framed(key, value.error());
    return value;
  }

  // An optional argument: missing or null is absent.
  template <class T>
  Result<std::optional<T>> get_optional(std::string_view key) const {
    std::optional<std::string_view> text = K7_TRY(raw(key));
    if (!text) return std::optional<T>();
    auto value = parse_fragment<std::optional<T>>(*text);
    if (!value) return framed(key, value.error());
    return value;
  }

 private:
  std::unexpected<std::string> framed(std::string_view key, std::string_view reason) const {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
  }

  std::string command_;
  std::string text_;
  std::optional<std::string> fault_;  // the reader's message when the text is not one JSON object
  struct Member {
    std::string key;
    std::size_t offset, length;  // the raw value text within text_
    bool repeated = false;       // the key occurs more than once
  };
  std::vector<Member> members_;
};

}  // namespace k7::json
