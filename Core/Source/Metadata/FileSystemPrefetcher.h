#pragma once

#include "MetaStore/Common/CachePrefetcher.h"

#include <cstdint>
#include <memory>
#include <vector>

class NodeKvHelper;

// Watches the directory reads that the metadata cache serves and, when a directory's entries are
// read, has the cache fetch the listings of that directory's sibling directories, which are
// likely read next. It looks only at what the cache holds (no fetch to find the siblings), asks
// for at most maxSiblings listings per read and skips the listings already cached; a record of
// the parent's listing that is no forward record is skipped with a warning. Runs on the
// metadata store's fiber; keeps no state between calls.
class FileSystemPrefetcher : public CachePrefetcher
{
public:
    // maxSiblings 0 turns the prefetch off.
    FileSystemPrefetcher(std::shared_ptr<const NodeKvHelper> nodeHelpers,
                         std::uint32_t maxSiblings);

    // Does nothing unless the query reads a directory's entries, below a directory other than
    // the root, whose backward record the cache holds. Does nothing without a context.
    void OnQuery(const KeyRangeQuery& query) override;
    // The fetched data needs nothing more.
    void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                             const std::vector<TupleKeyRangeData>& data) override;

private:
    std::shared_ptr<const NodeKvHelper> nodeHelpers;
    std::uint32_t maxSiblings;
};

// Appends one FileSystemPrefetcher.
void CreateFileSystemPrefetchers(std::vector<std::unique_ptr<CachePrefetcher>>& prefetchers,
                                 const std::shared_ptr<const NodeKvHelper>& nodeHelpers,
                                 const std::uint32_t& maxSiblings);
