/*
 * Implements a pull parser over one string_view with a single byte index. peek skips white space,
 * and each parse_* method consumes one scalar. next_element, next_key, expect_colon and end_array
 * enforce commas, brackets and the ban on trailing commas, while enter and leave count nesting.
 * Typed callers chain these calls in order, e.g. next_key, then expect_colon, then a value. Every
 * error reaches fail_at, which throws ParseError with or without a line and column.
 */
#include "json/reader.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "json/number_text.h"
#include "util/text.h"

namespace k7::json {
namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[i], or 0 when it is ill-formed.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which fails the continuation test, so a sequence cut off by the
  // end of the text counts as ill-formed instead of being read out of bounds.
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c0 = b(0);
  auto cont = [](unsigned c) { return (c & 0xC0) == 0x80; };
  // Lead bytes 0x80 to 0xC1 reach the final return 0, because continuation bytes cannot start a
  // sequence and 0xC0/0xC1 could only encode overlong forms.
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(b(1)) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    unsigned c1 = b(1);
    if (c0 == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c0 == 0xED && c1 > 0x9F) return 0;  // surrogate
    return cont(c1) && cont(b(2)) ? 3 : 0;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    unsigned c1 = b(1);
    if (c0 == 0xF0 && c1 < 0x90) return 0;
    if (c0 == 0xF4 && c1 > 0x8F) return 0;
    return cont(c1) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", int(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

int Reader::peek() {
  while (index_ < text_.size() && is_space(static_cast<unsigned char>(text_[index_]))) ++index_;
  return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
}

// The line is one plus the newlines before index, and the column is index minus that line's start.
// So error_at_peek's index_ + 1 puts a peeked byte at a line start in column 1, and error_here
// names the last consumed byte.
void Reader::fail_at(std::size_t index, std::string_view message) const {
  if (!positions_) throw ParseError{std::string(message)};
  std::size_t line = 1, line_start = 0;
  for (std::size_t k = 0; k < index && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  throw ParseError{fmt::format("{} at line {} column {}", message, line, index - line_start)};
}

void Reader::error_here(std::string_view message) const { fail_at(index_, message); }

void Reader::error_at_peek(std::string_view message) const {
  fail_at(index_ < text_.size() ? index_ + 1 : text_.size(), message);
}

// depth_ is raised before the check, so 128 open arrays or objects already fail. Each enter must
// be paired with a leave after the closing bracket.
void Reader::enter() {
  if (++depth_ >= kMaxDepth) error_here("recursion limit exceeded");
}

std::string Reader::parse_string() {
  ++index_;  // opening quote
  std::string out;
  for (;;) {
    // Copies runs of printable ASCII in one append. A quote, backslash, control byte or non-ASCII
    // byte stops the run and is handled below.
    std::size_t run = index_;
    while (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++index_;
    }
    out.append(text_.substr(run, index_ - run));
    if (index_ >= text_.size()) error_here("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return out;
    }
    if (c < 0x20) {
      // Advancing first puts the error position on the offending byte.
      ++index_;
      error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // Non-ASCII bytes are validated as UTF-8 and copied as written.
      std::size_t n = utf8_sequence_length(text_, index_);
      if (n == 0) {
        ++index_;
        error_here("invalid unicode code point");
      }
      out.append(text_.substr(index_, n));
      index_ += n;
      continue;
    }
    // Escape sequence.
    ++index_;
    if (index_ >= text_.size()) error_here("EOF while parsing a string");
    char e = text_[index_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (index_ >= text_.size()) error_here("EOF while parsing a string");
            int h = hex_value(text_[index_++]);
            if (h < 0) error_here("invalid escape");
            v = v * 16 + std::uint32_t(h);
          }
          return v;
        };
        std::uint32_t u = hex4();
        if (u >= 0xDC00 && u <= 0xDFFF) error_here("lone trailing surrogate in hex escape");
        if (u >= 0xD800 && u <= 0xDBFF) {
          if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
            if (index_ >= text_.size()) error_here("EOF while parsing a string");
            error_here("lone leading surrogate in hex escape");
          }
          index_ += 2;
          std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) error_here("lone leading surrogate in hex escape");
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        }
        text::append_utf8(out, char32_t(u));
        break;
      }
      default:
        error_here("invalid escape");
    }
  }
}

// Follows the JSON grammar: an optional minus, then 0 or digits not starting with 0, an optional
// fraction and an optional exponent. Integers that fit 64 bits become unsigned_int or signed_int,
// larger ones wide_int, and anything with '.' or an exponent becomes floating.
Number Reader::parse_number() {
  std::size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  auto at = [&](std::size_t k) { return k < text_.size() ? static_cast<unsigned char>(text_[k]) : -1; };
  if (!is_digit(at(index_))) {
    if (at(index_) < 0) error_here("EOF while parsing a value");
    error_at_peek("invalid number");
  }
  std::size_t int_start = index_;
  if (at(index_) == '0') {
    ++index_;
    // "01" fails here, while "0" and "0.5" pass.
    if (is_digit(at(index_))) error_at_peek("invalid number");
  } else {
    while (is_digit(at(index_))) ++index_;
  }
  std::size_t int_end = index_;
  bool is_float = false;
  long long exp_value = 0;
  if (at(index_) == '.') {
    is_float = true;
    ++index_;
    if (!is_digit(at(index_))) {
      if (at(index_) < 0) error_here("EOF while parsing a value");
      error_at_peek("invalid number");
    }
    while (is_digit(at(index_))) ++index_;
  }
  if (at(index_) == 'e' || at(index_) == 'E') {
    is_float = true;
    ++index_;
    bool exp_negative = false;
    if (at(index_) == '+' || at(index_) == '-') exp_negative = text_[index_++] == '-';
    if (!is_digit(at(index_))) {
      if (at(index_) < 0) error_here("EOF while parsing a value");
      error_at_peek("invalid number");
    }
    while (is_digit(at(index_))) {
      // The exponent stops growing once it reaches 100000, so a long exponent cannot overflow. It
      // only feeds the out-of-range decision below.
      if (exp_value < 100000) exp_value = exp_value * 10 + (text_[index_] - '0');
      ++index_;
    }
    if (exp_negative) exp_value = -exp_value;
  }
  std::string_view lexeme = text_.substr(start, index_ - start);
  Number n;
  if (!is_float) {
    std::uint64_t magnitude = 0;
    // Only the unsigned digits are parsed. Integers above 2^64 - 1 fail here and fall through to
    // wide_int.
    auto [p, ec] = std::from_chars(text_.data() + int_start, text_.data() + int_end, magnitude);
    (void)p;
    if (ec == std::errc()) {
      // -0 reads as unsigned zero. -2^63 needs its own case because 2^63 is not an int64_t.
      if (!negative || magnitude == 0) {
        n.kind = Number::Kind::unsigned_int;
        n.u = magnitude;
        return n;
      }
      if (magnitude <= (std::uint64_t(1) << 63)) {
        n.kind = Number::Kind::signed_int;
        n.i = magnitude == (std::uint64_t(1) << 63) ? INT64_MIN : -std::int64_t(magnitude);
        return n;
      }
    }
  }
  n.kind = is_float ? Number::Kind::floating : Number::Kind::wide_int;
  if (!is_float) n.text = lexeme;
  auto [p, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), n.f);
  (void)p;
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal magnitude (significant integer digits plus exponent).
    std::size_t first = int_start;
    while (first < int_end && text_[first] == '0') ++first;
    // E.g. "12e400": two integer digits plus 400 gives 402, which is an error. "0.001e-400" has a
    // zero integer part and two leading fraction zeros, giving -402, so it reads as a signed zero.
    long long magnitude = (long long)(int_end - first) + exp_value;
    if (first == int_end) {  // integer part is zero: count leading zeros of the fraction
      std::size_t k = int_end + 1;
      long long zeros = 0;
      while (k < text_.size() && text_[k] == '0') ++k, ++zeros;
      magnitude = exp_value - zeros;
    }
    if (magnitude > 0) error_here("number out of range");
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || std::isinf(n.f)) {
    error_here("number out of range");
  }
  return n;
}

// Each byte must match in turn, so text ending in "nul" is an EOF error and "nulL" fails after the
// mismatched byte.
void Reader::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (index_ >= text_.size()) error_here("EOF while parsing a value");
    if (text_[index_++] != expected) error_here("expected ident");
  }
}

// The first call accepts an immediate ']' as an empty array. Later calls need a comma, and a comma
// followed by ']' fails, so "[1,]" errors at the ']'.
bool Reader::next_element(bool first) {
  int c = peek();
  if (c == ']') {
    ++index_;
    return false;
  }
  if (c < 0) error_at_peek("EOF while parsing a list");
  if (!first) {
    if (c != ',') error_at_peek("expected `,` or `]`");
    ++index_;
    c = peek();
    if (c == ']') error_at_peek("trailing comma");
    if (c < 0) error_at_peek("EOF while parsing a value");
  }
  return true;
}

// Only ']' may follow. A further element gives "trailing characters", except that ",]" reports a
// trailing comma.
void Reader::end_array() {
  int c = peek();
  if (c == ']') {
    ++index_;
    return;
  }
  if (c < 0) error_at_peek("EOF while parsing a list");
  if (c == ',') {
    ++index_;
    if (peek() == ']') error_at_peek("trailing comma");
  }
  error_at_peek("trailing characters");
}

// Applies next_element's comma rules to '}'. Keys go through parse_string, so escape and UTF-8
// checks apply to them.
bool Reader::next_key(bool first, std::string& key) {
  int c = peek();
  if (c == '}') {
    ++index_;
    return false;
  }
  if (c < 0) error_at_peek("EOF while parsing an object");
  if (!first) {
    if (c != ',') error_at_peek("expected `,` or `}`");
    ++index_;
    c = peek();
    if (c == '}') error_at_peek("trailing comma");
    if (c < 0) error_at_peek("EOF while parsing an object");
  }
  if (c != '"') error_at_peek("key must be a string");
  key = parse_string();
  return true;
}

void Reader::expect_colon() {
  int c = peek();
  if (c == ':') {
    ++index_;
    return;
  }
  if (c < 0) error_at_peek("EOF while parsing an object");
  error_at_peek("expected `:`");
}

void Reader::expect_end() {
  if (peek() >= 0) error_at_peek("trailing characters");
}

// Fully parses and discards a value, so skipped values are validated as strictly as read ones and
// count toward the depth limit.
void Reader::skip_value() {
  int c = peek();
  switch (c) {
    case -1: error_at_peek("EOF while parsing a value");
    case '"': parse_string(); return;
    case 'n': parse_literal("null"); return;
    case 't': parse_literal("true"); return;
    case 'f': parse_literal("false"); return;
    case '[': {
      ++index_;
      enter();
      for (bool first = true; next_element(first); first = false) skip_value();
      leave();
      return;
    }
    case '{': {
      ++index_;
      enter();
      std::string key;
      for (bool first = true; next_key(first, key); first = false) {
        expect_colon();
        skip_value();
      }
      leave();
      return;
    }
    default:
      if (c == '-' || is_digit(c)) {
        parse_number();
        return;
      }
      error_at_peek("expected value");
  }
}

// Floats print through format_f64, so 21.0 and 2.1e1 are both named "floating point `21.0`". Wide
// integers print as written.
std::string Reader::describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return fmt::format("integer `{}`", n.u);
    case Number::Kind::signed_int: return fmt::format("integer `{}`", n.i);
    case Number::Kind::wide_int: return fmt::format("integer `{}`", n.text);
    case Number::Kind::floating: break;
  }
  return fmt::format("floating point `{}`", format_f64(n.f));
}

// Scalars are consumed so the message can quote them and the position lands after them. For '['
// and '{' nothing is consumed.
void Reader::invalid_type(std::string_view expected) {
  int c = peek();
  std::string unexpected;
  switch (c) {
    case -1: error_at_peek("EOF while parsing a value");
    case '"': unexpected = "string " + debug_quoted(parse_string()); break;
    case 'n': parse_literal("null"); unexpected = "null"; break;
    case 't': parse_literal("true"); unexpected = "boolean `true`"; break;
    case 'f': parse_literal("false"); unexpected = "boolean `false`"; break;
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        unexpected = describe(parse_number());
      } else {
        error_at_peek("expected value");
      }
  }
  error_here(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}

void Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  error_here(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

}  // namespace k7::json
