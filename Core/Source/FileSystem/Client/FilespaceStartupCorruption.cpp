#include "FileSystem/Client/FilespaceStartupCorruption.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

namespace {
constexpr char CorruptionMessage[] =
    "Detected an inconsistent local file index caused by a system failure or a forceful shutdown. "
    "To restore Filespace access, the local file index, data cache and pinned data will be reset.";
}

FilespaceStartupCorruption::FilespaceStartupCorruption(const std::string& details)
    : FilespaceStartupError(details, true)
{}

void FilespaceStartupCorruption::RaiseException() const
{
    GetDefaultLogger().Log(LogLevel::Error, CorruptionMessage);
    THROW_EXCEPTION(MetadataCorruptedException(CorruptionMessage), GetDetails());
}

std::string FilespaceStartupCorruption::ToJson() const
{
    return MakeJson(Kind);
}

FilespaceStartupUnexpectedError::FilespaceStartupUnexpectedError(const std::string& details)
    : FilespaceStartupCorruption(details)
{}

std::string FilespaceStartupUnexpectedError::ToJson() const
{
    return MakeJson(Kind);
}
