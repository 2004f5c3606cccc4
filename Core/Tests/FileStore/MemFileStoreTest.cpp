#include "FileStore/MemFileStore/MemFileStore.h"

#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionDetails.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "MemFileStoreFixture.h"
#include "Support/Actors/ScriptedActor.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace MemFileStoreTestLocal {

const INodeId Id(NodeId(4u), 7);
const INodeId Other(NodeId(4u), 8);

// The plain message of the exception and its throw site's arguments.
struct Failure
{
    std::string message;
    std::vector<std::string> arguments;
};

template <typename E, typename Action>
Failure CatchFailure(Action&& action)
{
    try
    {
        action();
    }
    catch (const E& error)
    {
        const auto* details = dynamic_cast<const ExceptionDetails*>(&error);
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return {wrapper != nullptr ? wrapper->GetWhat() : error.what(),
                details != nullptr ? details->arguments : std::vector<std::string>{}};
    }
    ADD_FAILURE() << "expected an exception";
    return {"<nothing thrown>", {}};
}

// Heap bytes in use, as the allocator counts them.
std::uint64_t HeapInUse()
{
    return mallinfo2().uordblks;
}

} // namespace MemFileStoreTestLocal

using MemFileStoreTestLocal::CatchFailure;
using MemFileStoreTestLocal::Id;
using MemFileStoreTestLocal::Other;

using MemFileStore = MemFileStoreFixture;

TEST_F(MemFileStore, NewFileHasSizeZeroBothTimesNowAndTieringDataOne)
{
    const std::uint64_t before = static_cast<std::uint64_t>(NowNanoseconds());
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    FileMetadata metadata;
    ASSERT_TRUE(Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &metadata));
    EXPECT_EQ(metadata.size, 0u);
    EXPECT_GE(metadata.creationTime, before);
    EXPECT_EQ(metadata.updateTime, metadata.creationTime);
    EXPECT_EQ(metadata.tieringData.lastAccessDay, 1u);
    EXPECT_TRUE(Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, nullptr));

    // A second Create leaves the file as it is.
    Write(Id, 0, std::vector<char>(10, 'x'));
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    EXPECT_EQ(Read(Id, 0, 20), std::vector<char>(10, 'x'));
}

TEST_F(MemFileStore, UnknownIdLeavesMetadataUntouchedAndDeletesWithoutError)
{
    FileMetadata untouched{5, 6, 7, TieringData{8}};
    FileMetadata metadata = untouched;
    EXPECT_FALSE(Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &metadata));
    EXPECT_EQ(metadata, untouched);
    EXPECT_NO_THROW(Call(&FileStore::FileStoreBase::Delete, Id));
    EXPECT_NO_THROW(Call(&FileStore::FileNodeManagerBase::Delete, Id));
}

TEST_F(MemFileStore, UnknownIdFailsWithInvalidKeyAndNamesTheIdWhereAWriteOrTimeNeedsIt)
{
    const auto put = CatchFailure<InvalidKeyException>([&] { Write(Id, 0, {'a'}); });
    EXPECT_EQ(put.message, "Invalid key.");
    EXPECT_EQ(put.arguments, std::vector<std::string>{Id.ToString()});

    const auto setTime = CatchFailure<InvalidKeyException>([&] {
        Call(&FileStore::FileStoreBase::SetUpdateTime, Id, std::uint64_t{5}, SecureString());
    });
    EXPECT_EQ(setTime.message, "Invalid key.");
    EXPECT_EQ(setTime.arguments, std::vector<std::string>{Id.ToString()});

    const auto get = CatchFailure<InvalidKeyException>([&] { Read(Id, 0, 1); });
    EXPECT_EQ(get.message, "Invalid key.");
    EXPECT_TRUE(get.arguments.empty());
    EXPECT_EQ(SizeOf(Id), ~std::uint64_t{0}) << "a failed write made a file";
}

TEST_F(MemFileStore, BadArgumentsFailClearlyAndChangeNothing)
{
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    Write(Id, 0, {'a', 'b', 'c'});
    FileMetadata before;
    Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &before);

    // A write whose end does not fit 64 bits.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(CatchFailure<InvalidArgumentException>([&] {
                  Write(Id, max - 5, std::vector<char>(10));
              }).message,
              "Invalid argument");
    EXPECT_EQ(CatchFailure<InvalidArgumentException>([&] {
                  Call(&FileStore::FileStoreBase::Get, Id,
                       static_cast<BasicMutableBuffer*>(nullptr), std::uint64_t{0}, SecureString(),
                       FileStore::RequestOptions());
              }).message,
              "Invalid argument");
    EXPECT_EQ(CatchFailure<NotImplementedException>([&] {
                  Call(&FileStore::FileNodeManagerBase::CreateFromMetadata, Id, FileMetadata{},
                       ObjectLayout::BasePointer{});
              }).message,
              "This operation is not implemented.");

    FileMetadata after;
    Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(Read(Id, 0, 10), (std::vector<char>{'a', 'b', 'c'}));
    EXPECT_EQ(AllocatedSegments(), 1u);

    EXPECT_THROW(FileStore::MemFileStore(0), InvalidArgumentException);
}

TEST_F(MemFileStore, WriteEndingAtTheLastOffsetIsAccepted)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    Write(Id, max - 4, {'v', 'w', 'x', 'y'});
    EXPECT_EQ(SizeOf(Id), max);
    EXPECT_EQ(Read(Id, max - 6, 10), (std::vector<char>{0, 0, 'v', 'w', 'x', 'y'}));
    EXPECT_EQ(AllocatedSegments(), 1u);
}

TEST_F(MemFileStore, TimesFollowWritesAndSetUpdateTimeNeverMovesTheCreationTime)
{
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    FileMetadata created;
    Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &created);

    Call(&FileStore::FileStoreBase::SetUpdateTime, Id, std::uint64_t{1000}, SecureString());
    FileMetadata metadata;
    Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &metadata);
    EXPECT_EQ(metadata.updateTime, 1000u);
    EXPECT_EQ(metadata.creationTime, created.creationTime);

    // A write of no bytes past the end extends the file with zeros and refreshes the update time.
    Write(Id, 40, {});
    Call(&FileStore::FileNodeManagerBase::GetFileMetadata, Id, &metadata);
    EXPECT_EQ(metadata.size, 40u);
    EXPECT_GE(metadata.updateTime, created.updateTime);
    EXPECT_EQ(metadata.creationTime, created.creationTime);
    EXPECT_EQ(Read(Id, 0, 100), std::vector<char>(40, 0));
    EXPECT_EQ(AllocatedSegments(), 0u);
}

TEST_F(MemFileStore, AnswersForAStoreWithoutCachesOrOtherClients)
{
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    EXPECT_EQ(Call(&FileStore::FileNodeManagerInternal::GetRemoteUploadState, Id),
              FsEntryState::RemoteData::No);
    EXPECT_FALSE(Call(&FileStore::FileNodeManagerBase::IsCached, Id));
    EXPECT_EQ(Write(Id, 0, {'p'}, FileStore::RequestOption::Pin),
              FileStore::FileStoreBase::PutOutcome::NotPinned);
    EXPECT_NO_THROW(Call(&FileStore::FileStoreBase::FlushAll));
    EXPECT_NO_THROW(Call(&FileStore::FileStoreBase::Flush, VecINodeIds{Id}));
}

// A write at 2^40 and an end of file at 2^50 hold one segment, not the segments up to there.
TEST_F(MemFileStore, FarWriteCostsMemoryInProportionToItsData)
{
    const std::uint64_t far = std::uint64_t{1} << 40;
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    const std::uint64_t heapBefore = MemFileStoreTestLocal::HeapInUse();

    const std::vector<char> data(4096, 'd');
    Write(Id, far, data);
    EXPECT_EQ(SizeOf(Id), far + 4096);
    EXPECT_EQ(AllocatedSegments(), 1u);

    Call(&FileStore::FileStoreBase::SetEndOfFile, Id, std::uint64_t{1} << 50, SecureString());
    EXPECT_EQ(SizeOf(Id), std::uint64_t{1} << 50);
    EXPECT_EQ(AllocatedSegments(), 1u);
    EXPECT_LT(MemFileStoreTestLocal::HeapInUse(), heapBefore + 4 * SegmentSize);

    std::vector<char> expected(100, 0);
    expected.insert(expected.end(), 100, 'd');
    EXPECT_EQ(Read(Id, far - 100, 200), expected);
    EXPECT_EQ(Read(Id, far + 4000, 200), [] {
        std::vector<char> tail(96, 'd');
        tail.resize(200, 0);
        return tail;
    }());
    EXPECT_EQ(Read(Id, std::uint64_t{1} << 49, 65536), std::vector<char>(65536, 0));
    EXPECT_EQ(Read(Id, (std::uint64_t{1} << 50) - 3, 10), std::vector<char>(3, 0));

    // Shrinking into the segment keeps it, shrinking below it frees it.
    Call(&FileStore::FileStoreBase::SetEndOfFile, Id, far + 10, SecureString());
    EXPECT_EQ(Read(Id, far, 100), std::vector<char>(10, 'd'));
    EXPECT_EQ(AllocatedSegments(), 1u);
    Call(&FileStore::FileStoreBase::SetEndOfFile, Id, far, SecureString());
    EXPECT_EQ(AllocatedSegments(), 0u);
    Call(&FileStore::FileStoreBase::Delete, Id);
    EXPECT_EQ(SizeOf(Id), ~std::uint64_t{0});
}

// A deleted file's segments serve the next new ones: what a new segment shows beside its write
// are zeros, never the bytes of the file it came from, in a hole below the size or past it.
TEST_F(MemFileStore, SegmentsOfADeletedFileComeBackZeroedBesideTheWrite)
{
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    Write(Id, 0, std::vector<char>(3 * SegmentSize, 'o'));
    Call(&FileStore::FileStoreBase::Delete, Id);

    Call(&FileStore::FileNodeManagerBase::Create, Other);
    Write(Other, SegmentSize + 100, std::vector<char>(10, 'n'));
    Write(Other, 2 * SegmentSize + 50, std::vector<char>(5, 'm'));
    EXPECT_EQ(AllocatedSegments(), 2u);
    std::vector<char> expected(2 * SegmentSize + 55, 0);
    std::fill_n(expected.begin() + SegmentSize + 100, 10, 'n');
    std::fill_n(expected.begin() + 2 * SegmentSize + 50, 5, 'm');
    EXPECT_EQ(Read(Other, 0, 3 * SegmentSize), expected);
    // The end moved out over a segment's stale tail: zeros there too.
    Call(&FileStore::FileStoreBase::SetEndOfFile, Other, 3 * SegmentSize, SecureString());
    expected.resize(3 * SegmentSize, 0);
    EXPECT_EQ(Read(Other, 0, 3 * SegmentSize), expected);
}

// A large read with calls waiting behind it copies out of its segments while the store serves
// them. A delete whose
// segments a new file takes, a truncation followed by a write over the segments left, or a
// shrink and a growth that zero-fills a held segment's stale tail, all served before that copy
// runs, neither free the segments under it nor show in it: the read returns what the file held when
// it was served, and the calls still have their effect.
TEST_F(MemFileStore, CallsServedDuringALargeReadsCopyLeaveItsBytesAlone)
{
    const std::vector<char> original = [] {
        std::vector<char> bytes(3 * SegmentSize);
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            bytes[i] = static_cast<char>('a' + i % 19);
        }
        return bytes;
    }();
    const std::vector<char> newer(3 * SegmentSize, 'n');
    const INodeId Third(NodeId(4u), 9);
    // A call sent to the store, whatever it answers: whether it has, and its outcome.
    struct Reply
    {
        std::function<bool()> answered;
        std::function<void()> get;
    };
    struct Case
    {
        const char* name;
        std::function<std::vector<Reply>()> calls;
        // The file and the bytes it must hold after the calls.
        INodeId file;
        std::vector<char> after;
    };
    std::vector<char> zeroedTail(3 * SegmentSize, 0);
    std::copy_n(original.begin(), 100, zeroedTail.begin());
    const auto send = [this](auto method, auto&&... args) {
        auto reply = std::make_shared<decltype(ActorsTest::SendCall(0, store, method, args...))>(
            ActorsTest::SendCall(0, store, method, args...));
        return Reply{[reply] {
                         return reply->wait_for(std::chrono::seconds(0)) ==
                                std::future_status::ready;
                     },
                     [reply] { static_cast<void>(reply->get()); }};
    };
    const MemRange newBytes(newer.data(), newer.size());
    const std::vector<Case> cases = {
        {"delete, and a new file takes the segments",
         [&] {
             std::vector<Reply> replies;
             replies.push_back(send(&FileStore::FileStoreBase::Delete, FileId(Id)));
             replies.push_back(send(&FileStore::FileNodeManagerBase::Create, FileId(Third)));
             replies.push_back(send(&FileStore::FileStoreBase::Put, Third, newBytes,
                                    std::uint64_t{0}, SecureString(), FileStore::RequestOptions()));
             return replies;
         },
         Third, newer},
        {"truncate inside a segment, then write over",
         [&] {
             std::vector<Reply> replies;
             replies.push_back(send(&FileStore::FileStoreBase::SetEndOfFile, Id,
                                    std::uint64_t{SegmentSize + 10}, SecureString()));
             replies.push_back(send(&FileStore::FileStoreBase::Put, Id, newBytes, std::uint64_t{0},
                                    SecureString(), FileStore::RequestOptions()));
             return replies;
         },
         Id, newer},
        {"shrink, then grow over the stale tail",
         [&] {
             std::vector<Reply> replies;
             replies.push_back(send(&FileStore::FileStoreBase::SetEndOfFile, Id, std::uint64_t{100},
                                    SecureString()));
             replies.push_back(send(&FileStore::FileStoreBase::SetEndOfFile, Id,
                                    std::uint64_t{3 * SegmentSize}, SecureString()));
             return replies;
         },
         Id, zeroedTail},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        Call(&FileStore::FileNodeManagerBase::Create, Id);
        Write(Id, 0, original);
        std::vector<char> bytes(original.size(), '\x5a');
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        auto read =
            ActorsTest::SendCall(0, store, &FileStore::FileStoreBase::Get, Id, &buffer,
                                 std::uint64_t{0}, SecureString(), FileStore::RequestOptions());
        // Waiting behind the read when the store serves it, so that the read hands its copy to
        // a worker and the calls are served meanwhile.
        std::vector<Reply> replies = test.calls();
        const auto answered = [&replies] {
            return std::all_of(replies.begin(), replies.end(),
                               [](const Reply& reply) { return reply.answered(); });
        };
        while (!answered() && system.RunOneBatch())
        {}
        ASSERT_TRUE(answered());
        ASSERT_NE(read.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        system.RunUntilIdle();
        EXPECT_EQ(read.get().GetSize(), original.size());
        EXPECT_EQ(bytes, original);
        for (const Reply& reply : replies)
        {
            reply.get();
        }
        EXPECT_EQ(Read(test.file, 0, 3 * SegmentSize), test.after);
        Call(&FileStore::FileStoreBase::Delete, FileId(Id));
        Call(&FileStore::FileStoreBase::Delete, FileId(Third));
    }
}

namespace MemFileStoreTestLocal {

// Notes the order in which the barrier and end-of-file calls are served and end.
class RecordingMemFileStore : public FileStore::MemFileStore
{
public:
    explicit RecordingMemFileStore(std::vector<std::string>& log)
        : MemFileStore(262144)
        , m_log(log)
    {}

    void SetEndOfFile(const INodeId& id, std::uint64_t size, const SecureString& key) override
    {
        m_log.push_back("end of file");
        MemFileStore::SetEndOfFile(id, size, key);
    }

    void AwaitAllPendingInvalidates() override
    {
        const std::string priority = std::to_string(GetCurrentPriority());
        m_log.push_back("barrier at " + priority);
        MemFileStore::AwaitAllPendingInvalidates();
        m_log.push_back("barrier at " + priority + " answered");
    }

private:
    std::vector<std::string>& m_log;
};

} // namespace MemFileStoreTestLocal

// The barrier answers only after the messages queued before it at priority 0, which a mailbox
// serves after the barrier's own priority-5 message.
TEST(MemFileStoreBarrier, AnswersAfterWhatWasQueuedBeforeItAtAnyPriority)
{
    TestActorSystem system;
    std::vector<std::string> log;
    ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemFileStore", [&log] {
        return std::make_unique<MemFileStoreTestLocal::RecordingMemFileStore>(log);
    });

    auto endOfFile = ActorsTest::SendCall(0, store, &FileStore::FileStoreBase::SetEndOfFile, Id,
                                          std::uint64_t{100}, SecureString());
    auto barrier = ActorsTest::SendCall(
        5, store, &FileStore::FileNodeManagerInternal::AwaitAllPendingInvalidates);
    system.RunUntilIdle();
    barrier.get();
    endOfFile.get();
    EXPECT_EQ(log, (std::vector<std::string>{"barrier at 5", "end of file", "barrier at 0",
                                             "barrier at 0 answered", "barrier at 5 answered"}));

    // Served at priority 0 it answers at once, without a message to itself.
    log.clear();
    ActorsTest::Call(system, store,
                     &FileStore::FileNodeManagerInternal::AwaitAllPendingInvalidates);
    EXPECT_EQ(log, (std::vector<std::string>{"barrier at 0", "barrier at 0 answered"}));
}

// A file-store call whose message cannot be delivered, because the store has stopped, fails
// with ActorStoppedException, both for a caller on another thread and for an actor awaiting it.
TEST_F(MemFileStore, CallToAStoppedStoreFailsWithActorStopped)
{
    Call(&FileStore::FileNodeManagerBase::Create, Id);
    system.StopActor(store, 10);

    auto external = ActorsTest::SendCall(0, store, &FileStore::FileStoreBase::SetEndOfFile, Id,
                                         std::uint64_t{1}, SecureString());
    system.RunUntilIdle();
    EXPECT_THROW(external.get(), ActorStoppedException);

    ActorRef caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                           [] { return std::make_unique<ScriptedActor>(); });
    std::exception_ptr failure;
    bool returned = false;
    caller->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& actor) {
                     try
                     {
                         FileMetadata metadata;
                         actor.AwaitCall(5, store, &FileStore::FileNodeManagerBase::GetFileMetadata,
                                         Id, &metadata);
                         returned = true;
                     }
                     catch (...)
                     {
                         failure = std::current_exception();
                     }
                 }),
                 nullptr);
    system.RunUntilIdle();
    EXPECT_FALSE(returned);
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), ActorStoppedException);
}

// Two threads read a file whole while a third rewrites it with one byte value after another,
// truncates it, and deletes and recreates it, on a threaded actor system: a read that copies on
// a worker sees one version of the file, never a mix, and never memory a later file took over.
TEST(MemFileStoreThreaded, ReadsBesideRewritesTruncationsAndDeletesSeeOneVersion)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(4));
    static constexpr std::uint64_t Segment = 262144;
    const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), "MemFileStore", [] {
        return std::make_unique<FileStore::MemFileStore>(Segment);
    });
    const auto call = [&store](auto method, auto&&... args) {
        return ExternalQuery<>::SendCall(0, store, method, args...).get();
    };
    const auto write = [&](char value) {
        const std::vector<char> bytes(3 * Segment, value);
        call(&FileStore::FileStoreBase::Put, MemFileStoreTestLocal::Id,
             MemRange(bytes.data(), bytes.size()), std::uint64_t{0}, SecureString(),
             FileStore::RequestOptions());
    };
    call(&FileStore::FileNodeManagerBase::Create, FileId(MemFileStoreTestLocal::Id));
    write('a');
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    const auto reader = [&] {
        std::vector<char> bytes(3 * Segment);
        while (!done.load())
        {
            BasicMutableBuffer buffer(bytes.data(), bytes.size());
            try
            {
                const MemRange range =
                    call(&FileStore::FileStoreBase::Get, MemFileStoreTestLocal::Id, &buffer,
                         std::uint64_t{0}, SecureString(), FileStore::RequestOptions());
                const char* begin = range.GetData();
                if (range.GetSize() != 0 &&
                    std::any_of(begin, begin + range.GetSize(),
                                [first = begin[0]](char c) { return c != first; }))
                {
                    ++mixed;
                }
                ++reads;
            }
            catch (const ExceptionWrapper<InvalidKeyException>&)
            {
                // Between a delete and the file's creation again.
            }
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    // On busy cores the readers may not run at all during 60 quick rounds: the rewrites go on
    // until they have read, for at most a further 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0;
         round < 60 || (reads.load() < 2 && std::chrono::steady_clock::now() < deadline); ++round)
    {
        write(static_cast<char>('b' + round % 20));
        if (round % 3 == 1)
        {
            call(&FileStore::FileStoreBase::SetEndOfFile, MemFileStoreTestLocal::Id,
                 std::uint64_t{Segment + 10}, SecureString());
        }
        if (round % 3 == 2)
        {
            call(&FileStore::FileStoreBase::Delete, FileId(MemFileStoreTestLocal::Id));
            call(&FileStore::FileNodeManagerBase::Create, FileId(MemFileStoreTestLocal::Id));
        }
    }
    done = true;
    first.join();
    second.join();
    system.Stop(10);
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
}
