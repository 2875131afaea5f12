/*
 * Starts one child, lets the test's events run while it waits, and folds the outcome into an exit
 * code and one merged text.
 */
#include "childrun.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace tarn::test {

ChildRun runChild(const QString &program, const QStringList &arguments, int waitMs, const QString &inputFile)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    // Connected before the start, so a child that ends while waitForStarted() still blocks is
    // counted too.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return {-1, program + QStringLiteral(": ") + process.errorString()};
    if (!QTest::qWaitFor([&finished] { return !finished.isEmpty(); }, waitMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + QString::fromLocal8Bit(process.readAll())};
    }
    // After a crash exitCode() means nothing, hence -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAll())};
}

} // namespace tarn::test
