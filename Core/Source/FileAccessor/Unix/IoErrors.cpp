/*
 * Builds one exception from a message and an errno value, for callers to keep as a pointer or have
 * thrown at once.
 */
#include "FileAccessor/Unix/IoErrors.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cerrno>
#include <cstring>

namespace {
template <typename E>
std::exception_ptr Wrap(const std::string& text, const std::source_location& site)
{
    return std::make_exception_ptr(ExceptionWrapper<E>(
        E(text), site.function_name(), site.file_name(), static_cast<int32_t>(site.line())));
}
} // namespace

std::exception_ptr HandleIoError(const std::string& message, int error, std::source_location site)
{
    if (error == 0)
    {
        return Wrap<IoException>(message, site);
    }
    // strerror_r keeps the text ours while other threads report their own failures.
    char systemText[256];
    // The returned pointer is used, not `systemText`: the GNU strerror_r may answer with a fixed
    // string and leave the buffer unfilled.
    const std::string text =
        message + ": " + strerror_r(error, systemText, sizeof systemText) + ".";
    if (error == ENOSPC)
    {
        return Wrap<NotEnoughDiskSpaceException>(text, site);
    }
    return Wrap<IoException>(text, site);
}

void RaiseIoError(const std::string& message, int error, std::source_location site)
{
    // `site` is handed on explicitly; the default argument would name this function instead of the
    // caller.
    std::rethrow_exception(HandleIoError(message, error, site));
}
