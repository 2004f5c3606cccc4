/*
 * Converts a file size in bytes to a count of blocks, refusing counts beyond 32 bits.
 */
#include "BlockStore/Common/OffsetToBlockUtils.h"

#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <limits>

namespace BlockStore::OffsetToBlockUtils {

std::uint32_t FileSizeToSizeInBlocks(std::uint64_t fileSize, std::uint64_t blockSize)
{
    if (blockSize == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Block size must not be 0"), fileSize);
    }
    if (fileSize == 0)
    {
        return 0;
    }
    // Counted from size - 1 so that a size of 2^64 - 1 cannot overflow the rounding up.
    const std::uint64_t lastIndex = (fileSize - 1) / blockSize;
    // With 4096-byte blocks, 4097 bytes give last index 1 and so 2 blocks. The highest index let
    // through is 2^32 - 2, so adding 1 below cannot wrap.
    if (lastIndex >= std::numeric_limits<std::uint32_t>::max())
    {
        THROW_EXCEPTION(FileTooBigException(), fileSize, blockSize);
    }
    return static_cast<std::uint32_t>(lastIndex + 1);
}

} // namespace BlockStore::OffsetToBlockUtils
