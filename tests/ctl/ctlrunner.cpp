/*
 * Starts tarnctl as a child process, feeds it the input and hands back its exit code with what it
 * wrote to both streams. A run that never started or had to be killed keeps the exit code -1.
 * jsonAt then turns single values of that output into text a test can compare.
 */
#include "ctlrunner.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace tarn::test {

CtlRun runCtl(const QStringList &arguments, const QByteArray &input, int timeoutMs, const QStringList &prefix)
{
    QProcess process;
    QStringList command = prefix;
    command << QStringLiteral(TARN_CTL_PATH) << arguments;
    // With a prefix its first word is the program, and the path of tarnctl becomes one of the
    // arguments.
    process.start(command.takeFirst(), command);
    CtlRun run;
    if (!process.waitForStarted(timeoutMs))
        return run;
    process.write(input);
    process.closeWriteChannel();
    // waitForFinished() would block this thread, and modules simulated in it could not answer.
    if (!QTest::qWaitFor([&process] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished(timeoutMs);
        run.err = QStringLiteral("tarnctl still running after %1 ms").arg(timeoutMs);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

QString jsonAt(const QJsonDocument &document, const QString &path)
{
    QJsonValue value = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    for (const QString &step : path.split(QLatin1Char('.'))) {
        bool isIndex = false;
        const int index = step.toInt(&isIndex);
        // A step past the end or into the wrong kind of value gives an undefined value, which ends
        // as "<missing>".
        value = isIndex ? value.toArray().at(index) : value.toObject().value(step);
    }
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return QString::number(value.toDouble());
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        // An array reads as its length, "[2]" for two elements.
        return QStringLiteral("[%1]").arg(value.toArray().size());
    default:
        return QStringLiteral("<missing>");
    }
}

} // namespace tarn::test
