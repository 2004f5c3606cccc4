/*
 * Builds the blocks that carry a file-metadata change and checks the shape of put and truncate
 * requests. The operation travels in the aux area while the data stays empty, which is why the
 * checks let a block of index -2 have size 0. The overloads for puts and truncates all end in the
 * CheckBlocks that takes the vector and differ in whether an empty data block passes.
 */
#include "BlockStore/Common/MetadataOperationUtils.h"

#include "BlockStore/Common/AuxDataHelper.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Metadata/FileMetadataOperation.h"

namespace BlockStore::MetadataOperationUtils {

AuxData MakeMetadataAuxData(const FileMetadataOperation& operation)
{
    return AuxData{{MetadataKey, operation.Serialize()}};
}

Block MakeMetadataBlock(const FileMetadataOperation& operation)
{
    const MutableBuffer encoded = AuxDataHelper::Serialize(MakeMetadataAuxData(operation), 0);
    return Block(Block::MetadataIndex, BlockBuffer(MemRange(), encoded.GetMemRange()));
}

void CheckBlocks(const BlockVector& blocks, bool allowEmptyBlocks)
{
    if (blocks.empty())
    {
        THROW_EXCEPTION(AssertionFailedException("Empty blocks"));
    }
    // A metadata block always travels alone, so it is always the last one.
    const Block& last = blocks.back();
    // Indexes {5, -2} fail here, while {-2} alone passes.
    if (last.index == Block::MetadataIndex && blocks.size() > 1)
    {
        THROW_EXCEPTION(
            AssertionFailedException("The metadata block should be alone in a put request"));
    }
    if (last.buffer.GetSize() == 0 && last.index != Block::MetadataIndex && !allowEmptyBlocks)
    {
        THROW_EXCEPTION(AssertionFailedException("Only the metadata block can be empty"));
    }
}

void CheckBlocks(const PutRequest& request, bool allowEmptyBlocks)
{
    CheckBlocks(request.blocks, allowEmptyBlocks);
}

void CheckPutRequest(const PutRequest& request)
{
    CheckBlocks(request, false);
}

void CheckTruncateRequest(const TruncateRequest& request)
{
    CheckBlocks(request, true);
}

bool IsMetadataOnlyRequest(const PutRequest& request)
{
    // The emptiness test comes first because back() on an empty vector is undefined.
    return !request.blocks.empty() && request.blocks.back().index == Block::MetadataIndex;
}

bool EndsWithMetadataBlock(const PutRequest& request)
{
    return IsMetadataOnlyRequest(request);
}

} // namespace BlockStore::MetadataOperationUtils
