#pragma once

#include <cmath>

// How many digits each measured value is shown with, in the windows and by tarnctl.
namespace tarn::config {

// Significant digits, then decimals, as common::formatFixed takes them.
struct Precision {
    int significant;
    int decimals;
};

// The windows: a board's A/D voltages as "2.50", the 16.16 voltages (supply, the box's analog
// inputs, its threshold) as "24.5".
inline constexpr Precision AdVoltsShown{3, 2};
inline constexpr Precision FixedVoltsShown{4, 1};

// tarnctl's `io` and `info` keep decimals of their own: one more of the A/D voltages and of the
// 16.16 voltages than the windows show; its text prints the A/D voltages and the threshold as the
// windows do, and the box's analog voltages with the decimals of its JSON.
inline constexpr int AdVoltsJsonDecimals = 3;
inline constexpr int FixedVoltsJsonDecimals = 2;

// `value` rounded to `decimals` decimals, halves away from zero.
inline double roundedTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace tarn::config
