#pragma once

#include "MetaStore/Common/FetchRequest.h"
#include "Metadata/FileSystemPrefetcherConfig.h"

#include <memory>
#include <vector>

class NodeKvHelper;

// The requests that let the metadata cache fetch file-system ranges with one hub procedure
// instead of range reads: directory listings several levels deep for missing forward-entry
// ranges, an entry's parent chain for a missing backward or node-record range. A builder that
// does not apply answers a request of kind Nothing, and the cache reads the ranges itself.
// Builders are pure functions of their arguments; each holds its own reference to the helpers.
class FileSystemRequestBuilders
{
public:
    // The directory builder, then the parent builder.
    static std::vector<RequestBuilder>
    GetRequestBuilders(const std::shared_ptr<const NodeKvHelper>& helpers,
                       const FileSystemRequestLimits& limits);

    // Every range a forward-entry range: "GetDirRecursive" for one directory, "GetDirsRecursive"
    // for several (the ids in range order, repeats kept), with (snapshot, directory or ids,
    // maxNodes, maxDirs).
    static RequestBuilder GetDirsRequestBuilder(const std::shared_ptr<const NodeKvHelper>& helpers,
                                                const FileSystemRequestLimits& limits);

    // One backward-entry or node-record range of one node: "GetParentDir" with (snapshot, node,
    // 1 from filespace version 6 on, else 0). A range over two nodes is logged as an error.
    // Reads the process's filespace version when it applies.
    static RequestBuilder
    GetParentRequestBuilder(const std::shared_ptr<const NodeKvHelper>& helpers);
};
