#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

// The result of a conversion: a value, or the error naming the offending text.
template <typename T>
class Converted {
public:
    Converted(T value) // NOLINT(google-explicit-constructor): a value converts implicitly
        : m_state(std::move(value))
    {
    }
    Converted(ConversionError error) // NOLINT(google-explicit-constructor)
        : m_state(std::move(error))
    {
    }

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    // Throws the ConversionError when the conversion failed.
    const T &value() const
    {
        if (const auto *error = std::get_if<ConversionError>(&m_state))
            throw *error;
        return std::get<T>(m_state);
    }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }

    // Only valid when !ok().
    const ConversionError &error() const { return std::get<ConversionError>(m_state); }

private:
    std::variant<T, ConversionError> m_state;
};

} // namespace tarn::protocol
