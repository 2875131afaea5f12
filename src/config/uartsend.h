#pragma once

#include "texttobytes.h"

#include "protocol/bytes.h"

#include <QString>
#include <QStringList>

#include <cstddef>

// What goes out on the module's UART port (8000) for a typed text: the port has no framing, so
// these bytes are exactly what leaves the module's serial line.
namespace tarn::config {

enum class UartSendMode {
    Text,    // the text's characters in the 8-bit character set
    Hex,     // space-separated hexadecimal values
    Decimal, // space-separated decimal values
};

// Bytes added after the data, in this order: NUL, CR, LF, then the 2-byte packet checksum over
// everything before it, high byte first.
struct UartEndBytes {
    bool null = false;
    bool cr = false;
    bool lf = false;
    bool checksum = false;
};

// The most one hexadecimal or decimal send writes, end bytes and checksum included.
inline constexpr std::size_t UartSendBufferSize = 65000;

// The text cut at every single space, from the left: an empty token (two spaces in a row, a
// leading space) counts, the empty rest after a trailing space does not.
QStringList uartSendTokens(const QString &text);

// The bytes of one send. An empty text gives no bytes at all, whatever end bytes are chosen.
// A token that is not a number, a character outside the 8-bit set, or a hexadecimal or decimal
// send beyond UartSendBufferSize gives an error and no bytes: a send is never cut short.
Outcome<protocol::Bytes> uartSendBytes(UartSendMode mode, const QString &text, UartEndBytes endBytes);

} // namespace tarn::config
