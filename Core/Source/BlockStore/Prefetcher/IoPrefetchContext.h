#pragma once

#include "BlockStore/Common/ExtendedObjectId.h"
#include "Common/FileId/FileId.h"

#include <memory>
#include <vector>

namespace BlockStore {

// What the manager knows of the object of a client read.
struct IoPrefetchContext
{
    // The parent directory; nil when unknown.
    ExtendedObjectId directoryId;
    // The directory's files as the directory provider listed them; null when unknown.
    std::shared_ptr<std::vector<FileId>> files;
};

} // namespace BlockStore
