/*
 * Turns floating point numbers into JSON text. append_float deals with zero and non-finite values,
 * takes the shortest digits from std::to_chars and reduces them to a bare digit string and a
 * decimal exponent; lay_out then puts the point back in either plain or exponent form.
 */
#include "model/json/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace orvalin::json {
namespace {

// `digits` are the significant digits d1 d2 ... dn, value = 0.d1...dn * 10^point.
void lay_out(std::string& out, bool negative, std::string_view digits, int point, bool plain) {
  if (negative) out.push_back('-');
  if (plain) {
    // With digits 12 and point -3 this gives 0.00012.
    if (point <= 0) {
      out.append("0.");
      out.append(static_cast<std::size_t>(-point), '0');
      out.append(digits);
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      // Digits 1 and point 3 give 100.0: zeros fill up to the point, and .0 keeps the number a
      // float when read back.
      out.append(digits);
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out.append(".0");
    } else {
      out.append(digits.substr(0, static_cast<std::size_t>(point)));
      out.push_back('.');
      out.append(digits.substr(static_cast<std::size_t>(point)));
    }
    return;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  // Scientific form has one digit before the point, where point counts from in front of it.
  const int exponent = point - 1;
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, std::abs(exponent));
  out.append(buf, res.ptr);
}

template <class F>
void append_float(std::string& out, F value, F plain_low, F plain_high) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Zero lies below plain_low and would otherwise come out as 0e+0.
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  const bool negative = std::signbit(value);
  const F magnitude = std::fabs(value);
  // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // 1234.5 arrives as 1.2345e+03: digits 12345, exponent 3, so point 4 and the output 1234.5.
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const bool plain = magnitude >= plain_low && magnitude < plain_high;
  lay_out(out, negative, digits, exponent + 1, plain);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float<double>(out, value, 1e-5, 1e16); }

void append_f32(std::string& out, float value) { append_float<float>(out, value, 1e-6f, 1e13f); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

}  // namespace orvalin::json
