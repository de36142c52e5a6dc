#pragma once
// The guard where Qt dispatches: a slot, a timer or an event override runs its handler
// through Guard, which turns any error into the host's standard error display. No C++
// exception ever leaves into Qt. Handlers themselves do not catch, so a handler stops
// at its first error.
#include "host/HostExport.h"
#include <QObject>
#include <QString>
#include <exception>
#include <utility>

namespace host {

// The message of an error: rtl::Exception's text, what() of other exceptions.
ZHOST_EXPORT QString ExceptionMessage(std::exception_ptr error);
// Shows the error through the dialog service's error display.
ZHOST_EXPORT void ShowException(std::exception_ptr error);

template <typename F> void Guard(F&& handler) noexcept
{
    try {
        std::forward<F>(handler)();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

namespace detail {
template <typename F, typename R, typename C, typename... Args> auto guardedFunctor(F f, R (C::*)(Args...) const)
{
    return [f = std::move(f)](Args... args) { Guard([&] { f(std::forward<Args>(args)...); }); };
}
template <typename F, typename R, typename C, typename... Args> auto guardedFunctor(F f, R (C::*)(Args...))
{
    return [f = std::move(f)](Args... args) mutable { Guard([&] { f(std::forward<Args>(args)...); }); };
}
} // namespace detail

// A callable with the handler's own parameters that runs it under the guard.
template <typename F> auto Guarded(F handler)
{
    return detail::guardedFunctor(std::move(handler), &F::operator());
}

// connect() with the handler run under the guard; the handler takes the signal's
// arguments or a leading part of them.
template <typename Sender, typename Signal, typename F>
QMetaObject::Connection GuardedConnect(const Sender* sender, Signal signal, const QObject* context, F handler)
{
    return QObject::connect(sender, signal, context, Guarded(std::move(handler)));
}

} // namespace host
