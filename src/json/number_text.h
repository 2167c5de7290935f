#pragma once
#include <string>

namespace k7::json {

// Shortest decimal text that reads back as the same value; whole values end in ".0"; exponents as in "1e30",
// "1.5e-7" (decimal notation while the decimal exponent allows it). Non-finite values give "NaN", "inf", "-inf".
std::string format_f32(float v);
std::string format_f64(double v);

}  // namespace k7::json
