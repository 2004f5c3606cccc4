/*
 * Connects the file system to the metadata cache by building its request builders and prefetchers
 * from one configuration and the same shared node helpers, then moving each into the cache.
 */
#include "Metadata/FileSystemPrefetchSetup.h"

#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "Metadata/FileSystemPrefetcher.h"
#include "Metadata/FileSystemRequestBuilders.h"

#include <utility>
#include <vector>

void RegisterFileSystemPrefetch(MetaStoreCacheControl& cache,
                                const std::shared_ptr<const NodeKvHelper>& nodeHelpers,
                                const FileSystemPrefetcherConfig& config)
{
    config.Validate();
    for (RequestBuilder& builder : FileSystemRequestBuilders::GetRequestBuilders(
             nodeHelpers, FileSystemRequestLimits{config.maxDirs, config.maxNodes}))
    {
        cache.RegisterRequestBuilder(std::move(builder));
    }
    std::vector<std::unique_ptr<CachePrefetcher>> prefetchers;
    // With maxSiblings at zero the prefetcher is still registered, but its OnQuery returns at
    // once.
    CreateFileSystemPrefetchers(prefetchers, nodeHelpers, config.maxSiblings);
    for (std::unique_ptr<CachePrefetcher>& prefetcher : prefetchers)
    {
        cache.RegisterCachePrefetcher(std::move(prefetcher));
    }
}
