/*
 * Reads the prefetch limits and checks them in two separate steps. Reading fails only on text that
 * is no number, while Validate judges the three values together, so a caller has to run it after
 * reading.
 */
#include "Metadata/FileSystemPrefetcherConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"

#include <Poco/Exception.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <string>

namespace {

// A value that is no unsigned 32-bit number fails the set-up as an invalid configuration would,
// naming the key and the value, instead of a bare syntax error.
std::uint32_t ReadPrefetcherLimit(const Poco::Util::AbstractConfiguration& configuration,
                                  const std::string& key, std::uint32_t fallback)
{
    try
    {
        return configuration.getUInt(key, fallback);
    }
    catch (const Poco::SyntaxException&)
    {
        THROW_EXCEPTION(InvalidConfigException("Invalid configuration."), key,
                        configuration.getRawString(key, ""));
    }
}

} // namespace

void FileSystemPrefetcherConfig::Validate() const
{
    // Equality passes: with maxDirs 100, maxSiblings 100 is accepted and 101 is refused. A
    // maxSiblings of 0 is accepted too.
    if (maxDirs == 0 || maxNodes == 0 || maxSiblings > maxDirs)
    {
        THROW_EXCEPTION(InvalidConfigException("Invalid configuration."));
    }
}

FileSystemPrefetcherConfig
ReadFileSystemPrefetcherConfig(const Poco::Util::AbstractConfiguration& configuration)
{
    // The fallbacks come from the struct's own member initialisers, so a default is changed there
    // and nowhere else.
    const FileSystemPrefetcherConfig defaults;
    FileSystemPrefetcherConfig config;
    config.maxDirs =
        ReadPrefetcherLimit(configuration, "prefetcher.request.maxDirs", defaults.maxDirs);
    config.maxNodes =
        ReadPrefetcherLimit(configuration, "prefetcher.request.maxNodes", defaults.maxNodes);
    config.maxSiblings =
        ReadPrefetcherLimit(configuration, "prefetcher.limits.maxSiblings", defaults.maxSiblings);
    return config;
}
