#pragma once

#include "protocol/bytes.h"

#include <QString>

#include <cstddef>
#include <cstdint>

// How bytes received on the UART port are drawn: as text, and as a table of one line per byte
// (binary, decimal, hexadecimal, character).
namespace tarn::config {

// The character a received byte is drawn as. Control characters would break the lines and
// columns of a display (or, for NUL, end the text), so they are drawn as the Unicode control
// pictures (U+2400 to U+241F, U+2421 for DEL), and the 8-bit controls 0x80 to 0x9F, which have
// no picture, as their hexadecimal value in angle brackets.
QString uartVisibleCharacter(std::uint8_t byte);

// The block as text: line breaks (LF, CR LF or a lone CR) become one line feed each and tabs
// stay, as the device meant them; every other byte is drawn visibly.
QString uartReceivedText(protocol::ByteView block);

// "01000011\t67\t0x43\tC": the table line of one byte.
const QString &uartTableLine(std::uint8_t byte);

// The table lines of the last `maxLines` bytes of the block, newest byte first, each line ended
// by a line feed.
QString uartTableText(protocol::ByteView block, std::size_t maxLines);

} // namespace tarn::config
