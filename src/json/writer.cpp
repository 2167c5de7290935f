/*
 * Builds JSON text in one string, compact or pretty. Every key and value goes through
 * before_value, which writes the comma and, when pretty, the newline and indent. It uses a stack
 * holding one has-member flag per open container, and after_key_ keeps the value that follows a
 * key from adding a second separator.
 */
#include "json/writer.h"

#include <cmath>

#include <fmt/format.h>

#include "json/number_text.h"

namespace k7::json {

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", int(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(has_members_.size() * 2, ' ');
}

// At top level nothing is written. Pretty trace: begin_object, key("a"), integer(1), end_object
// gives {, newline, two spaces, "a": 1, newline, }.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_members_.empty()) return;
  if (has_members_.back()) out_.push_back(',');
  has_members_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  has_members_.push_back(false);
}

void Writer::close(char bracket) {
  // Popping before indenting puts the closing bracket at the outer depth. An empty container
  // closes on its own line as {} or [].
  bool had = has_members_.back();
  has_members_.pop_back();
  if (pretty_ && had) newline_indent();
  out_.push_back(bracket);
}

void Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::integer(std::int64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
}

void Writer::uinteger(std::uint64_t v) {
  before_value();
  out_ += fmt::format("{}", v);
}

void Writer::number(double v) {
  // A non-finite value goes through null(), so it still gets its separator.
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += format_f64(v);
}

void Writer::number(float v) {
  if (!std::isfinite(v)) return null();
  before_value();
  out_ += format_f32(v);
}

void Writer::string(std::string_view utf8) {
  before_value();
  append_quoted(out_, utf8);
}

void Writer::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
}

}  // namespace k7::json
