#include "texttobytes.h"

#include "protocol/texts.h"

namespace tarn::config {

SendTextError SendTextError::conversion(const protocol::ConversionError &error)
{
    return {Kind::Conversion, QString::fromStdString(error.text()), QString::fromStdString(error.message())};
}

protocol::ConversionError SendTextError::conversionError() const
{
    return protocol::ConversionError(subject.toStdString());
}

protocol::Converted<std::uint8_t> hexTokenValue(QStringView token)
{
    const QStringView lastTwo = token.size() > 2 ? token.right(2) : token;
    // Checked here, before the digits are read as 8-bit text: a character outside ASCII would
    // otherwise reach the digit check as one of its encoded bytes and be named garbled.
    for (const QChar c : lastTwo) {
        if (c.unicode() > 0x7F)
            return protocol::ConversionError(QString(c).toStdString());
    }
    return protocol::ParseHexByte(lastTwo.toLatin1().toStdString());
}

protocol::Converted<std::uint8_t> decimalTokenValue(QStringView token)
{
    const auto value = protocol::ParseInt(token.toString().toStdString());
    if (!value)
        return value.error();
    return static_cast<std::uint8_t>(*value & 0xFF);
}

} // namespace tarn::config
