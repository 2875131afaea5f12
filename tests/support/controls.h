#pragma once

#include <QObject>
#include <QString>

namespace tarn::test {

// The control of `root` with this objectName. A missing control ends the test program with the
// name, which says more than the crash of a null pointer would.
template <typename T>
T *findControl(const QObject &root, const QString &name)
{
    T *found = root.findChild<T *>(name);
    if (!found)
        qFatal("no control named %s of the expected kind", qPrintable(name));
    return found;
}

} // namespace tarn::test
