/*
 * Raises and serializes the stale-metadata error: the log and the exception share one fixed
 * message, while the record's details travel with the throw.
 */
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

namespace {
constexpr char StaleMetadataMessage[] =
    "Looks like you have not logged in to the Filespace for a while. To restore Filespace access "
    "we would need to reset your local file index, data cache and all pinned data.";
}

FilespaceStartupStaleMetadata::FilespaceStartupStaleMetadata(const std::string& details)
    : FilespaceStartupError(details, true)
{}

void FilespaceStartupStaleMetadata::RaiseException() const
{
    // Logged before the throw, as nothing after it runs; the details are left out of this line.
    GetDefaultLogger().Log(LogLevel::Error, StaleMetadataMessage);
    THROW_EXCEPTION(StaleMetadataException(StaleMetadataMessage), GetDetails());
}

std::string FilespaceStartupStaleMetadata::ToJson() const
{
    return MakeJson(Kind);
}
