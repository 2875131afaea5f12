/*
 * Makes received UART bytes readable in two forms: running text, and a table with one line per
 * byte. Both take the visible form of a byte from uartVisibleCharacter(), but the running text
 * turns line ends and tabs into real ones first. The table lines are made once for all 256 values
 * and then only looked up.
 */
#include "uartdisplay.h"

#include "protocol/texts.h"

#include <algorithm>
#include <array>

namespace tarn::config {

namespace {

constexpr std::uint8_t CarriageReturn = 0x0D;
constexpr std::uint8_t LineFeed = 0x0A;
constexpr std::uint8_t Tab = 0x09;
constexpr std::uint8_t Delete = 0x7F;
constexpr char16_t ControlPictures = 0x2400;
constexpr char16_t DeletePicture = 0x2421;
// The longest table line: "11111111\t255\t0xFF\t<9F>" and its line feed.
constexpr qsizetype LongestTableLine = 24;

const std::array<QString, 256> &tableLines()
{
    // Built on the first call and kept until the program ends, which lets uartTableLine() hand out
    // references.
    static const std::array<QString, 256> lines = [] {
        std::array<QString, 256> made;
        for (std::size_t value = 0; value < made.size(); ++value) {
            const auto byte = static_cast<std::uint8_t>(value);
            made[value] = QString::fromStdString(protocol::ByteToBinaryText(byte)) + u'\t' + QString::number(byte)
                + QStringLiteral("\t0x") + QString::fromStdString(protocol::HexByteText(byte)) + u'\t'
                + uartVisibleCharacter(byte);
        }
        return made;
    }();
    return lines;
}

} // namespace

QString uartVisibleCharacter(std::uint8_t byte)
{
    // Control codes map in order onto the Unicode control pictures: 0x0D gives 0x2400 + 0x0D =
    // 0x240D.
    if (byte < 0x20)
        return QString(QChar(static_cast<char16_t>(ControlPictures + byte)));
    if (byte == Delete)
        return QString(QChar(DeletePicture));
    // These codes are control characters in Latin-1 with no picture of their own, so they appear
    // as hex, 0x9F as "<9F>".
    if (byte >= 0x80 && byte < 0xA0)
        return QStringLiteral("<%1>").arg(QString::fromStdString(protocol::HexByteText(byte)));
    // The remaining codes equal their Unicode code points, so 0xE9 becomes U+00E9 without a table.
    return QString(QChar(static_cast<char16_t>(byte)));
}

QString uartReceivedText(protocol::ByteView block)
{
    QString text;
    text.reserve(static_cast<qsizetype>(block.size()));
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::uint8_t byte = block[i];
        // The line feed that follows makes the line end, so CR LF gives one and not two. The
        // length test keeps the look ahead inside the block; a CR in last place is a line end
        // itself.
        if (byte == CarriageReturn && i + 1 < block.size() && block[i + 1] == LineFeed)
            continue;
        if (byte == LineFeed || byte == CarriageReturn)
            text += u'\n';
        else if (byte == Tab)
            text += u'\t';
        else
            text += uartVisibleCharacter(byte);
    }
    return text;
}

const QString &uartTableLine(std::uint8_t byte)
{
    return tableLines()[byte];
}

QString uartTableText(protocol::ByteView block, std::size_t maxLines)
{
    const std::size_t count = std::min(block.size(), maxLines);
    QString text;
    text.reserve(static_cast<qsizetype>(count) * LongestTableLine);
    // Runs from the last byte backwards, so the newest comes first and the limit drops the oldest:
    // 01 02 03 with two lines gives 03, then 02.
    for (auto byte = block.rbegin(); byte != block.rbegin() + static_cast<std::ptrdiff_t>(count); ++byte) {
        text += uartTableLine(*byte);
        text += u'\n';
    }
    return text;
}

} // namespace tarn::config
