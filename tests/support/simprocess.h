#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// tarnsim as a program of its own, the way the benches that time tarnctl against it start it.
namespace tarn::test {

// Starts `program` (tarnsim) with `arguments` in `sim` and waits, at most `timeoutMs`, until it
// says it is ready; false, with what it wrote, when it did not get there.
bool startSimProcess(QProcess &sim, const QString &program, const QStringList &arguments, int timeoutMs,
                     QByteArray *output = nullptr);

} // namespace tarn::test
