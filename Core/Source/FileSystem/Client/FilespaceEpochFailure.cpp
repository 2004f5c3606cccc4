#include "FileSystem/Client/FilespaceEpochFailure.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/Log/Logger.h"

namespace {
constexpr char EpochFailureMessage[] =
    "Detected an inconsistent local file index caused by an out of date local filesystem (epoch "
    "error). To restore Filespace access, the local file index, data cache and pinned data will "
    "be reset.";
// The epoch error code the daemon reports for an out-of-date local file system.
constexpr std::uint64_t EpochErrorCode = 2;
} // namespace

// The identity files belong to the epoch that failed, so the new state must not inherit them.
FilespaceEpochFailure::FilespaceEpochFailure(const std::string& details)
    : FilespaceStartupError(details, false)
{}

void FilespaceEpochFailure::RaiseException() const
{
    GetDefaultLogger().Log(LogLevel::Error, EpochFailureMessage);
    THROW_EXCEPTION(ReportEpochException(EpochErrorCode, EpochFailureMessage));
}

std::string FilespaceEpochFailure::ToJson() const
{
    return MakeJson(Kind);
}
