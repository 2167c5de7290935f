#pragma once
// The one JSON layer of the program: strict typed reading and compact / pretty writing.
#include <string>
#include <string_view>

#include "json/record.h"
#include "util/result.h"

namespace k7::json {

namespace detail {
template <class T>
Result<T> parse_text(std::string_view text, bool positions) {
  try {
    Reader r(text, positions);
    T value{};
    read_value(r, value);
    r.expect_end();
    return value;
  } catch (ParseError& e) {
    return std::unexpected(std::move(e.message));
  }
}
}  // namespace detail

// Parses `text` as one T; only white space may follow. Errors end with " at line L column C".
template <class T>
Result<T> parse(std::string_view text) {
  return detail::parse_text<T>(text, true);
}

// As `parse`, for a value embedded in a larger document (command arguments): errors carry no position.
template <class T>
Result<T> parse_fragment(std::string_view text) {
  return detail::parse_text<T>(text, false);
}

// Checks that `text` is one well-formed JSON value.
Result<void> validate(std::string_view text);

template <class T>
std::string to_compact(const T& v) {
  Writer w(false);
  w.write(v);
  return w.take();
}

template <class T>
std::string to_pretty(const T& v) {
  Writer w(true);
  w.write(v);
  return w.take();
}

}  // namespace k7::json
