#include "FileStore/FileStore/FileStoreRecords.h"

#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "Common/ThrownMessage.h"
#include "FileStore/FileStore/RequestOptions.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FileStoreRecords, RequestOptionsReadOnlyThePinBitOfTheFlagWord)
{
    using FileStore::RequestOption;
    using FileStore::RequestOptions;
    EXPECT_EQ(RequestOptions().flags, 0);
    EXPECT_FALSE(RequestOptions().Has(RequestOption::Pin));
    EXPECT_EQ(RequestOptions(RequestOption::Pin).flags, 2);
    EXPECT_TRUE(RequestOptions(RequestOption::Pin).Has(RequestOption::Pin));
    EXPECT_TRUE(RequestOptions(std::int32_t{0x0b}).Has(RequestOption::Pin));
    EXPECT_FALSE(RequestOptions(std::int32_t{0x09}).Has(RequestOption::Pin));
}

// The last data block index is the largest block count's last index; one block more is a file
// too big, caught under the file store's name of the error.
TEST(FileStoreRecords, BlockCountPastTheLastDataBlockIsFileTooBig)
{
    constexpr std::uint64_t blockSize = 262144;
    const std::uint64_t lastBlockEnd =
        (std::uint64_t{FileStore::LastDataBlockIndex} + 1) * blockSize;
    EXPECT_EQ(BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(lastBlockEnd, blockSize),
              FileStore::LastDataBlockIndex + 1);
    EXPECT_EQ(ThrownMessage<FileStore::FileTooBigException>([&] {
                  BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(
                      (std::uint64_t{1} << 32) * blockSize, blockSize);
              }),
              "File size limit exceeded.");
}
