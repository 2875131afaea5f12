#pragma once

#include "protocol/bytes.h"
#include "support/bootfilebytes.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

// Files the upgrader's tests hand to the window or the program.
namespace tarn::test {

// The device type and the versions the upgrader's tests use, as the module and the boot file
// state them (major number in the high half).
constexpr std::uint32_t Type13 = 0x00010003;
constexpr std::uint32_t V1_5 = 0x00010005;
constexpr std::uint32_t V1_9 = 0x00010009;
constexpr std::uint32_t V2_0 = 0x00020000;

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
