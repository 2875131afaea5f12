/*
 * Starts the simulator and gathers its output until the ready text appears, the time runs out or
 * the process ends.
 */
#include "simprocess.h"

#include <QElapsedTimer>

namespace tarn::test {

bool startSimProcess(QProcess &sim, const QString &program, const QStringList &arguments, int timeoutMs,
                     QByteArray *output)
{
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(program, arguments);
    sim.waitForStarted(timeoutMs);
    QByteArray written;
    QElapsedTimer started;
    started.start();
    while (!written.contains("tarnsim ready") && started.elapsed() < timeoutMs && sim.state() == QProcess::Running) {
        sim.waitForReadyRead(1000);
        // Appended, not replaced, so the ready text is found even when split over two reads.
        written += sim.readAll();
    }
    if (output)
        *output = written;
    return written.contains("tarnsim ready");
}

} // namespace tarn::test
