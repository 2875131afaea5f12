#pragma once

#include "protocol/bytes.h"

#include <QByteArray>
#include <QString>

namespace tarn::test {

// "00 21 00 00" (spaces optional) to bytes; used for the byte examples of the protocol.
protocol::Bytes bytesFromHex(const char *hex);

// Bytes as "00 21 00 00", so that a failed comparison shows where the bytes differ.
QString hexText(protocol::ByteView bytes);
QString hexText(const QByteArray &bytes);

inline QString hexText(const char *hex)
{
    return hexText(bytesFromHex(hex));
}

inline QByteArray asQByteArray(protocol::ByteView bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace tarn::test
