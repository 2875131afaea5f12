#pragma once

#include "protocol/bytes.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <string_view>

// Boot files and other files the upgrader's tests hand to the window or the program.
namespace tarn::test {

// 16 bytes of image, the header (signature, type, version, minimum version), then more image.
inline protocol::Bytes bootFileBytes(std::uint32_t type, std::uint32_t version, std::uint32_t minimum,
                                     std::size_t imageBytes)
{
    protocol::Bytes file(16, 0x11);
    for (const char c : std::string_view("Korvan"))
        file.push_back(static_cast<std::uint8_t>(c));
    protocol::appendU32(file, type);
    protocol::appendU32(file, version);
    protocol::appendU32(file, minimum);
    for (std::size_t i = 0; i < imageBytes; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 7));
    return file;
}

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
