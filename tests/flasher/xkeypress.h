#pragma once

#include <QProcess>
#include <QString>

namespace tarn::test {

// Types Return into the top-level window whose title starts with `caption`, on the X display
// `display` (":N"), as an operator answering a message box would: the window is given the input
// focus, and once it holds it the key is pressed and released through the X test extension.
// False when no such window is mapped, it did not take the focus, or the display cannot be
// reached or has no test extension.
bool pressReturnIn(const QString &display, const QString &caption);

// Starts an Xvfb of the test's own in `server` and returns its display (":N"), or an empty
// text when it did not start within timeoutMs. The test ends it (stopProcess).
QString startXServer(QProcess &server, int timeoutMs);

} // namespace tarn::test
