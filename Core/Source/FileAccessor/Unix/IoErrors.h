#pragma once

// Turns a failed system call into the exception that file accessors throw.

#include <exception>
#include <source_location>
#include <string>

// The error for `message` and the errno value `error`: the text is the message alone when
// `error` is 0, otherwise the message, ": ", the system's text for the error and ".". ENOSPC gives
// a NotEnoughDiskSpaceException, every other value an IoException, wrapped with `site` (the
// caller's function, file and line).
std::exception_ptr HandleIoError(const std::string& message, int error,
                                 std::source_location site = std::source_location::current());

// Throws what HandleIoError returns.
[[noreturn]] void RaiseIoError(const std::string& message, int error,
                               std::source_location site = std::source_location::current());
