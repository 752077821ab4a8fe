#pragma once

// The decimal forms of floating-point numbers. All of them use the shortest digits that read back
// to the same value; they differ in layout.

#include <string>

namespace tuvel_base::json {

// The form inside error texts: never an exponent, no fraction when the value is whole
// (1.0 -> "1", 1e21 -> "1000000000000000000000", 1.5e-7 -> "0.00000015", -0.0 -> "-0").
std::string float_plain_text(double value);

// The JSON writer's form: a whole number keeps ".0", large and small magnitudes take an exponent
// (1.0 -> "1.0", 0.001 -> "0.001", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7"). A 32-bit float is written
// with its own shortest digits (0.1f -> "0.1"). Not-finite values have no JSON form: "null".
std::string float_json_text(double value);
std::string float_json_text(float value);

}  // namespace tuvel_base::json
