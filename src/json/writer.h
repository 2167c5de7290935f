#pragma once
// JSON writer: compact (replies) or pretty with two-space indentation (stored files).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace k7::json {

class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view k);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void uinteger(std::uint64_t v);
  void number(double v);  // non-finite → null
  void number(float v);   // non-finite → null
  void string(std::string_view utf8);
  void raw(std::string_view json_text);  // an already encoded value

  template <class T>
  void write(const T& v);  // defined in json/record.h

  std::string take() { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void open(char bracket);
  void close(char bracket);
  void before_value();
  void newline_indent();

  std::string out_;
  std::vector<bool> has_members_;  // one entry per open container
  bool after_key_ = false;
  bool pretty_;
};

// Appends `s` as a JSON string literal (quotes, backslash and control characters escaped).
void append_quoted(std::string& out, std::string_view s);

}  // namespace k7::json
