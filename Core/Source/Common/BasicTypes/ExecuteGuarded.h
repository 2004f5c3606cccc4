#pragma once

// Guards for the boundaries of the system: run a callable and decide what happens to an
// exception that leaves it. Every guard first logs an InternalErrorException at error level on
// the default logger; then
// - ExecuteGuarded hands the exception (or its text) to a handler and returns the handler's result,
// - ExecuteSafe logs it at debug level and returns a value-initialised result,
// - ExecuteGuardedAndRethrow hands on or logs its text and rethrows the same exception,
// - ExecuteWithAwaitingCleanup runs a clean-up that may suspend, then rethrows.
// Handlers and clean-ups never run inside a catch block. The guards hold no locks.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace ExecuteGuardedInternal {

// Prefix of the texts that the guards log or hand on.
inline constexpr const char* reportPrefix = "*** ";

// Logs the InternalErrorException being handled at error level, one record per report line.
void LogInternalError(const InternalErrorException& error);

// Logs the detailed text of the exception at the given level on the default logger.
void LogDetailed(const std::exception_ptr& error, LogLevel level);

} // namespace ExecuteGuardedInternal

// Returns f's result, or, when an exception leaves f, the handler's result for that exception.
// An exception thrown by the handler propagates.
template <typename F, typename Handler>
requires std::invocable<Handler&, std::exception_ptr> std::invoke_result_t<F&>
ExecuteGuarded(F&& f, Handler&& handler)
{
    std::exception_ptr error;
    try
    {
        return std::invoke(f);
    }
    catch (const InternalErrorException& internalError)
    {
        ExecuteGuardedInternal::LogInternalError(internalError);
        error = std::current_exception();
    }
    catch (...)
    {
        error = std::current_exception();
    }
    return std::invoke(handler, std::move(error));
}

// Returns f's result, or, when an exception leaves f, the handler's result for "*** " followed by
// the exception's text at the given level.
template <typename F, typename R = std::invoke_result_t<F&>>
R ExecuteGuarded(F&& f, const std::type_identity_t<std::function<R(const std::string&)>>& handler,
                 ExceptionDetails::Level level)
{
    return ExecuteGuarded(std::forward<F>(f), [&](std::exception_ptr error) -> R {
        return handler(ExceptionToString(error, ExecuteGuardedInternal::reportPrefix, level));
    });
}

// Returns f's result, or, when an exception leaves f, logs its detailed text at debug level and
// returns a value-initialised result (nothing, false, zero, an empty string). For work whose
// failure does not matter.
template <typename F>
std::invoke_result_t<F&> ExecuteSafe(F&& f)
{
    using R = std::invoke_result_t<F&>;
    return ExecuteGuarded(std::forward<F>(f), [](std::exception_ptr error) -> R {
        ExecuteGuardedInternal::LogDetailed(error, LogLevel::Debug);
        return R();
    });
}

// Returns f's result, or, when an exception leaves f, calls the handler with its detailed text
// ("*** " and the report) and rethrows the very same exception.
template <typename F, typename Handler>
requires std::invocable<Handler&, const std::string&> std::invoke_result_t<F&>
ExecuteGuardedAndRethrow(F&& f, Handler&& handler)
{
    using R = std::invoke_result_t<F&>;
    return ExecuteGuarded(std::forward<F>(f), [&](std::exception_ptr error) -> R {
        std::invoke(handler, ExceptionToString(error, ExecuteGuardedInternal::reportPrefix,
                                               ExceptionDetails::Detailed));
        std::rethrow_exception(error);
    });
}

// Returns f's result, or, when an exception leaves f, logs its detailed text on the default
// logger (at error level when logAsError is set, else at debug level) and rethrows the very same
// exception.
template <typename F>
std::invoke_result_t<F&> ExecuteGuardedAndRethrow(F&& f, bool logAsError)
{
    using R = std::invoke_result_t<F&>;
    return ExecuteGuarded(std::forward<F>(f), [logAsError](std::exception_ptr error) -> R {
        ExecuteGuardedInternal::LogDetailed(error, logAsError ? LogLevel::Error : LogLevel::Debug);
        std::rethrow_exception(error);
    });
}

// Runs the body, then the clean-up, whether the body returned or threw; returns the body's result
// or rethrows its exception after the clean-up. The clean-up may suspend the calling fiber, so it
// runs neither inside a catch block nor from a destructor during unwinding. An exception of the
// clean-up propagates and replaces the body's.
template <typename Body, typename Cleanup>
std::invoke_result_t<Body&> ExecuteWithAwaitingCleanup(Body&& body, Cleanup&& cleanup)
{
    using R = std::invoke_result_t<Body&>;
    auto pendingCleanup =
        std::make_unique<ScopedAction>(std::function<void()>(std::forward<Cleanup>(cleanup)));
    // Runs the clean-up outside any destructor, so that its exception can propagate.
    const auto runCleanup = [&pendingCleanup] { *pendingCleanup = ScopedAction(); };
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>)
    {
        try
        {
            std::invoke(body);
        }
        catch (...)
        {
            error = std::current_exception();
        }
        runCleanup();
        if (error)
        {
            std::rethrow_exception(error);
        }
    }
    else
    {
        using Stored = std::conditional_t<std::is_reference_v<R>,
                                          std::reference_wrapper<std::remove_reference_t<R>>, R>;
        std::optional<Stored> result;
        try
        {
            result.emplace(std::invoke(body));
        }
        catch (...)
        {
            error = std::current_exception();
        }
        runCleanup();
        if (error)
        {
            std::rethrow_exception(error);
        }
        if constexpr (std::is_reference_v<R>)
        {
            return result->get();
        }
        else
        {
            return std::move(*result);
        }
    }
}
