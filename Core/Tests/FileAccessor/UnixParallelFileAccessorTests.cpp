#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/ThrownMessage.h"
#include "FileAccessor/AsyncFileAccessor.h"
#include "FileAccessor/ParallelFileAccessorFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

TEST_F(ParallelFileAccessorTest, RequestsCompleteOnTheCallingActor)
{
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    const std::thread::id actorThread = std::this_thread::get_id();
    std::string data = "parallel bytes";
    std::string out(data.size(), 'x');
    RunScript([&](ResumableActor& self) {
        EXPECT_EQ(self.Await(accessor->WriteAsync(100, MemRange(data.data(), data.size()))),
                  data.size());
        EXPECT_EQ(std::this_thread::get_id(), actorThread);
        EXPECT_EQ(CurrentActor(), &self);
        BasicMutableBuffer buffer(out.data(), out.size());
        EXPECT_EQ(self.Await(accessor->ReadAsync(100, &buffer)), data.size());
        EXPECT_EQ(std::this_thread::get_id(), actorThread);
        EXPECT_EQ(self.Await(accessor->ReadAsync(10000, &buffer)), 0u);
    });
    EXPECT_EQ(out, data);
    EXPECT_EQ(accessor->GetSize(), 100 + data.size());
}

TEST_F(ParallelFileAccessorTest, FailuresCompleteTheFutureAndTheAccessorGoesOn)
{
    std::string data(4096, 'x');
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), 10)));
        BasicMutableBuffer buffer(data.data(), 20);
        EXPECT_EQ(ThrownMessage<IoException>([&] { self.Await(accessor->ReadAsync(5, &buffer)); }),
                  "Short read");
        BasicMutableBuffer written(data.data(), 10);
        EXPECT_EQ(self.Await(accessor->ReadAsync(0, &written)), 10u);
    });
}

TEST_F(ParallelFileAccessorTest, AVectorWriteCompletesOnTheCallingActor)
{
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    const std::thread::id actorThread = std::this_thread::get_id();
    std::string first = "vector ";
    std::string second = "bytes";
    std::string out(first.size() + second.size(), 'x');
    RunScript([&](ResumableActor& self) {
        EXPECT_EQ(
            self.Await(accessor->WriteVectorAsync(
                7, {MemRange(first.data(), first.size()), MemRange(second.data(), second.size())})),
            out.size());
        EXPECT_EQ(std::this_thread::get_id(), actorThread);
        BasicMutableBuffer buffer(out.data(), out.size());
        EXPECT_EQ(self.Await(accessor->ReadAsync(7, &buffer)), out.size());
    });
    EXPECT_EQ(out, first + second);
}

TEST_F(ParallelFileAccessorTest, AFullDiskReachesTheAwaitingActor)
{
    accessor->Open("/dev/full", FileAccessMode::ReadWrite, true, true);
    std::string data(4096, 'x');
    std::vector<std::string> seen;
    RunScript([&](ResumableActor& self) {
        const MemRange range(data.data(), data.size());
        seen.push_back(ThrownMessage<NotEnoughDiskSpaceException>(
            [&] { self.Await(accessor->WriteAsync(0, range)); }));
        seen.push_back(ThrownMessage<NotEnoughDiskSpaceException>([&] {
            self.Await(accessor->WriteVectorAsync(0, {range, range}));
        }));
    });
    EXPECT_EQ(seen, std::vector<std::string>(2, "write failed: No space left on device."));
}

TEST_F(ParallelFileAccessorTest, RequestsOutsideOpenAreRefusedAndCloseIsIdempotent)
{
    std::string data = "abc";
    auto refused = [&] {
        std::string seen;
        RunScript([&](ResumableActor&) {
            seen = ThrownMessage<IoException>(
                [&] { accessor->WriteAsync(0, MemRange(data.data(), data.size())); });
        });
        return seen;
    };
    accessor->Close();
    EXPECT_EQ(refused(), "Cannot accept more IOs");
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    accessor->Close();
    accessor->Close();
    EXPECT_EQ(refused(), "Cannot accept more IOs");
    // Opened again after a Close.
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    RunScript([&](ResumableActor& self) {
        EXPECT_EQ(self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size()))), 3u);
    });
    EXPECT_EQ(accessor->GetSize(), 3u);
    // Outside an actor there is no one to complete.
    EXPECT_THROW(accessor->WriteAsync(0, MemRange(data.data(), data.size())),
                 InternalErrorException);
}

TEST_F(ParallelFileAccessorTest, CloseWaitsForEveryRequestInFlight)
{
    // Synchronous writes keep the requests in flight long enough for Close to meet them.
    accessor->Open(path, FileAccessMode::ReadWrite, false, true);
    const std::size_t chunk = 256 * 1024;
    const std::size_t count = 32;
    std::string data(chunk, 'z');
    std::vector<FutureRef<std::uint64_t>> futures;
    std::size_t readyAfterClose = 0;
    std::uint64_t written = 0;
    RunScript([&](ResumableActor& self) {
        for (std::size_t i = 0; i < count; ++i)
        {
            futures.push_back(accessor->WriteAsync(i * chunk, MemRange(data.data(), chunk)));
        }
        accessor->Close();
        for (const auto& future : futures)
        {
            readyAfterClose += future->IsReady() ? 1 : 0;
        }
        for (const auto& future : futures)
        {
            written += self.Await(future);
        }
    });
    EXPECT_EQ(readyAfterClose, count);
    EXPECT_EQ(written, count * chunk);
    EXPECT_EQ(std::filesystem::file_size(path), count * chunk);
}

// Reads of cached bytes finish on the calling thread, yet their futures still complete through
// the actor's mailbox: futures gathered first and awaited later, in any order, all deliver.
TEST_F(ParallelFileAccessorTest, ReadsGatheredBeforeAwaitingAllDeliver)
{
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    std::string data;
    for (int block = 0; block < 8; ++block)
    {
        data += std::string(4096, static_cast<char>('a' + block));
    }
    std::vector<std::string> out(9, std::string(4096, '-'));
    std::vector<std::uint64_t> counts;
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size())));
        std::vector<BasicMutableBuffer> buffers;
        std::vector<FutureRef<std::uint64_t>> futures;
        for (std::size_t block = 0; block < out.size(); ++block)
        {
            buffers.emplace_back(out[block].data(), out[block].size());
        }
        for (std::size_t block = 0; block < out.size(); ++block)
        {
            // The last block lies past the end of the file.
            futures.push_back(accessor->ReadAsync(block * 4096, &buffers[block]));
        }
        for (auto future = futures.rbegin(); future != futures.rend(); ++future)
        {
            counts.insert(counts.begin(), self.Await(*future));
        }
    });
    ASSERT_EQ(counts.size(), 9u);
    for (std::size_t block = 0; block < 8; ++block)
    {
        EXPECT_EQ(counts[block], 4096u);
        EXPECT_EQ(out[block], data.substr(block * 4096, 4096));
    }
    EXPECT_EQ(counts[8], 0u);
}
