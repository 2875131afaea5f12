#pragma once

#include <QString>

namespace tarn::test {

// Presses Return in the top-level window whose title starts with `caption`, on the X display
// `display` (":N"), as an operator answering a message box would. False when no such window
// is mapped, or the display cannot be reached.
bool pressReturnIn(const QString &display, const QString &caption);

} // namespace tarn::test
