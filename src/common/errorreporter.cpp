/*
 * Turns exceptions into error boxes. reportCurrentException rethrows the exception being handled
 * to learn its type and passes it to the given or installed reporter, whose paths all end in
 * reportText; with no reporter the text goes to the log. The installed reporter is one plain
 * pointer shared by the whole program, neither owned nor locked here.
 */
#include "errorreporter.h"

#include "messageboxes.h"
#include "protocol/conversionerror.h"

#include <QLoggingCategory>

namespace tarn::common {

namespace {

Q_LOGGING_CATEGORY(lcCommon, "tarn.common")

const ErrorReporter *installedReporter = nullptr;

} // namespace

ErrorReporter::ErrorReporter(QString applicationTitle, MessageBoxes &boxes)
    : m_applicationTitle(std::move(applicationTitle))
    , m_boxes(boxes)
{
}

void ErrorReporter::report(const std::exception &error) const
{
    if (const auto *conversion = dynamic_cast<const protocol::ConversionError *>(&error))
        reportText(QString::fromStdString(conversion->message()));
    else
        reportText(QString::fromUtf8(error.what()));
}

void ErrorReporter::reportText(const QString &text) const
{
    m_boxes.inform(nullptr, m_applicationTitle, text, MessageIcon::Error);
}

void ErrorReporter::install(const ErrorReporter *reporter)
{
    installedReporter = reporter;
}

const ErrorReporter *ErrorReporter::installed()
{
    return installedReporter;
}

void reportCurrentException(const ErrorReporter *reporter) noexcept
{
    if (!reporter)
        reporter = installedReporter;
    // The outer try catches what the handlers inside throw while they build or show the text;
    // without it that exception would hit noexcept and end the program.
    try {
        try {
            // With no exception being handled, this rethrow would call std::terminate.
            throw;
        } catch (const std::exception &error) {
            if (reporter)
                reporter->report(error);
            else
                qCCritical(lcCommon) << "Unreported failure:" << error.what();
        } catch (...) {
            if (reporter)
                reporter->reportText(QStringLiteral("Unknown error"));
            else
                qCCritical(lcCommon) << "Unreported failure of an unknown kind";
        }
    } catch (...) {
        // The box itself failed (out of memory, a test double's own failure): nothing is left
        // to show it with, and unwinding further would run through Qt's event delivery.
        qCCritical(lcCommon) << "A failure could not be shown";
    }
}

} // namespace tarn::common
