#pragma once

#include "protocol/bytes.h"
#include "protocol/conversionerror.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>

// Texts the operator types to be sent as bytes (the UART page's data, the I2C bytes to write):
// the conversion of one token and why a text gave no bytes. Shared so that both pages, and
// tarnctl, name a wrong character alike.
namespace tarn::config {

// Why a typed text gave no bytes to send.
struct SendTextError {
    enum class Kind {
        Conversion,          // a token is not a number; `subject` is the text the error names
        OutsideCharacterSet, // `subject` is a character the module's 8-bit character set lacks
        TooManyBytes,        // the text makes more bytes than one send or transfer carries
        BadAddress,          // `subject` is not an I2C address
    };
    Kind kind = Kind::Conversion;
    QString subject;
    QString message; // what the operator is told

    static SendTextError conversion(const protocol::ConversionError &error);
    // The error the general error handler shows ("'G' is not a valid integer value"); only for
    // Kind::Conversion.
    protocol::ConversionError conversionError() const;
};

// A value, or why a typed text gave none.
template <typename T>
using Outcome = protocol::Result<T, SendTextError>;

// The value of a token's last two characters as hexadecimal digits, either case (one character
// is the low digit alone, an empty token 0). A wrong character is named alone, as typed, also
// when it lies outside ASCII.
protocol::Converted<std::uint8_t> hexTokenValue(QStringView token);

// The low 8 bits of a signed decimal number (256 gives 0x00, -1 gives 0xFF); an empty token or
// one that is not a number is named whole.
protocol::Converted<std::uint8_t> decimalTokenValue(QStringView token);

} // namespace tarn::config
