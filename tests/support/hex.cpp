/*
 * Turns hex text into bytes and back; the ByteView overload goes through a QByteArray copy.
 */
#include "hex.h"

namespace tarn::test {

protocol::Bytes bytesFromHex(const char *hex)
{
    // fromHex skips other invalid characters without an error, so a typo goes unreported.
    const QByteArray packed = QByteArray(hex).replace(' ', QByteArray()).replace('\n', QByteArray());
    const QByteArray decoded = QByteArray::fromHex(packed);
    return protocol::Bytes(decoded.begin(), decoded.end());
}

QString hexText(protocol::ByteView bytes)
{
    return hexText(asQByteArray(bytes));
}

QString hexText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

} // namespace tarn::test
