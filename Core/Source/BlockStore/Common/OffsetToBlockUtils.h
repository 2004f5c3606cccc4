#pragma once

#include <cstdint>

namespace BlockStore::OffsetToBlockUtils {

// The number of blocks of `blockSize` bytes that cover `fileSize` bytes: the size divided by the
// block size, rounded up; 0 for an empty file. Throws FileTooBigException "File size limit
// exceeded." when that count does not fit in 32 bits, and InvalidArgumentException for a block
// size of 0.
std::uint32_t FileSizeToSizeInBlocks(std::uint64_t fileSize, std::uint64_t blockSize);

} // namespace BlockStore::OffsetToBlockUtils
