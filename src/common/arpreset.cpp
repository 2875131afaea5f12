/*
 * Turns an address text into a neighbour-flush command, which goes to the given launcher only once
 * the text has parsed.
 */
#include "arpreset.h"

#include "protocol/dottedaddress.h"

#include <QProcess>

namespace tarn::common {

void startDetachedSilently(const QString &program, const QStringList &arguments)
{
    // The process object may go at the end of this function: a detached child does not belong to
    // it and runs on.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

void ResetARPEntry(const QString &addressText, const ProcessLauncher &launch)
{
    const auto bytes = protocol::DottedAddressBytes(addressText.toStdString());
    if (!bytes.ok() || !*bytes)
        return;
    const QString plain = QString::fromStdString(protocol::DottedAddressText(**bytes));
    launch(QStringLiteral("ip"), {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("to"), plain});
}

} // namespace tarn::common
