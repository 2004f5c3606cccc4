/*
 * These tests run scripts as actors that start asynchronous reads and writes and await the futures
 * they get back. They check that results and failures arrive on the awaiting actor, that a closed
 * accessor refuses requests, and that Close returns only after the requests in flight have ended.
 * Buffers and collected results live outside the scripts or until the await is over, because a
 * request refers to the caller's memory while it runs. Reads started as one batch are covered at
 * the end, each with its own outcome.
 */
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
    // The id is taken outside the script, so the comparisons also require the actor to run on the
    // test's own thread.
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
        // Offset 10000 is far past the end at 114, so the read returns 0. It uses the same buffer
        // as the read before, and the check after the script needs that buffer to be left
        // untouched.
        EXPECT_EQ(self.Await(accessor->ReadAsync(10000, &buffer)), 0u);
    });
    EXPECT_EQ(out, data);
    EXPECT_EQ(accessor->GetSize(), 100 + data.size());
}

// Only 10 bytes are in the file, so a read of 20 at offset 5 finds 5 and throws from Await, not
// from ReadAsync's caller at some later point. The whole read that follows shows that one failure
// does not stop the accessor.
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
        // The braced list of ranges is a temporary that lasts until the end of the full
        // expression. Awaiting inside the same expression keeps it alive until the write is done.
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

// Both kinds of write must deliver the same exception class and text through Await. The messages
// are collected in the script and compared afterwards, so a missing one shows as well.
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
    // WriteAsync itself throws here, so there is no future to await. The attempt runs inside an
    // actor because outside one the call fails with a different exception, as the end of the test
    // shows.
    auto refused = [&] {
        std::string seen;
        RunScript([&](ResumableActor&) {
            seen = ThrownMessage<IoException>(
                [&] { accessor->WriteAsync(0, MemRange(data.data(), data.size())); });
        });
        return seen;
    };
    // Closing an accessor that was never opened must be harmless, and so must the second of two
    // closes in a row below.
    accessor->Close();
    EXPECT_EQ(refused(), "Cannot accept more IOs");
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    accessor->Close();
    accessor->Close();
    EXPECT_EQ(refused(), "Cannot accept more IOs");
    // Opened again after a Close.
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    // A write that works after reopening shows that the refusal lasts only while the accessor is
    // closed.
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
    // 32 chunks of 256 KiB make 8 MiB, written at offsets that do not overlap, so the final file
    // size accounts for each chunk.
    const std::size_t chunk = 256 * 1024;
    const std::size_t count = 32;
    std::string data(chunk, 'z');
    std::vector<FutureRef<std::uint64_t>> futures;
    std::size_t readyAfterClose = 0;
    std::uint64_t written = 0;
    RunScript([&](ResumableActor& self) {
        for (std::size_t i = 0; i < count; ++i)
        {
            // All the writes share one source buffer, which is fine because they only read from
            // it; it must stay alive until they have ended.
            futures.push_back(accessor->WriteAsync(i * chunk, MemRange(data.data(), chunk)));
        }
        // Close is called before any future is awaited, so it has to wait for the requests by
        // itself.
        accessor->Close();
        for (const auto& future : futures)
        {
            // Readiness is counted in a loop of its own before the first Await, so that awaiting
            // cannot be what made a future ready.
            readyAfterClose += future->IsReady() ? 1 : 0;
        }
        for (const auto& future : futures)
        {
            // A future completed during Close still delivers its result when it is awaited
            // afterwards.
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
    // There are nine buffers for eight blocks of data: the ninth read starts at 32768, exactly the
    // end of the file, and must return 0.
    std::vector<std::string> out(9, std::string(4096, '-'));
    std::vector<std::uint64_t> counts;
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size())));
        // All buffers are added before the first read takes an address, since a growing vector
        // would move them and leave a pending read with a dangling pointer.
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
        // The futures are awaited in the reverse of the order in which they were started, so
        // delivery must not depend on that order.
        for (auto future = futures.rbegin(); future != futures.rend(); ++future)
        {
            // Inserting at the front undoes the reversal, so counts[i] belongs to block i again.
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

// Reads started together as one request: each future carries its own read's outcome, whatever
// the others do.
TEST_F(ParallelFileAccessorTest, ReadsStartedTogetherEachEndAsTheirOwnRead)
{
    constexpr std::size_t page = 4096;
    // Three pages and a half: a read of the fourth page ends short.
    std::string data;
    for (int block = 0; block < 3; ++block)
    {
        data += std::string(page, static_cast<char>('a' + block));
    }
    // The file is now 3 * 4096 + 2048 = 14336 bytes long, so the page at 12288 holds only half of
    // what a read asks for.
    data += std::string(page / 2, 'd');
    struct Read
    {
        std::uint64_t offset;
        // The default lets a row name just the offset; only the failing read sets the flag.
        bool nullBuffer = false;
    };
    struct Outcome
    {
        std::uint64_t count = 0;
        std::string error;
    };
    struct Case
    {
        const char* name;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"one page", {{page}}},
        {"several pages", {{0}, {page}, {2 * page}}},
        {"a short read at the end among whole ones", {{2 * page}, {3 * page}, {0}}},
        {"past the end", {{0}, {8 * page}}},
        {"a failing read between sound ones", {{0}, {page, true}, {2 * page}}},
    };
    // The file is written once and the cases only read it, so they do not influence each other.
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size())));
    });
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        std::vector<std::string> out(test.reads.size(), std::string(page, '-'));
        // The requests below store pointers into this vector, which is therefore filled completely
        // before the first of them is built.
        std::vector<BasicMutableBuffer> buffers;
        std::vector<AsyncFileDataAccessor::BesideRead> reads;
        for (std::size_t i = 0; i < test.reads.size(); ++i)
        {
            buffers.emplace_back(out[i].data(), out[i].size());
        }
        for (std::size_t i = 0; i < test.reads.size(); ++i)
        {
            reads.push_back({test.reads[i].offset, test.reads[i].nullBuffer ? nullptr : &buffers[i]});
        }
        std::vector<Outcome> seen(test.reads.size());
        RunScript([&](ResumableActor& self) {
            const std::vector<FutureRef<std::uint64_t>> futures =
                accessor->ReadManyAsyncBeside(reads);
            // A failed ASSERT leaves only the script; the outcomes then keep their defaults and
            // the checks after it still run.
            ASSERT_EQ(futures.size(), reads.size());
            // The decrement sits in the condition, so the index runs from the last read down to 0
            // without the unsigned value wrapping. A failure met on the way must not spoil the
            // futures awaited after it.
            for (std::size_t i = futures.size(); i-- > 0;)
            {
                try
                {
                    seen[i].count = self.Await(futures[i]);
                }
                catch (const std::exception&)
                {
                    // The bare throw rethrows the exception being handled, so that ThrownMessage
                    // can extract its text in the same way as in the other tests.
                    seen[i].error = ThrownMessage<std::exception>([] { throw; });
                }
            }
        });
        for (std::size_t i = 0; i < test.reads.size(); ++i)
        {
            SCOPED_TRACE(i);
            const std::uint64_t offset = test.reads[i].offset;
            // The branches mirror how a read ends, and the null buffer comes first because its
            // offset is otherwise valid. With 14336 bytes, offset 32768 gives 0 bytes without an
            // error, 12288 fails since 12288 + 4096 = 16384 passes the end, and 8192 is read
            // whole.
            if (test.reads[i].nullBuffer)
            {
                EXPECT_EQ(seen[i].error, "Invalid argument");
            }
            else if (offset >= data.size())
            {
                EXPECT_EQ(seen[i].error, "");
                EXPECT_EQ(seen[i].count, 0u);
            }
            else if (offset + page > data.size())
            {
                EXPECT_EQ(seen[i].error, "Short read");
            }
            else
            {
                EXPECT_EQ(seen[i].error, "");
                EXPECT_EQ(seen[i].count, page);
                EXPECT_EQ(out[i], data.substr(offset, page));
            }
        }
    }
}

TEST_F(ParallelFileAccessorTest, ReadsStartedTogetherAreRefusedWholeWhenClosedAndAwaitedByClose)
{
    std::string data(64 * 1024, 'r');
    std::vector<std::string> out(4, std::string(16 * 1024, '-'));
    std::vector<BasicMutableBuffer> buffers;
    std::vector<AsyncFileDataAccessor::BesideRead> reads;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        buffers.emplace_back(out[i].data(), out[i].size());
    }
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // The four reads of 16 KiB start at 0, 16384, 32768 and 49152 and together cover the 64
        // KiB file exactly.
        reads.push_back({i * out[i].size(), &buffers[i]});
    }
    // The accessor is not open yet, so the whole batch is refused by one exception and no futures
    // are handed out.
    RunScript([&](ResumableActor&) {
        EXPECT_EQ(ThrownMessage<IoException>([&] { accessor->ReadManyAsyncBeside(reads); }),
                  "Cannot accept more IOs");
    });
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    std::size_t readyAfterClose = 0;
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size())));
        // An empty batch is valid on an open accessor and yields no futures.
        EXPECT_TRUE(accessor->ReadManyAsyncBeside({}).empty());
        const std::vector<FutureRef<std::uint64_t>> futures = accessor->ReadManyAsyncBeside(reads);
        // Nothing has been awaited yet, so Close must see the whole batch through, and each future
        // must be ready before its own Await.
        accessor->Close();
        for (const auto& future : futures)
        {
            readyAfterClose += future->IsReady() ? 1 : 0;
            EXPECT_EQ(self.Await(future), out[0].size());
        }
    });
    EXPECT_EQ(readyAfterClose, out.size());
    // No buffer may keep any of its '-' filling once Close and the awaits are over.
    for (const std::string& read : out)
    {
        EXPECT_EQ(read, data.substr(0, read.size()));
    }
}
