#pragma once

#include <QString>

#include <exception>

namespace tarn::common {

class MessageBoxes;

// The general error handler: a failure that escapes an event handler is shown in a box with an
// error icon, captioned with the application title, and the program goes on. A conversion
// error shows "'%s' is not a valid integer value", any other exception its what().
class ErrorReporter {
public:
    ErrorReporter(QString applicationTitle, MessageBoxes &boxes);

    void report(const std::exception &error) const;
    void reportText(const QString &text) const;

    const QString &applicationTitle() const { return m_applicationTitle; }

    // The reporter of the guarded calls that name none (one per program, like the application
    // object's handler). The program installs it at start-up and keeps it alive while installed;
    // nullptr uninstalls it.
    static void install(const ErrorReporter *reporter);
    static const ErrorReporter *installed();

private:
    QString m_applicationTitle;
    MessageBoxes &m_boxes;
};

// Call only inside a catch block: shows the exception being handled through `reporter`, or the
// installed reporter when it is null, or the log when none is installed. Never throws.
void reportCurrentException(const ErrorReporter *reporter) noexcept;

} // namespace tarn::common
