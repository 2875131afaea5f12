#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QStringList>

// Runs the real tarnctl and keeps what it wrote, for the ctl tests.
namespace tarn::test {

struct CtlRun {
    int exitCode = -1;
    QByteArray out;
    QString err;
    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
};

// `tarnctl ARGUMENTS`, with `input` on its standard input (then closed), while the caller's
// event loop keeps running (modules simulated in the test answer meanwhile). `prefix` runs it
// through another program first (the lab's "netlab pc NAME").
CtlRun runCtl(const QStringList &arguments, const QByteArray &input = {}, int timeoutMs = 60000,
              const QStringList &prefix = {});

// The value at a path of object keys and array indices ("io.lines.0.state"), as text: strings as
// they are, numbers in their shortest form, true/false, "null"; "<missing>" when there is none.
QString jsonAt(const QJsonDocument &document, const QString &path);

} // namespace tarn::test
