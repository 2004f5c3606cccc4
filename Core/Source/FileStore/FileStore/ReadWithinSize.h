#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileStore/FileStore/FileStoreBase.h"
#include "Metadata/FileNodeManagerBase.h"

#include <cstdint>

namespace FileStore {

// FileStoreBase::GetWithinSize for a store that serves both interfaces itself: its own metadata
// look-up, then its own Get, so that both see the file as one message leaves it.
inline MemRange ReadWithinSize(FileStoreBase& data, FileNodeManagerBase& nodes, const INodeId& id,
                               BasicMutableBuffer* out, std::uint64_t offset,
                               const SecureString& key, const RequestOptions& options,
                               std::uint64_t* size)
{
    if (size == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("No size to fill"));
    }
    FileMetadata metadata;
    *size = nodes.GetFileMetadata(id, &metadata) ? metadata.size : 0;
    if (*size < offset)
    {
        return MemRange(out != nullptr ? out->GetData() : nullptr, 0);
    }
    return data.Get(id, out, offset, key, options);
}

} // namespace FileStore
