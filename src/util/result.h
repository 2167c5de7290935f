#pragma once
// Fallible operations return Result<T>: the value, or one line of error text.
#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace k7 {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

// An error result: `return fail("read builds {}: {}", path, why);`
template <class... Args>
std::unexpected<std::string> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(f, std::forward<Args>(args)...));
}

inline std::unexpected<std::string> fail_text(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace k7

// Propagates the error of a Result expression, else yields its value (GCC statement expression).
#define K7_TRY(expr)                                                   \
  __extension__({                                                      \
    auto&& k7_try_result_ = (expr);                                    \
    if (!k7_try_result_) return std::unexpected(std::move(k7_try_result_).error()); \
    std::move(k7_try_result_).value();                                 \
  })
