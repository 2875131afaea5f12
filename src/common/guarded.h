#pragma once

#include "errorreporter.h"

#include <QObject>

#include <functional>
#include <utility>

// Qt is not exception-safe: an exception must never unwind through its event delivery. Every
// window slot therefore runs guarded, and what escapes it goes to the general error handler.
namespace tarn::common {

namespace detail {

// A null reporter means the installed one, looked up at each call.
template <typename Action>
void runGuarded(const ErrorReporter *reporter, Action &&action) noexcept
{
    try {
        std::invoke(std::forward<Action>(action));
    } catch (...) {
        reportCurrentException(reporter);
    }
}

template <typename... Args>
struct ArgumentList {
};

template <typename Slot>
struct SlotArguments;
template <typename Class, typename Result, typename... Args>
struct SlotArguments<Result (Class::*)(Args...)> {
    using Type = ArgumentList<Args...>;
};
template <typename Class, typename Result, typename... Args>
struct SlotArguments<Result (Class::*)(Args...) const> {
    using Type = ArgumentList<Args...>;
};
template <typename Class, typename Result, typename... Args>
struct SlotArguments<Result (Class::*)(Args...) noexcept> {
    using Type = ArgumentList<Args...>;
};

template <typename Receiver, typename Slot, typename Arguments = typename SlotArguments<Slot>::Type>
struct GuardedSlot;

template <typename Receiver, typename Slot, typename... Args>
struct GuardedSlot<Receiver, Slot, ArgumentList<Args...>> {
    Receiver *receiver;
    Slot slot;
    const ErrorReporter *reporter;

    // Exactly the slot's parameters, so that Qt passes the signal's leading arguments and a
    // slot may take fewer than its signal carries.
    void operator()(Args... args) const
    {
        runGuarded(reporter, [&] { std::invoke(slot, receiver, std::forward<Args>(args)...); });
    }
};

} // namespace detail

// Runs `action`; a failure that escapes it is shown by `reporter` and goes no further.
template <typename Action>
void guarded(const ErrorReporter &reporter, Action &&action) noexcept
{
    detail::runGuarded(&reporter, std::forward<Action>(action));
}

// The same with the installed reporter (ErrorReporter::install).
template <typename Action>
void guarded(Action &&action) noexcept
{
    detail::runGuarded(nullptr, std::forward<Action>(action));
}

// connect(sender, signal, receiver, slot) with the slot's body guarded, reported by the
// installed reporter:
//     common::connectGuarded(m_ui->BOpen, &QPushButton::clicked, this, &TIPForm::BOpenClick);
// The receiver is the connection's context: the connection ends with it.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectGuarded(const Sender *sender, Signal signal, Receiver *receiver, Slot slot,
                                       Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(sender, signal, receiver, detail::GuardedSlot<Receiver, Slot>{receiver, slot, nullptr},
                            type);
}

// The same, reported by `reporter`, which must outlive the connection.
template <typename Sender, typename Signal, typename Receiver, typename Slot>
QMetaObject::Connection connectGuarded(const ErrorReporter &reporter, const Sender *sender, Signal signal,
                                       Receiver *receiver, Slot slot, Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(sender, signal, receiver, detail::GuardedSlot<Receiver, Slot>{receiver, slot, &reporter},
                            type);
}

} // namespace tarn::common
