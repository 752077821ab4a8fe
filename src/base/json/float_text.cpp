/*
 * Turns floating-point values into decimal text in two steps. A finite value is first split into
 * sign, shortest digits and the position of the decimal point; a layout step then places zeros,
 * point and exponent by comparing that position with the digit count. The public functions handle
 * NaN and infinities before the split, which works on finite values only.
 */
#include "base/json/float_text.h"

#include <charconv>
#include <cmath>

namespace tuvel_base::json {
namespace {

// Shortest round-trip digits of a finite value: value = 0.digits × 10^point, sign apart.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros, except "0" for zero
  int point = 0;       // the decimal point stands after this many digits
};

// F stays the caller's type, since the shortest digits of a float are fewer than those of the same
// value widened to double. For 1.5e-7 the digits are "15" and the point is -6, that is 0.15 ×
// 10^-6.
template <class F>
Decimal shortest(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;  // a 64-byte buffer holds every scientific form
  Decimal d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  while (p < end && *p != 'e') {
    if (*p != '.') d.digits.push_back(*p);
    ++p;
  }
  int exponent = 0;
  // from_chars rejects a leading plus, so it is stepped over; a minus is left for it to read.
  std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  d.point = exponent + 1;
  return d;
}

std::string sign(const Decimal& d) { return d.negative ? "-" : ""; }

// Layout of the writer: plain between 10^low and 10^high, an exponent outside.
std::string json_layout(const Decimal& d, int high, int low) {
  std::string out = sign(d);
  if (d.digits == "0") return out + "0.0";
  const int length = static_cast<int>(d.digits.size());
  const int kk = d.point;
  const int k = kk - length;
  // Whole numbers: digits "12" with point 4 give "1200.0".
  if (0 <= k && kk <= high) {
    out += d.digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= high) {
    out += d.digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(kk));
  } else if (low < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d.digits;
  } else {
    // One digit goes before the point, so the exponent is one less than kk: "15" with kk -6 gives
    // "1.5e-7".
    out += d.digits[0];
    if (length > 1) {
      out += '.';
      out += d.digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string float_plain_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  Decimal d = shortest(value);
  std::string out = sign(d);
  const int length = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= length) {
    // Zero lands here too, with digit "0" and point 1, so -0.0 gives "-0".
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  }
  return out;
}

std::string float_json_text(double value) {
  if (!std::isfinite(value)) return "null";
  // With these bounds 1e15 (point 16) is still plain and 1e16 is not; 1e-5 (point -4) is plain,
  // while 1e-6 (point -5) becomes "1e-6".
  return json_layout(shortest(value), 16, -5);
}

std::string float_json_text(float value) {
  if (!std::isfinite(value)) return "null";
  return json_layout(shortest(value), 13, -6);
}

}  // namespace tuvel_base::json
