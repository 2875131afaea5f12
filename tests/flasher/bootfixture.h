#pragma once

#include "protocol/bytes.h"
#include "support/bootfilebytes.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Files the upgrader's tests hand to the window or the program.
namespace tarn::test {

// Writes `content` as `name` in `dir`; the path.
inline QString writeFile(const QTemporaryDir &dir, const QString &name, const protocol::Bytes &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(reinterpret_cast<const char *>(content.data()), static_cast<qint64>(content.size()));
    return path;
}

} // namespace tarn::test
