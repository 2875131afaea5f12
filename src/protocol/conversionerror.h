#pragma once

#include "result.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarn::protocol {

// A text that should have been a number and is not. The windows show message() in the
// application's error box; the core returns it as a value (Converted<T>) and throws it only
// where a caller asks for the value regardless (Converted<T>::value()).
class ConversionError : public std::runtime_error {
public:
    explicit ConversionError(std::string text)
        : std::runtime_error(messageFor(text))
        , m_text(std::move(text))
    {
    }

    const std::string &text() const { return m_text; }
    std::string message() const { return what(); }

    static std::string messageFor(std::string_view text)
    {
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about "'" + std::string
        // in optimised builds.
        std::string message(1, '\'');
        message.append(text).append("' is not a valid integer value");
        return message;
    }

private:
    std::string m_text;
};

// The result of a conversion: a value, or the error naming the offending text; value() throws
// the error.
template <typename T>
using Converted = Result<T, ConversionError>;

} // namespace tarn::protocol
