#pragma once

#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Cache/Interfaces/TruncateRequest.h"
#include "BlockStore/Common/AuxData.h"
#include "BlockStore/Common/Block.h"

struct FileMetadataOperation;

namespace BlockStore::MetadataOperationUtils {

// The aux entry that carries a block's file-metadata change.
inline constexpr const char* MetadataKey = "metadata";

// A metadata-only block: index -2, data size 0, aux area {"metadata": the serialised operation}
// written with raw size 0. Throws AssertionFailedException for an operation with the truncate flag.
Block MakeMetadataBlock(const FileMetadataOperation& operation);

// The one-entry map {"metadata": the serialised operation}.
AuxData MakeMetadataAuxData(const FileMetadataOperation& operation);

// The structural checks every put and truncate request passes, in this order, each throwing a
// wrapped AssertionFailedException: no blocks ("Empty blocks"); a last block of index -2 among
// two or more ("The metadata block should be alone in a put request"); an empty last block of
// another index when `allowEmptyBlocks` is false ("Only the metadata block can be empty"). Only
// the last block is looked at.
void CheckBlocks(const BlockVector& blocks, bool allowEmptyBlocks);
// CheckBlocks on the request's blocks.
void CheckBlocks(const PutRequest& request, bool allowEmptyBlocks);

// CheckBlocks with empty blocks not allowed.
void CheckPutRequest(const PutRequest& request);
// CheckBlocks with empty blocks allowed.
void CheckTruncateRequest(const TruncateRequest& request);

// Whether the request's last block has index -2 (after CheckPutRequest: the request holds only
// the metadata block). False for a request without blocks.
bool IsMetadataOnlyRequest(const PutRequest& request);
// The same test under the name the cache stage uses.
bool EndsWithMetadataBlock(const PutRequest& request);

} // namespace BlockStore::MetadataOperationUtils
