/*
 * Formats measurements as short text, sending non-finite values to one shared helper first.
 */
#include "self_test/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ovrin {
namespace {

std::string non_finite_text(double value) {
    // NaN must be tested first: it compares false with 0 and would otherwise read "inf".
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string exponent_text(double value) {
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2e", value);
    const std::string_view printed(buffer);
    const std::size_t e = printed.find('e');
    // For 0.000000119 the buffer holds "1.19e-07"; atoi turns "-07" into -7, giving "1.19e-7".
    const int exponent = std::atoi(buffer + e + 1);
    return std::string(printed.substr(0, e)) + "e" + std::to_string(exponent);
}

std::string fixed4_text(double value) {
    if (!std::isfinite(value)) {
        return non_finite_text(value);
    }
    // The largest double has 309 digits before the point, so sign, point, decimals and terminator
    // still fit.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.4f", value);
    return buffer;
}

}  // namespace ovrin
