#pragma once

#include <QLocale>
#include <QString>

namespace tarn::common {

// A measured value as the windows show it: rounded to `precision` significant digits, then
// written with `digits` decimals, the locale's decimal separator and no group separators
// (2.50004 with precision 3 and 2 digits: "2.50"). A value with more integer digits than
// `precision` is written in exponent notation with `precision` significant digits, in Qt's
// form "1.235E+04". A value that rounds to zero is written without a sign.
QString formatFixed(double value, int precision, int digits, const QLocale &locale = QLocale());

} // namespace tarn::common
