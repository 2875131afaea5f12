#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarn::protocol {

// How the core returns what may fail: a value, or the error that says why there is none. The
// error is a value the caller words or shows; it is thrown only where a caller asks for the
// value regardless and the error is an exception the general error handler catches (a
// conversion error).
template <typename T, typename Error>
class Result {
public:
    Result(T value) // NOLINT(google-explicit-constructor): a value converts implicitly
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error) // NOLINT(google-explicit-constructor)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok(); an exception as the error is thrown, any other error gives
    // std::bad_variant_access. From a Result about to go away the value is moved out.
    const T &value() const &
    {
        throwIfError();
        return std::get<0>(m_state);
    }
    T &&value() &&
    {
        throwIfError();
        return std::get<0>(std::move(m_state));
    }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }

    // Only when !ok().
    const Error &error() const & { return std::get<1>(m_state); }
    Error &&error() && { return std::get<1>(std::move(m_state)); }

private:
    void throwIfError() const
    {
        if constexpr (std::is_base_of_v<std::exception, Error>) {
            if (!ok())
                throw std::get<1>(m_state);
        }
    }

    std::variant<T, Error> m_state;
};

// A step that gives no value: done, or the error that says why not. Done is `return {};`.
template <typename Error>
class Result<void, Error> {
public:
    Result() = default;
    Result(Error error) // NOLINT(google-explicit-constructor)
        : m_error(std::move(error))
    {
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const Error &error() const & { return *m_error; }
    Error &&error() && { return *std::move(m_error); }

private:
    std::optional<Error> m_error;
};

} // namespace tarn::protocol
