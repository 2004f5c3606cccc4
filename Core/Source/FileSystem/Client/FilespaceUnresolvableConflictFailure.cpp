/*
 * Turns a conflict record into an UnresolvableConflictException, or into JSON tagged with Kind;
 * the user-facing text is fixed and the details stay separate from it.
 */
#include "FileSystem/Client/FilespaceUnresolvableConflictFailure.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "MetaStore/Common/UnresolvableConflictException.h"

namespace {
constexpr char UnresolvableConflictMessage[] =
    "Detected an inconsistent local file index caused by an unresolvable conflict. To restore "
    "Filespace access, the local file index, data cache and pinned data will be reset.";
}

FilespaceUnresolvableConflictFailure::FilespaceUnresolvableConflictFailure(
    const std::string& details)
    : FilespaceStartupError(details, true)
{}

void FilespaceUnresolvableConflictFailure::RaiseException() const
{
    // Just the fixed text is logged here; GetDetails() goes to the throw, which has to come last.
    GetDefaultLogger().Log(LogLevel::Error, UnresolvableConflictMessage);
    THROW_EXCEPTION(UnresolvableConflictException(UnresolvableConflictMessage), GetDetails());
}

std::string FilespaceUnresolvableConflictFailure::ToJson() const
{
    return MakeJson(Kind);
}
