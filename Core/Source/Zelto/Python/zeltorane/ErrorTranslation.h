#pragma once

// Turns the native exceptions that leave a bound method into the Python exceptions a Python
// caller expects (PermissionError for wrong credentials, FileNotFoundError for a bad path, ...).
// An OSError and its subclasses carry the errno of their kind, and the paths of the call that
// failed as filename and filename2 when the call ran under WithCallPaths.

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

// Registers the translators with pybind11 and adds to the module the exception type of its own
// that they raise: LockRefusedError, for a call on paths (a FileSystem method, under
// WithCallPaths) that a lock another holder has refused, a BlockingIOError (errno EAGAIN) so
// that a program knows to try again, and still the RuntimeError that a refusal by a lock is
// everywhere else. Call once per module, after the module object exists and before the classes
// are defined; the rules for the more specific types win over those of their bases.
void RegisterExceptionTranslators(pybind11::module_& module);

// The message of the Python error raised for an exception of a type nothing else recognises.
inline constexpr const char* kUnrecognisedNativeExceptionText =
    "A native exception of an unrecognised type occurred.";

// The paths a call was given, as the caller wrote them: an OSError the call raises names them as
// its filename and filename2.
struct CallPaths
{
    std::string first;
    std::optional<std::string> second;
};

// A failure of a call that named paths: the failure itself and those paths. Not derived from
// std::exception, so that no rule for a base type claims it before its own translator.
struct FailureWithCallPaths
{
    std::exception_ptr failure;
    CallPaths paths;
};

// Whether the error is the binding library's own Python error (already set or naming its type).
bool IsPythonBindingError(const std::exception& error);

// Returns what `body` returns; an exception leaving it reaches the translators with `paths`.
// Errors that already name their Python type (pybind11's own) pass unchanged.
template <typename Body>
decltype(auto) WithCallPaths(CallPaths paths, Body&& body)
{
    try
    {
        return std::forward<Body>(body)();
    }
    catch (const FailureWithCallPaths&)
    {
        throw;
    }
    catch (const std::exception& error)
    {
        if (IsPythonBindingError(error))
        {
            throw;
        }
        throw FailureWithCallPaths{std::current_exception(), std::move(paths)};
    }
}
