/*
 * Maps a block index to its place in the reader's output and to the size recorded for it there,
 * both counted from outputBlocks.first.
 */
#include "BlockStore/Cache/Interfaces/GetRequest.h"

#include "BlockStore/Common/BlockBuffer.h"

#include <ostream>

namespace BlockStore {

std::uint32_t GetRequest::OutputSize(std::uint32_t index) const
{
    // The list stays empty until the first SetOutputSize, so its own length is the bound here.
    if (index < outputBlocks.first || index - outputBlocks.first >= outputSizes.size())
    {
        return NotInOutput;
    }
    return outputSizes[index - outputBlocks.first];
}

void GetRequest::SetOutputSize(std::uint32_t index, std::uint32_t size)
{
    outputSizes.resize(outputBlocks.Size(), NotInOutput);
    outputSizes.at(index - outputBlocks.first) = size;
}

char* GetRequest::OutputPlace(std::int32_t index) const
{
    if (output == nullptr || index < 0 || !outputBlocks.Contains(static_cast<std::uint32_t>(index)))
    {
        return nullptr;
    }
    // With outputBlocks (10, 14), block 12 starts two block data sizes into output.
    return output +
           static_cast<std::size_t>(static_cast<std::uint32_t>(index) - outputBlocks.first) *
               BlockBuffer::GetBlockDataSize();
}

std::ostream& operator<<(std::ostream& stream, const GetRequest& request)
{
    return stream << "GetRequest(id=" << request.id << ", blocks=" << request.blocks
                  << ", flags=" << request.flags << ')';
}

} // namespace BlockStore
