#pragma once

#include <string>

namespace ovrin {

// Measurement texts of the self-test details.

// One digit, a point, two decimals, "e" and the exponent without plus sign or
// leading zeros: 1.19e-7, 3.00e-6, 0.00e0. Non-finite values read "inf",
// "-inf" or "NaN".
std::string exponent_text(double value);

// Fixed point with four decimals: 0.4500.
std::string fixed4_text(double value);

}  // namespace ovrin
