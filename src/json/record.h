/*
 * Builds reading and writing for any type with a Record<T> or Enum<T> specialisation. read_value
 * dispatches on T, lets a read_json hook override every other case, and drives the Reader call by
 * call; Writer::write mirrors the same dispatch for output. A record reads from an object, matched
 * by key or alias, or from an array of its fields in declaration order. Absent fields that allow
 * it are copied from a value-initialised T. Enums read from a name string or a one-key object with
 * a null value.
 */
#pragma once
// Typed reading and writing. A record is declared once, by specialising `Record<T>` with its name and its fields;
// object reading, the array form, type descriptions and writing all come from that declaration.
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/reader.h"
#include "json/writer.h"

namespace k7::json {

// Specialise with `static constexpr std::string_view name` and `static constexpr auto fields = std::make_tuple(...)`.
template <class T>
struct Record;

// Specialise with `static constexpr std::string_view name` and `static constexpr std::array variants` of
// (name, value) pairs.
template <class T>
struct Enum;

struct DefaultTag {};
inline constexpr DefaultTag kDefault{};

template <class Owner, class Member>
struct Field {
  std::string_view key;
  Member Owner::*member;
  bool has_default = false;
  std::string_view second_key{};

  constexpr Field alias(std::string_view k) const {
    Field f = *this;
    f.second_key = k;
    return f;
  }
};

template <class M>
inline constexpr bool is_optional_v = false;
template <class M>
inline constexpr bool is_optional_v<std::optional<M>> = true;

// A required field (std::optional members are never required: absent or null reads as nullopt).
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member) {
  // has_default follows is_optional_v, so optional members never need kDefault.
  return Field<Owner, Member>{key, member, is_optional_v<Member>, {}};
}
// A field that takes the member's default value when absent.
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member, DefaultTag) {
  return Field<Owner, Member>{key, member, true, {}};
}

template <class T>
concept IsRecord = requires { Record<T>::fields; };
template <class T>
concept IsEnum = requires { Enum<T>::variants; };

// A callable read_json or write_json for T takes priority over all built-in cases.
template <class T>
concept HasReadHook = requires(Reader& r, T& v) { read_json(r, v); };
template <class T>
concept HasWriteHook = requires(Writer& w, const T& v) { write_json(w, v); };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class V, class H, class E, class A>
struct IsStringMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class V, class C, class A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};

// The description of a type in "invalid type" errors ("i32", "a string", "struct ParagonBoard", ...).
template <class T>
std::string type_description() {
  if constexpr (IsRecord<T>) {
    return fmt::format("struct {}", Record<T>::name);
  } else if constexpr (IsEnum<T>) {
    return fmt::format("enum {}", Enum<T>::name);
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return "f64";
  } else if constexpr (std::is_integral_v<T>) {
    // Named by sign and bit width, e.g. int32_t as "i32" and uint8_t as "u8".
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  } else if constexpr (IsVector<T>::value) {
    return "a sequence";
  } else if constexpr (IsStdArray<T>::value) {
    return fmt::format("an array of length {}", std::tuple_size_v<T>);
  } else if constexpr (IsStringMap<T>::value) {
    return "a map";
  } else if constexpr (is_optional_v<T>) {
    return type_description<typename T::value_type>();
  } else {
    return "a value";
  }
}

template <class T>
void read_value(Reader& r, T& out);

namespace detail {

inline bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

template <class T>
void read_integer(Reader& r, T& out) {
  int c = r.peek();
  if (!is_number_start(c)) r.invalid_type(type_description<T>());
  Number n = r.parse_number();
  using Lim = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      // E.g. 300 for uint8_t gives "invalid value: integer `300`, expected u8". invalid_value
      // never returns, so no case falls into the next.
      if (n.u > static_cast<std::uint64_t>(Lim::max())) r.invalid_value(Reader::describe(n), type_description<T>());
      out = static_cast<T>(n.u);
      return;
    case Number::Kind::signed_int:
      if constexpr (std::is_signed_v<T>) {
        if (n.i >= static_cast<std::int64_t>(Lim::min())) {
          out = static_cast<T>(n.i);
          return;
        }
      }
      r.invalid_value(Reader::describe(n), type_description<T>());
    case Number::Kind::wide_int:
      r.invalid_value(Reader::describe(n), type_description<T>());
    case Number::Kind::floating:
      break;
  }
  // Reached only for floating kinds: "1.0" is a type error for an integer field even though its
  // value is whole.
  r.error_here(fmt::format("invalid type: {}, expected {}", Reader::describe(n), type_description<T>()));
}

template <class T>
void read_float(Reader& r, T& out) {
  int c = r.peek();
  if (!is_number_start(c)) r.invalid_type(type_description<T>());
  Number n = r.parse_number();
  // Integers convert to double, so a float field accepts 3 as well as 3.0.
  double d = n.kind == Number::Kind::floating || n.kind == Number::Kind::wide_int ? n.f
             : n.kind == Number::Kind::signed_int                                 ? static_cast<double>(n.i)
                                                                                  : static_cast<double>(n.u);
  if constexpr (std::is_same_v<T, float>) {
    // Round to nearest: a magnitude up to the midpoint between the greatest float and 2^128 (exclusive; the
    // tie goes to the even neighbour, which overflows) becomes the greatest float; anything larger is out of
    // range.
    constexpr double largest = std::numeric_limits<float>::max();
    constexpr double overflow_midpoint = 0x1.ffffffp127;
    double magnitude = d < 0 ? -d : d;
    if (magnitude >= overflow_midpoint) r.invalid_value(Reader::describe(n), type_description<T>());
    out = magnitude > largest ? static_cast<float>(d < 0 ? -largest : largest) : static_cast<float>(d);
  } else {
    out = d;
  }
}

template <class F>
void for_each_element(Reader& r, F&& on_element) {
  r.advance();
  r.enter();
  for (bool first = true; r.next_element(first); first = false) on_element();
  r.leave();
}

template <class T>
std::size_t required_prefix() {
  std::size_t n = 0, i = 0;
  std::apply([&](const auto&... f) { ((++i, n = f.has_default ? n : i), ...); }, Record<T>::fields);
  return n;
}

// A value-initialised record: absent fields take their member's default from it (e.g. `float scale = 1`).
template <class T>
const T& default_record() {
  static const T value{};
  return value;
}

template <class T>
void read_record(Reader& r, T& out) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  int c = r.peek();
  if (c == '{') {
    r.advance();
    r.enter();
    // seen is indexed by field position, so a key and its alias share a slot and supplying both is
    // reported as a duplicate under the primary key.
    std::array<bool, count> seen{};
    std::string key;
    for (bool first = true; r.next_key(first, key); first = false) {
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  std::size_t my = index++;
                  // index advances in every lambda, skipped or not, so my equals the field's
                  // position. Only the first field whose key or alias matches reads the value.
                  if (matched || (key != f.key && (f.second_key.empty() || key != f.second_key))) return;
                  matched = true;
                  if (seen[my]) r.error_here(fmt::format("duplicate field `{}`", f.key));
                  seen[my] = true;
                  r.expect_colon();
                  read_value(r, out.*(f.member));
                }(),
                ...);
          },
          fields);
      // Unknown keys are no error: their values are skipped after full validation.
      if (!matched) {
        r.expect_colon();
        r.skip_value();
      }
    }
    r.leave();
    std::size_t index = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t my = index++;
                if (seen[my]) return;
                // Checked after the closing '}', so the first unseen required field in declaration
                // order is reported, positioned after the object.
                if (!f.has_default) r.error_here(fmt::format("missing field `{}`", f.key));
                out.*(f.member) = default_record<T>().*(f.member);
              }(),
              ...);
        },
        fields);
    return;
  }
  if (c == '[') {
    r.advance();
    r.enter();
    std::size_t got = 0;
    bool open = true;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                // Once next_element consumes the closing ']', open stays false and each later
                // field takes its default without touching the reader.
                if (open && r.next_element(got == 0)) {
                  read_value(r, out.*(f.member));
                  ++got;
                } else {
                  open = false;
                  out.*(f.member) = default_record<T>().*(f.member);
                }
              }(),
              ...);
        },
        fields);
    // E.g. three fields with required_prefix 1: "[]" fails with "invalid length 0, expected struct
    // X with 3 elements", while "[5]" reads one field and defaults two.
    if (got < required_prefix<T>()) {
      r.error_here(fmt::format("invalid length {}, expected struct {} with {} element{}", got, Record<T>::name, count,
                              count == 1 ? "" : "s"));
    }
    // When every field was read, the array is still open and end_array rejects extra elements.
    if (open) r.end_array();
    r.leave();
    return;
  }
  r.invalid_type(type_description<T>());
}

template <class T>
std::string expected_variants() {
  constexpr auto& v = Enum<T>::variants;
  // Variant names for errors: "`a`", "`a` or `b`", or "one of `a`, `b`, `c`".
  if (v.size() == 1) return fmt::format("`{}`", v[0].first);
  if (v.size() == 2) return fmt::format("`{}` or `{}`", v[0].first, v[1].first);
  std::string s = "one of ";
  for (std::size_t i = 0; i < v.size(); ++i) s += fmt::format("{}`{}`", i ? ", " : "", v[i].first);
  return s;
}

template <class T>
T enum_from_name(Reader& r, const std::string& name) {
  for (const auto& [n, value] : Enum<T>::variants) {
    if (n == name) return value;
  }
  r.error_here(fmt::format("unknown variant `{}`, expected {}", name, expected_variants<T>()));
}

template <class T>
void read_enum(Reader& r, T& out) {
  int c = r.peek();
  if (c == '"') {
    out = enum_from_name<T>(r, r.parse_string());
    return;
  }
  // The object form takes exactly one key, the variant name, with a null value. An empty object, a
  // non-null value or a second member fails.
  if (c == '{') {
    r.advance();
    r.enter();
    std::string key;
    if (!r.next_key(true, key)) r.error_here(fmt::format("invalid type: map, expected {}", type_description<T>()));
    out = enum_from_name<T>(r, key);
    r.expect_colon();
    if (r.peek() != 'n') r.invalid_type("unit");
    r.parse_literal("null");
    int end = r.peek();
    if (end != '}') {
      if (end < 0) r.error_at_peek("EOF while parsing an object");
      r.error_at_peek("expected value");
    }
    r.advance();
    r.leave();
    return;
  }
  r.invalid_type(type_description<T>());
}

}  // namespace detail

template <class T>
void read_value(Reader& r, T& out) {
  // Checked first so a custom read_json overrides the Record, Enum and built-in cases.
  if constexpr (HasReadHook<T>) {
    read_json(r, out);
  } else if constexpr (IsRecord<T>) {
    detail::read_record(r, out);
  } else if constexpr (IsEnum<T>) {
    detail::read_enum(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    int c = r.peek();
    if (c == 't') {
      r.parse_literal("true");
      out = true;
    } else if (c == 'f') {
      r.parse_literal("false");
      out = false;
    } else {
      r.invalid_type("a boolean");
    }
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    detail::read_float(r, out);
  } else if constexpr (std::is_integral_v<T>) {
    detail::read_integer(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (r.peek() != '"') r.invalid_type("a string");
    out = r.parse_string();
  } else if constexpr (is_optional_v<T>) {
    if (r.peek() == 'n') {
      r.parse_literal("null");
      out.reset();
    } else {
      read_value(r, out.emplace());
    }
  } else if constexpr (IsVector<T>::value) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    // Cleared first, so reading replaces earlier contents.
    out.clear();
    detail::for_each_element(r, [&] { read_value(r, out.emplace_back()); });
  } else if constexpr (IsStdArray<T>::value) {
    if (r.peek() != '[') r.invalid_type(type_description<T>());
    r.advance();
    r.enter();
    // A std::array needs exactly its length: too few elements fail with "invalid length i", and
    // extra ones fail in end_array.
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!r.next_element(i == 0)) r.error_here(fmt::format("invalid length {}, expected {}", i, type_description<T>()));
      read_value(r, out[i]);
    }
    r.end_array();
    r.leave();
  } else if constexpr (IsStringMap<T>::value) {
    if (r.peek() != '{') r.invalid_type("a map");
    out.clear();
    r.advance();
    r.enter();
    std::string key;
    for (bool first = true; r.next_key(first, key); first = false) {
      r.expect_colon();
      typename T::mapped_type value{};
      read_value(r, value);
      // A later duplicate key overwrites the earlier value instead of failing.
      out.insert_or_assign(key, std::move(value));
    }
    r.leave();
  } else {
    // The condition depends on T, so the assertion fires only when an unsupported type is actually
    // read.
    static_assert(sizeof(T) == 0, "no JSON reading for this type");
  }
}

template <class T>
void Writer::write(const T& v) {
  if constexpr (HasWriteHook<T>) {
    write_json(*this, v);
  } else if constexpr (IsRecord<T>) {
    // Writes each field under its primary key in declaration order. An empty optional field
    // appears as null rather than being omitted.
    begin_object();
    std::apply(
        [&](const auto&... f) {
          ((key(f.key), write(v.*(f.member))), ...);
        },
        Record<T>::fields);
    end_object();
  } else if constexpr (IsEnum<T>) {
    // A value matching no variant is written as null.
    for (const auto& [n, value] : Enum<T>::variants) {
      if (value == v) return string(n);
    }
    null();
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    number(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    integer(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    uinteger(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (is_optional_v<T>) {
    if (v) {
      write(*v);
    } else {
      null();
    }
  } else if constexpr (IsVector<T>::value || IsStdArray<T>::value) {
    begin_array();
    for (const auto& e : v) write(e);
    end_array();
  } else if constexpr (IsStringMap<T>::value) {
    begin_object();
    // Entries follow the map's iteration order, which for unordered_map is unspecified.
    for (const auto& [k, e] : v) {
      key(k);
      write(e);
    }
    end_object();
  } else {
    static_assert(sizeof(T) == 0, "no JSON writing for this type");
  }
}

}  // namespace k7::json
