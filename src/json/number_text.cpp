/*
 * Produces the shortest decimal text that reads back as the same float or double. It takes
 * std::to_chars' shortest scientific form and splits it into a digit string and a power of ten. It
 * then picks integer, fixed-point, leading-zero or exponent notation. max_integer_digits (13 for
 * f32, 16 for f64) caps how many integer digits print without an exponent.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace k7::json {
namespace {

template <class F>
std::string format_shortest(F v, int max_integer_digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(v)) {
    out.push_back('-');
    v = -v;
  }
  if (v == 0) return out + "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, std::size_t(res.ptr - buf));
  std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = int(digits.size());
  int k = exp10 - (length - 1);  // value = digits × 10^k
  int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // E.g. 1234.5 yields "1.2345e+03": digits 12345, k = -1, kk = 4, so the second branch prints
  // "1234.5". 1e30 has kk = 31 and takes the exponent form "1e30".
  if (k >= 0 && kk <= max_integer_digits) {
    out += digits;
    out.append(std::size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_integer_digits) {
    out += digits.substr(0, std::size_t(kk));
    out.push_back('.');
    out += digits.substr(std::size_t(kk));
  } else if (kk > -6 && kk <= 0) {
    out += "0.";
    out.append(std::size_t(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_f32(float v) { return format_shortest(v, 13); }
std::string format_f64(double v) { return format_shortest(v, 16); }

}  // namespace k7::json
