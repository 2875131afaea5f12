#include "fixednotation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarn::common {

namespace {

// The most significant digits a double holds.
constexpr int MaxPrecision = 17;

struct Rounded {
    double value;
    int exponent; // of the first significant digit: 24.5 has 1
};

// Rounded to `precision` significant digits through the decimal text, so that the rounding is
// that of the shown digits and not of the binary value.
Rounded roundToPrecision(double value, int precision)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", precision - 1, value);
    char *exponentPart = std::strchr(text, 'e');
    return {std::strtod(text, nullptr), static_cast<int>(std::strtol(exponentPart + 1, nullptr, 10))};
}

} // namespace

QString formatFixed(double value, int precision, int digits, const QLocale &locale)
{
    precision = std::clamp(precision, 1, MaxPrecision);
    digits = std::max(digits, 0);
    QLocale plain = locale;
    plain.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    if (!std::isfinite(value))
        return plain.toString(value);

    const Rounded rounded = roundToPrecision(value, precision);
    if (rounded.value != 0.0 && rounded.exponent + 1 > precision)
        return plain.toString(rounded.value, 'E', precision - 1);
    const double smallestShown = 0.5 * std::pow(10.0, -digits);
    const double shown = std::abs(rounded.value) < smallestShown ? 0.0 : rounded.value;
    return plain.toString(shown, 'f', digits);
}

} // namespace tarn::common
