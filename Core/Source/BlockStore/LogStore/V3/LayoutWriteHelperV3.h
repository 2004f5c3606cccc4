#pragma once

#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/LogStore/Helpers/LayoutWriteHelper.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>

namespace BlockStore {

namespace Layout {
struct ManagerContext;
}

// The put path of filespace versions 3 and lower. It differs from LayoutWriteHelper only in how
// it copies the path (every descriptor on the walk, whether or not it covers the block, and no
// gaps between levels) and grows the tree (one level at a time above a copy of the old root,
// never referring to the old object's descriptors). Truncation, deletion and the commit are
// LayoutWriteHelper's.
class LayoutWriteHelperV3
{
public:
    // As LayoutWriteHelper::PrepareWrite, with this version's layout.
    static MemRange PrepareWrite(const boost::uuids::uuid& physId, PutRequest* request,
                                 BasicMutableBuffer* objectBuffer, Layout::ManagerContext* context);

    // As LayoutWriteHelper::CommitLayout.
    static void CommitLayout(const FileId& fileId, Layout::ManagerContext* context);

    static void PrepareLayout(LayoutWriteHelper::WriteContext* context);
    static std::int32_t CopyPath(const ObjectLayout::Pointer& root, std::uint32_t block,
                                 LayoutWriteHelper::WriteContext* context,
                                 ObjectStoreRetryStrategy retryStrategy);
    static std::int32_t GrowRoot(std::int32_t rootIndex, std::uint32_t block,
                                 LayoutWriteHelper::WriteContext* context);
};

} // namespace BlockStore
