#pragma once

#include <QString>
#include <QStringList>

namespace tarn::test {

struct ChildRun {
    int exitCode = -1; // -1: it could not start, crashed or ran past the wait (then killed)
    QString output;    // standard output and error together
};

// Runs a program to its end, its standard input from `inputFile` when one is given, while the
// test's event loop keeps turning: the test may be the server the program talks to.
ChildRun runChild(const QString &program, const QStringList &arguments, int waitMs, const QString &inputFile = {});

} // namespace tarn::test
