#include "FileAccessor/ParallelFileAccessorFixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The file's bytes as another reader of it sees them.
std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A small write is done before its call returns: its bytes are in the file and its future is
// ready before the actor awaits it, so the actor need not be woken by a pool thread. The future
// still completes through the actor's mailbox like any other. (Failures of such writes reach the
// future as well: the full-disk test writes at most 8 KiB.)
TEST_F(ParallelFileAccessorTest, SmallWritesAreDoneBeforeTheCallReturns)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    const std::vector<Case> cases = {
        {"one byte", {1}},
        {"a page", {4096}},
        {"a run of pages", {4096, 4096, 4096}},
        {"the largest done at once", {32 * 1024, 32 * 1024}},
    };
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    for (const Case& c : cases)
    {
        std::vector<std::string> data;
        std::vector<MemRange> ranges;
        std::string expected;
        for (std::size_t piece = 0; piece < c.pieces.size(); ++piece)
        {
            data.emplace_back(c.pieces[piece], static_cast<char>('a' + piece));
        }
        for (const std::string& piece : data)
        {
            ranges.emplace_back(piece.data(), piece.size());
            expected += piece;
        }
        RunScript([&](ResumableActor& self) {
            // Repeated: a pool thread can finish a write before the caller looks once, but not
            // every time.
            for (int round = 0; round < 20; ++round)
            {
                const std::uint64_t offset = 8192 * static_cast<std::uint64_t>(round);
                const FutureRef<std::uint64_t> written =
                    ranges.size() == 1 ? accessor->WriteAsync(offset, ranges.front())
                                       : accessor->WriteVectorAsync(offset, ranges);
                EXPECT_TRUE(written->IsReady()) << c.name << ", round " << round;
                EXPECT_EQ(FileBytes(path).substr(offset, expected.size()), expected)
                    << c.name << ", round " << round;
                EXPECT_EQ(self.Await(written), expected.size()) << c.name;
            }
        });
    }
}
