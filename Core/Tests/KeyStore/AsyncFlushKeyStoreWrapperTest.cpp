#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorSystem.h"
#include "Actors/ResumableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// An LMDB store whose flush takes a while, notes the actor that ran it, and fails when told to;
// it counts the flushes that reach it.
class SlowFlushStore final : public LMDBStore
{
public:
    SlowFlushStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    void Flush() override
    {
        ++flushes;
        LMDBStore::Flush();
    }
    // Counted (one read may count twice: the store's visits may call each other), so that a test
    // can tell the store's own single-record reads from the default that walks an iterator.
    bool VisitFirst(const MemRange& begin, const MemRange& end, const RecordVisitor& visit,
                    const SnapshotHandle* snapshot) override
    {
        ++singleReads;
        return LMDBStore::VisitFirst(begin, end, visit, snapshot);
    }
    bool VisitUntilChosen(const MemRange& begin, const MemRange& end, const RecordChooser& choose,
                          const SnapshotHandle* snapshot) override
    {
        ++singleReads;
        return LMDBStore::VisitUntilChosen(begin, end, choose, snapshot);
    }
    std::optional<MemRange> TryGet(const MemRange& key, MutableBufferBase* out,
                                   const SnapshotHandle* snapshot) const override
    {
        ++singleReads;
        return LMDBStore::TryGet(key, out, snapshot);
    }

    std::atomic<bool> fail{false};
    std::atomic<bool> finished{false};
    std::atomic<int> flushes{0};
    mutable std::atomic<int> singleReads{0};
    std::string ranOn;

protected:
    void FlushInternal() override
    {
        ResumableActor* actor = TryCurrentActor();
        ranOn = actor != nullptr ? ActorHost::ShortName(actor->GetHost()->GetName()) : "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fail)
        {
            THROW_EXCEPTION(IoException("disk gone"));
        }
        LMDBStore::FlushInternal();
        finished = true;
    }
};

class AsyncFlushKeyStoreWrapperTest : public ::testing::Test
{
protected:
    AsyncFlushKeyStoreWrapperTest()
    {
        inner->Open(folder.Path() / "store", PersistentKeyStore::ResourcePolicy::Keep);
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                      [] { return std::make_unique<ScriptedActor>(); });
    }

    // Flushes through the wrapper on the caller actor's fiber; the finished flag as the call
    // returned, or the message of the IoException it threw.
    std::string FlushFromActor()
    {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        caller->Tell(std::make_unique<ScriptMessage>([this, promise](ResumableActor&) {
                         try
                         {
                             wrapper.Flush();
                             promise->set_value(inner->finished ? "finished" : "not finished");
                         }
                         catch (const IoException& error)
                         {
                             promise->set_value(
                                 dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
                         }
                     }),
                     nullptr);
        EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return future.get();
    }

    ScopedTempFolder folder;
    std::shared_ptr<SlowFlushStore> inner = std::make_shared<SlowFlushStore>();
    AsyncFlushKeyStoreWrapper wrapper{inner};
    // One thread: the caller's thread is the only one to run the worker too.
    ActorSystem system{std::make_unique<ClientDispatcher>(1)};
    ActorRef caller;
};

} // namespace

TEST_F(AsyncFlushKeyStoreWrapperTest, FlushRunsOnAWorkerAndReturnsWhenItHasFinished)
{
    EXPECT_EQ(FlushFromActor(), "finished");
    EXPECT_EQ(inner->ranOn.rfind("WorkerActor", 0), 0u) << inner->ranOn;
}

TEST_F(AsyncFlushKeyStoreWrapperTest, FailingFlushRethrowsInTheCallingActor)
{
    inner->fail = true;
    EXPECT_EQ(FlushFromActor(), "disk gone");
    inner->fail = false;
    EXPECT_EQ(FlushFromActor(), "finished");
}

TEST_F(AsyncFlushKeyStoreWrapperTest, AFlushWithNothingNewToMakeDurableStaysOnTheCaller)
{
    EXPECT_EQ(FlushFromActor(), "finished");
    inner->finished = false;
    EXPECT_FALSE(wrapper.MayHaveWritesToFlush());
    EXPECT_EQ(FlushFromActor(), "not finished");
    EXPECT_EQ(inner->flushes.load(), 1);
    wrapper.Put(Bytes(TextKey("a")), Bytes("1"));
    EXPECT_TRUE(wrapper.MayHaveWritesToFlush());
    EXPECT_EQ(FlushFromActor(), "finished");
    EXPECT_EQ(inner->flushes.load(), 2);
}

TEST_F(AsyncFlushKeyStoreWrapperTest, FlushOutsideAnActorIsRefusedAndFlushesNothing)
{
    EXPECT_EQ(ThrownMessage<InternalErrorException>([&] { wrapper.Flush(); }),
              "Async/Await call outside the context of a resumable actor.");
    EXPECT_TRUE(inner->ranOn.empty());
}

TEST_F(AsyncFlushKeyStoreWrapperTest, OtherOperationsReachTheWrappedStore)
{
    wrapper.Put(Bytes(TextKey("a")), Bytes("1"));
    auto batch = wrapper.CreateWriteBatch();
    batch->Put(Bytes(TextKey("b")), Bytes("2"));
    wrapper.CommitWrites(batch);
    MutableBuffer out;
    EXPECT_EQ(ToString(inner->Get(Bytes(TextKey("b")), &out)), "2");
    EXPECT_EQ(ToString(wrapper.Get(Bytes(TextKey("a")), &out)), "1");
    wrapper.Delete(Bytes(TextKey("a")));
    EXPECT_FALSE(inner->Exists(Bytes(TextKey("a"))));
    EXPECT_EQ(wrapper.GetRootPath(), folder.Path() / "store");
    EXPECT_EQ(wrapper.GetKeyStoreStats().lmdbStats->entries, 1u);
    EXPECT_THROW(AsyncFlushKeyStoreWrapper(nullptr), ExceptionWrapper<InvalidArgumentException>);
}

TEST_F(AsyncFlushKeyStoreWrapperTest, SingleRecordReadsAndWriteSequencesAreTheWrappedStores)
{
    // Without them the wrapper's defaults would walk an iterator for every single read and
    // report no write sequence, so that the stages above it could keep no record.
    const std::string a = TextKey("a"), b = TextKey("b"), c = TextKey("c"), d = TextKey("d"),
                      e = TextKey("e");
    wrapper.Put(Bytes(a), Bytes("va"));
    wrapper.Put(Bytes(b), Bytes("vb"));
    wrapper.Put(Bytes(c), Bytes("vc"));
    std::string seen;
    EXPECT_TRUE(wrapper.VisitFirst(Bytes(b), Bytes(c), [&](const MemRange&, const MemRange& value) {
        seen = ToString(value);
    }));
    EXPECT_EQ(seen, "vb");
    int reads = inner->singleReads;
    EXPECT_GT(reads, 0);
    EXPECT_FALSE(wrapper.VisitFirst(Bytes(d), Bytes(e),
                                    [&](const MemRange&, const MemRange&) { seen = "called"; }));
    EXPECT_EQ(seen, "vb");
    EXPECT_GT(inner->singleReads, reads);
    reads = inner->singleReads;
    std::vector<std::string> passed;
    EXPECT_TRUE(
        wrapper.VisitUntilChosen(Bytes(a), Bytes(c), [&](const MemRange& key, const MemRange&) {
            passed.push_back(ToString(key));
            return passed.size() == 2;
        }));
    EXPECT_EQ(passed, (std::vector<std::string>{a, b}));
    EXPECT_GT(inner->singleReads, reads);
    // A point read that may miss, now and in a snapshot taken before a change.
    reads = inner->singleReads;
    MutableBuffer out;
    const std::optional<MemRange> found = wrapper.TryGet(Bytes(c), &out);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(ToString(*found), "vc");
    EXPECT_FALSE(wrapper.TryGet(Bytes(d), &out).has_value());
    std::unique_ptr<SnapshotHandle> snapshot = wrapper.CreateSnapshot();
    wrapper.Put(Bytes(d), Bytes("vd"));
    EXPECT_FALSE(wrapper.TryGet(Bytes(d), &out, snapshot.get()).has_value());
    const std::optional<MemRange> added = wrapper.TryGet(Bytes(d), &out);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(ToString(*added), "vd");
    wrapper.ReleaseSnapshot(std::move(snapshot));
    EXPECT_EQ(inner->singleReads, reads + 4);

    const std::optional<std::uint64_t> before = wrapper.GetWriteSequence(Bytes(b));
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before, inner->GetWriteSequence(Bytes(b)));
    wrapper.Put(Bytes(b), Bytes("2"));
    const std::optional<std::uint64_t> after = wrapper.GetWriteSequence(Bytes(b));
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(*after, *before);

    auto forward = wrapper.GetIterator(MakeRange(a, c));
    ASSERT_TRUE(forward->IsValid());
    EXPECT_EQ(ToString(forward->GetKey()), a);
    auto reverse = wrapper.GetReverseIterator(MakeRange(a, c));
    ASSERT_TRUE(reverse->IsValid());
    EXPECT_EQ(ToString(reverse->GetKey()), c);
}

namespace {

// An LMDB store whose first sync waits for `release` (and then fails when told to); it counts
// the flushes that reach it and the syncs that ended well.
class GatedFlushStore final : public LMDBStore
{
public:
    GatedFlushStore()
        : LMDBStore(std::make_shared<TupleKeyComparator>())
    {}

    void Flush() override
    {
        ++flushes;
        LMDBStore::Flush();
    }

    std::promise<void> firstEntered;
    std::promise<void> release;
    bool failFirst = false;
    std::atomic<int> flushes{0};
    std::atomic<int> syncs{0};

protected:
    void FlushInternal() override
    {
        if (begun.fetch_add(1) == 0)
        {
            firstEntered.set_value();
            releaseSeen.wait();
            if (failFirst)
            {
                THROW_EXCEPTION(IoException("disk gone"));
            }
        }
        LMDBStore::FlushInternal();
        ++syncs;
    }

private:
    std::atomic<int> begun{0};
    std::shared_future<void> releaseSeen = release.get_future().share();
};

// Two caller actors on a pool of three threads, so that a flush can run on a worker while
// another caller's flush arrives.
class SharedFlushTest : public ::testing::Test
{
protected:
    SharedFlushTest()
    {
        for (const char* name : {"First", "Second"})
        {
            callers.push_back(system.CreateActorOf(system.GetDefaultDispatcher(), name, [] {
                return std::make_unique<ScriptedActor>();
            }));
        }
    }

    // A fresh store in a folder of its own, behind a fresh wrapper.
    void MakeStore(const std::string& name)
    {
        wrapper.reset();
        inner = std::make_shared<GatedFlushStore>();
        inner->Open(folder.Path() / name, PersistentKeyStore::ResourcePolicy::Keep);
        wrapper = std::make_unique<AsyncFlushKeyStoreWrapper>(inner);
    }

    // Flushes through the wrapper on a caller's fiber: "" when it returns, else the message of
    // the IoException it threw.
    std::future<std::string> StartFlush(int caller)
    {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        callers[static_cast<std::size_t>(caller)]->Tell(
            std::make_unique<ScriptMessage>([this, promise](ResumableActor&) {
                try
                {
                    wrapper->Flush();
                    promise->set_value("");
                }
                catch (const IoException& error)
                {
                    promise->set_value(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat());
                }
            }),
            nullptr);
        return future;
    }

    ScopedTempFolder folder;
    std::shared_ptr<GatedFlushStore> inner;
    std::unique_ptr<AsyncFlushKeyStoreWrapper> wrapper;
    ActorSystem system{std::make_unique<ClientDispatcher>(3)};
    std::vector<ActorRef> callers;
};

} // namespace

// The second flush arrives while the first one's sync is held. With nothing written since, it
// returns with the first one's sync and sends no flush of its own; with a write after the first
// sync began, or when that sync fails, it syncs itself, and only after the first has ended.
TEST_F(SharedFlushTest, AFlushThatArrivesWhileOneIsUnderWayWaitsForItAndSyncsOnlyWhatIsLeft)
{
    enum class Between
    {
        Nothing,
        AWrite,
        AFailure
    };
    struct Case
    {
        Between between;
        int flushes;
        int syncs;
        std::string first;
    };
    for (const Case& test : {Case{Between::Nothing, 1, 1, ""}, Case{Between::AWrite, 2, 2, ""},
                             Case{Between::AFailure, 2, 1, "disk gone"}})
    {
        const int number = static_cast<int>(test.between);
        SCOPED_TRACE(number);
        MakeStore("store" + std::to_string(number));
        inner->failFirst = test.between == Between::AFailure;
        wrapper->Put(Bytes(TextKey("a")), Bytes("1"));
        std::future<std::string> first = StartFlush(0);
        ASSERT_EQ(inner->firstEntered.get_future().wait_for(std::chrono::seconds(30)),
                  std::future_status::ready);
        if (test.between == Between::AWrite)
        {
            wrapper->Put(Bytes(TextKey("b")), Bytes("2"));
        }
        std::future<std::string> second = StartFlush(1);
        // Time for the second flush to reach its wait (or, sent on, the store's group commit).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
        inner->release.set_value();
        ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        EXPECT_EQ(first.get(), test.first);
        EXPECT_EQ(second.get(), "");
        EXPECT_EQ(inner->flushes.load(), test.flushes);
        EXPECT_EQ(inner->syncs.load(), test.syncs);
        EXPECT_FALSE(wrapper->MayHaveWritesToFlush());
    }
}
