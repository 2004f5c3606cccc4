#include "Metadata/FileSystemPrefetcherConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"

#include <Poco/Util/AbstractConfiguration.h>

void FileSystemPrefetcherConfig::Validate() const
{
    if (maxDirs == 0 || maxNodes == 0 || maxSiblings > maxDirs)
    {
        THROW_EXCEPTION(InvalidConfigException("Invalid configuration."));
    }
}

FileSystemPrefetcherConfig
ReadFileSystemPrefetcherConfig(const Poco::Util::AbstractConfiguration& configuration)
{
    const FileSystemPrefetcherConfig defaults;
    FileSystemPrefetcherConfig config;
    config.maxDirs = configuration.getUInt("prefetcher.request.maxDirs", defaults.maxDirs);
    config.maxNodes = configuration.getUInt("prefetcher.request.maxNodes", defaults.maxNodes);
    config.maxSiblings =
        configuration.getUInt("prefetcher.limits.maxSiblings", defaults.maxSiblings);
    return config;
}
