#pragma once
#include <string>

namespace orvalin::json {

// Shortest digits that read back to the same value. Plain decimal inside the type's range
// (64-bit: 1e-5 <= |x| < 1e16, 32-bit: 1e-6 <= |x| < 1e13), otherwise exponent form with a
// signed exponent (1e+16, 1.5e-7). Zero is "0.0" or "-0.0"; NaN and infinities are "null".
void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);

}  // namespace orvalin::json
