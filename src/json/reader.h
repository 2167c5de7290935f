#pragma once
// Strict pull reader for JSON text (RFC 8259, UTF-8 only) with line/column error positions.
// Faults are raised as `ParseError` inside the json module and turned into `Result` errors by `parse<T>`;
// no exception leaves the module.
#include <cstdint>
#include <string>
#include <string_view>

namespace k7::json {

struct ParseError {
  std::string message;  // complete text, position included when the reader tracks positions
};

// A JSON number as written: an integer without fraction or exponent, or a float. An integer beyond 64 bits is
// `wide_int`: out of the range of every integer field, and read by a float field as its nearest double.
struct Number {
  enum class Kind { unsigned_int, signed_int, wide_int, floating } kind = Kind::unsigned_int;
  std::uint64_t u = 0;    // unsigned_int
  std::int64_t i = 0;     // signed_int (negative values only)
  double f = 0;           // floating, wide_int
  std::string_view text;  // wide_int: the number as written, within the reader's text
};

inline constexpr int kMaxDepth = 128;  // arrays and objects nested this deep fail

class Reader {
 public:
  // `positions`: append " at line L column C" to errors (false for values embedded in command arguments).
  explicit Reader(std::string_view text, bool positions = true) : text_(text), positions_(positions) {}

  // Skips white space; returns the next byte, or -1 at the end of the text.
  int peek();
  void advance() { ++index_; }
  std::size_t index() const { return index_; }
  std::string_view text() const { return text_; }

  std::string parse_string();  // the next value must be a string (peek() == '"')
  Number parse_number();       // the next value must be a number (peek() is '-' or a digit)
  void parse_literal(std::string_view word);  // null / true / false, the first byte already peeked
  void skip_value();           // any well-formed value, fully validated

  // Structure with depth accounting and the reader's comma/bracket rules.
  void enter();  // after consuming '[' or '{'
  void leave() { --depth_; }
  // Array elements: call before each element; false when the closing ']' was consumed... see reader.cpp.
  bool next_element(bool first);
  void end_array();  // after the last wanted element: requires ']' (else trailing characters)
  // Object members: reads the next key (false when '}' was consumed). The colon is not consumed.
  bool next_key(bool first, std::string& key);
  void expect_colon();
  void expect_end();  // only white space may follow the top-level value

  // Errors. `error_here` places the position after what was consumed; `error_at_peek` at the next byte.
  [[noreturn]] void error_here(std::string_view message) const;
  [[noreturn]] void error_at_peek(std::string_view message) const;
  // "invalid type: {unexpected}, expected {expected}", consuming the offending scalar to describe it.
  [[noreturn]] void invalid_type(std::string_view expected);
  [[noreturn]] void invalid_value(std::string_view unexpected, std::string_view expected) const;

  // Describes a number the way type errors name it ("integer `-1`", "floating point `21.0`").
  static std::string describe(const Number& n);

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
  bool positions_;
};

}  // namespace k7::json
