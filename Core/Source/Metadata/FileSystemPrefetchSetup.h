#pragma once

#include "Metadata/FileSystemPrefetcherConfig.h"

#include <memory>

class MetaStoreCacheControl;
class NodeKvHelper;

// Hands the file system's request builders (directory builder first) and then its prefetcher to
// the metadata cache, which owns them from then on; the file-system actor calls it once when the
// live file system sets up. Throws InvalidConfigException "Invalid configuration." for an invalid
// configuration, before anything is registered.
void RegisterFileSystemPrefetch(MetaStoreCacheControl& cache,
                                const std::shared_ptr<const NodeKvHelper>& nodeHelpers,
                                const FileSystemPrefetcherConfig& config);
