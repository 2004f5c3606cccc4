#pragma once

#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace BlockStore {

// Where the prefetcher manager learns an object's directory and the directory's files; served by
// the prefetching stage from the file-system actor. Both calls suspend the caller's fiber until
// the answer comes and throw what the lookup throws.
class DirectoryProvider
{
public:
    virtual ~DirectoryProvider() = default;

    // The object's parent directory; nil when it has none or it is unknown.
    virtual ExtendedObjectId AwaitGetParentDirectory(const ExtendedObjectId& objectId) = 0;
    // At most `maxCount` file ids of the directory, in listing order.
    virtual std::shared_ptr<std::vector<FileId>>
    AwaitReadDirFiles(const ExtendedObjectId& directoryId, std::uint32_t maxCount) = 0;
};

} // namespace BlockStore
