#include "Support/ObjectStore/StandInObjectStore.h"

#include "Actors/CancelMessage.h"
#include "Actors/QueryMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace StandInObjectStoreTestLocal {

using ActorsTest::Call;
using ActorsTest::SendCall;

const std::string Bucket = StandInObjectStore::DefaultBucket;

// A scratch folder removed at the end of the test.
struct ScratchFolder
{
    // The name joins process id and test name, as in
    // standin-store-4242-FolderObjectsOutliveTheStore, so test processes running side by side keep
    // apart. current_test_info() is null outside a running test, so build this inside a test body.
    // Two instances in one test would share a path and wipe each other's files.
    ScratchFolder()
        : path(std::filesystem::temp_directory_path() /
               ("standin-store-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        // Clears what an earlier process with the same id may have left when it ended without
        // running the destructor. A missing path is no error for remove_all. The folder itself is
        // not created here.
        std::filesystem::remove_all(path);
    }
    // Declare the folder before the store that uses it: locals are destroyed in reverse order, so
    // the store is gone before its files are.
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

class StandInObjectStoreTest : public ::testing::Test
{
protected:
    // The range is a bare pointer and size into the caller's string, which has to live until the
    // store has finished with it; Call returning after the outcome takes care of that. A store
    // error leaves here as an exception, which the failure tests rely on.
    void Put(StandInObjectStore& store, const std::string& key, const std::string& bytes)
    {
        Call(system, store.GetActor(), &ObjectStore::PutObject, Bucket, key,
             MemRange(bytes.data(), bytes.size()), ObjectStoreRetryStrategy::None);
    }

    // Reads `length` bytes from `offset` through the actor; the bytes placed.
    std::string Get(StandInObjectStore& store, const std::string& key, std::uint64_t offset,
                    std::size_t length)
    {
        // The buffer's size is the limit of the read, so no separate length is passed to
        // GetObject.
        MutableBuffer buffer(length);
        BasicMutableBuffer* target = &buffer;
        const MemRange placed = Call(system, store.GetActor(), &ObjectStore::GetObject, Bucket, key,
                                     target, offset, GetObjectOptions{});
        // The returned range has to begin in the caller's own buffer, even when it is empty; its
        // size tells how much of the buffer was filled.
        EXPECT_EQ(placed.GetBegin(), buffer.GetBegin());
        // Copied into a string because the buffer dies when this method returns.
        return std::string(placed.GetBegin(), placed.GetSize());
    }

    // Stores are locals of the test bodies, so they are destroyed before this member, whose actor
    // system they run on.
    TestActorSystem system;
};

TEST_F(StandInObjectStoreTest, ObjectsInMemoryAndInAFolder)
{
    ScratchFolder folder;
    // The same checks run over both kinds of storage, so a difference in behaviour between them
    // shows up under its trace label.
    for (const bool inFolder : {false, true})
    {
        SCOPED_TRACE(inFolder ? "folder" : "memory");
        StandInObjectStore store(
            system, inFolder ? std::make_shared<StandInObjectStorage>(folder.path) : nullptr,
            inFolder ? "Folder" : "Memory");
        Put(store, "prefix/a.b", "0123456789");
        EXPECT_EQ(Get(store, "prefix/a.b", 0, 10), "0123456789");
        EXPECT_EQ(Get(store, "prefix/a.b", 7, 10), "789") << "short at the object's end";
        // An offset equal to the size (10) and one beyond it (11) both give an empty range instead
        // of an error.
        EXPECT_EQ(Get(store, "prefix/a.b", 10, 4), "");
        EXPECT_EQ(Get(store, "prefix/a.b", 11, 4), "");
        // Two bytes over ten: a put that only overwrote the front would read back as "xy23456789".
        Put(store, "prefix/a.b", "xy");
        EXPECT_EQ(Get(store, "prefix/a.b", 0, 10), "xy") << "a put replaces the whole object";
        EXPECT_EQ(Call(system, store.GetActor(), &ObjectStore::HeadObject, Bucket,
                       std::string("prefix/a.b"))
                      .size,
                  2u);

        // Numbers start at 100 so that all keys have three digits and text order equals number
        // order; the last key is then list/129.
        for (int i = 0; i < 30; ++i)
        {
            Put(store, "list/" + std::to_string(100 + i), "v");
        }
        // Carries the position from one listing call to the next, so both calls need the same
        // object. With 30 matching keys the first page holds 25 and the second the remaining 5;
        // prefix/a.b does not match and is not counted.
        ListObjectsContext context;
        const auto first = Call(system, store.GetActor(), &ObjectStore::ListObjects, Bucket,
                                std::string("list/"), &context);
        EXPECT_EQ(first.size(), 25u);
        EXPECT_TRUE(context.truncated);
        const auto rest = Call(system, store.GetActor(), &ObjectStore::ListObjects, Bucket,
                               std::string("list/"), &context);
        // An assertion that stops the test, since back() on an empty vector is undefined.
        ASSERT_EQ(rest.size(), 5u);
        EXPECT_EQ(rest.back().key, "list/129");
        EXPECT_FALSE(context.truncated);

        // After the delete, both a read and a second delete of the key throw; deleting an absent
        // key is not silently accepted.
        Call(system, store.GetActor(), &ObjectStore::DeleteObject, Bucket,
             std::string("prefix/a.b"));
        EXPECT_THROW(Get(store, "prefix/a.b", 0, 1), ObjectNotFoundException);
        EXPECT_THROW(Call(system, store.GetActor(), &ObjectStore::DeleteObject, Bucket,
                          std::string("prefix/a.b")),
                     ObjectNotFoundException);
        // A put does not create its bucket: an unknown bucket name is an error.
        EXPECT_THROW(Call(system, store.GetActor(), &ObjectStore::PutObject, std::string("other"),
                          std::string("k"), MemRange("v", 1), ObjectStoreRetryStrategy::None),
                     BucketNotFoundException);
        // The 30 listed keys remain, as prefix/a.b was deleted and the put to the other bucket
        // failed.
        EXPECT_EQ(store.Storage().Keys(Bucket).size(), 30u);
        store.Storage().DeleteBucket(Bucket);
    }
}

TEST_F(StandInObjectStoreTest, FolderObjectsOutliveTheStore)
{
    ScratchFolder folder;
    {
        // The inner scope destroys the store before the folder is opened again, so the object can
        // be found below through its file alone. Taken as a path, the key "p/../x" would collapse
        // to "x"; the checks below need it back letter for letter.
        StandInObjectStore store(system, std::make_shared<StandInObjectStorage>(folder.path));
        Put(store, "p/../x", "kept");
        // Keeps the first 3 bytes of the stored object, turning "kept" into "kep", and the
        // shortened form is what persists.
        store.Storage().CutShort(Bucket, "p/../x", 3);
    }
    StandInObjectStorage reopened(folder.path);
    EXPECT_EQ(reopened.Keys(Bucket), std::vector<std::string>{"p/../x"});
    EXPECT_EQ(reopened.Get(Bucket, "p/../x"), "kep");
    // Any key is one file of its bucket's folder.
    std::size_t entries = 0;
    // The walk is recursive so that a key whose slashes had become subfolders would be noticed by
    // the parent path check.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path))
    {
        if (entry.is_regular_file())
        {
            EXPECT_EQ(entry.path().parent_path(), folder.path / Bucket);
            ++entries;
        }
    }
    EXPECT_EQ(entries, 1u);
}

TEST_F(StandInObjectStoreTest, DelaysRunOnTheVirtualClock)
{
    StandInObjectStore store(system);
    // The delay for the operation and the delay for the key add up: 30 + 20 = 50 ms. That is why
    // the call is still pending at 49 and finished one millisecond later.
    store.Control().SetDelay(StandInOperation::PutObject, 30);
    store.Control().SetKeyDelay("slow", 20);
    std::future<void> put =
        SendCall(0, store.GetActor(), &ObjectStore::PutObject, Bucket, std::string("slow"),
                 MemRange("v", 1), ObjectStoreRetryStrategy::None);
    // Lets the request reach the store before the clock moves, so that its delay counts from the
    // present virtual time.
    system.RunUntilIdle();
    system.AdvanceTime(49);
    // A zero wait just polls. A longer real wait would gain nothing, because the virtual clock
    // stands still until the test advances it.
    EXPECT_NE(put.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(store.Storage().Get(Bucket, "slow")) << "stored before the delay ended";
    system.AdvanceTime(1);
    // Has to hold before get(), which would otherwise block on a result that needs more virtual
    // time.
    ASSERT_EQ(put.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    put.get();
    EXPECT_EQ(store.Storage().Get(Bucket, "slow"), "v");
}

TEST_F(StandInObjectStoreTest, FailuresByCallNumberAndByKey)
{
    StandInObjectStore store(system);
    Put(store, "a", "1");
    Put(store, "b", "2");
    // The count starts when the fault is set and covers reads alone: the first read of "a" is
    // served, the second fails, the third is served again.
    store.Control().FailNthCall(StandInOperation::GetObject, 2);
    // Unlike the numbered fault, this one is not used up: both reads of "b" fail. It is tied to
    // GetObject, so the later put to "b" succeeds.
    store.Control().FailKey(
        "b", [] { THROW_EXCEPTION(ObjectNotFoundException(), "b"); }, StandInOperation::GetObject);
    EXPECT_EQ(Get(store, "a", 0, 1), "1");
    EXPECT_EQ(ThrownMessage<ObjectStoreException>([&] { Get(store, "a", 0, 1); }),
              "Stand-in object store failure");
    EXPECT_EQ(Get(store, "a", 0, 1), "1");
    EXPECT_THROW(Get(store, "b", 0, 1), ObjectNotFoundException);
    EXPECT_THROW(Get(store, "b", 0, 1), ObjectNotFoundException);
    Put(store, "b", "3"); // another operation on the key
    // Failed calls count too: three reads of "a" and two of "b" make 5, the puts of "a", "b" and
    // "b" make 3, and Any is their sum, 8.
    EXPECT_EQ(store.Control().Calls(StandInOperation::GetObject), 5u);
    EXPECT_EQ(store.Control().Calls(StandInOperation::PutObject), 3u);
    EXPECT_EQ(store.Control().Calls(StandInOperation::Any), 8u);

    // Eight calls have been made already, yet 1 hits the very next one, so the number is relative
    // to this moment and not to the running total.
    store.Control().FailNthCall(StandInOperation::Any, 1);
    EXPECT_THROW(Put(store, "c", "4"), ObjectStoreException);
    EXPECT_FALSE(store.Storage().Get(Bucket, "c")) << "a failed put stored its object";
    // Also drops the fault on key "b", which is why the read below works and returns the value put
    // while that fault was active.
    store.Control().ClearFaults();
    EXPECT_EQ(Get(store, "b", 0, 1), "3");
}

TEST_F(StandInObjectStoreTest, NextCallsFailWithTheChosenError)
{
    StandInObjectStore store(system);
    Put(store, "a", "1");
    using Control = StandInObjectStoreControl;
    struct Case
    {
        const char* name;
        Control::ErrorThrower error;
        const char* text;
        // Tells whether the error derives from ObjectStoreException. The retriable flag below
        // exists on such errors alone, so a foreign error is expected as false. A reset is a store
        // error whose flag is false.
        bool storeError;
        bool retriable;
    };
    const std::vector<Case> cases = {
        {"retriable", Control::StoreError(true), "Stand-in object store failure", true, true},
        {"final", Control::StoreError(false), "Stand-in object store failure", true, false},
        {"reset", Control::ConnectionReset(), "Connection was reset, retrying on new connection.",
         true, false},
        {"inaccessible", Control::Inaccessible(), "Object store is not accessible.", true, true},
        {"other", Control::NonStoreError(), "Stand-in failure outside the object store", false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Two failures are set per case and both are consumed by the loop; a leftover would hit
        // the next case with the wrong error.
        store.Control().FailNextCalls(StandInOperation::GetObject, 2, c.error);
        for (int call = 0; call < 2; ++call)
        {
            // EXPECT_THROW would not hand over the exception object, which is needed here for its
            // text, base types and flag. ADD_FAILURE records the failure without throwing, so the
            // handler below does not catch it.
            try
            {
                Get(store, "a", 0, 1);
                ADD_FAILURE() << "call " << call << " did not fail";
            }
            catch (const std::exception& error)
            {
                const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
                ASSERT_NE(wrapper, nullptr) << "thrown as a store throws, with its site";
                // GetWhat gives the bare message, which allows an exact comparison.
                EXPECT_STREQ(wrapper->GetWhat(), c.text);
                const auto* storeError = dynamic_cast<const ObjectStoreException*>(&error);
                EXPECT_EQ(storeError != nullptr, c.storeError);
                EXPECT_EQ(storeError != nullptr && storeError->retriable, c.retriable);
            }
        }
        EXPECT_EQ(Get(store, "a", 0, 1), "1") << "the third call is served";
    }

    // This fault does not wear out, and Any makes it cover puts and reads alike; ClearFaults is
    // what ends it.
    store.Control().FailNextCalls(StandInOperation::Any, StandInObjectStoreControl::Forever,
                                  Control::Inaccessible());
    for (int call = 0; call < 50; ++call)
    {
        EXPECT_THROW(Put(store, "b", "2"), ObjectStoreInaccessibleException);
    }
    EXPECT_THROW(Get(store, "a", 0, 1), ObjectStoreInaccessibleException);
    EXPECT_FALSE(store.Storage().Get(Bucket, "b"));
    store.Control().ClearFaults();
    Put(store, "b", "2");
    EXPECT_EQ(store.Storage().Get(Bucket, "b"), "2");
}

TEST_F(StandInObjectStoreTest, HeldCallsWaitForTheirRelease)
{
    StandInObjectStore store(system);
    // Stored before the hold begins, so that a read during the hold has something to return.
    Put(store, "d", "z");
    store.Control().Hold(StandInOperation::PutObject);
    std::vector<std::future<void>> puts;
    for (const char* key : {"a", "b", "c"})
    {
        // Sent without waiting, since a waiting Call to a held operation would not come back. The
        // range points at a string literal, which outlives the pending request.
        puts.push_back(SendCall(0, store.GetActor(), &ObjectStore::PutObject, Bucket,
                                std::string(key), MemRange("v", 1),
                                ObjectStoreRetryStrategy::None));
    }
    system.RunUntilIdle();
    // A minute of virtual time shows that a hold has no time limit of its own.
    system.AdvanceTime(60000);
    EXPECT_EQ(store.Control().HeldCalls(), 3u);
    EXPECT_EQ(puts[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(store.Storage().Keys(Bucket), std::vector<std::string>{"d"})
        << "a held call was served";
    EXPECT_EQ(Get(store, "d", 0, 1), "z") << "other operations are not held";

    // The release is itself asynchronous: the system has to run before its future and those of the
    // held puts are ready.
    std::future<void> released = store.ReleaseHeld(StandInOperation::PutObject);
    system.RunUntilIdle();
    released.get();
    for (std::future<void>& put : puts)
    {
        ASSERT_EQ(put.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        put.get();
    }
    EXPECT_EQ(store.Control().HeldCalls(), 0u);
    // "d" was stored first but comes last, as the keys are listed in key order.
    EXPECT_EQ(store.Storage().Keys(Bucket), (std::vector<std::string>{"a", "b", "c", "d"}));
    Put(store, "e", "y");
    EXPECT_EQ(store.Storage().Get(Bucket, "e"), "y") << "a release ends the hold";
}

TEST_F(StandInObjectStoreTest, CancelledQueryFailsAndStoresNothing)
{
    StandInObjectStore store(system);
    // Keeps the put pending long enough for the cancellation to arrive before anything is stored.
    store.Control().SetDelay(StandInOperation::PutObject, 100);
    ActorRef client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                           [] { return std::make_unique<ScriptedActor>(); });
    std::shared_ptr<FutureMessage> future;
    std::string failure;
    const ActorRef target = store.GetActor();
    // The script captures the test's locals by reference and is still suspended when Tell and
    // RunUntilIdle return, so those locals have to stay alive until it has finished.
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                     auto call = MakeMethodCall(&ObjectStore::PutObject, Bucket, std::string("k"),
                                                MemRange("v", 1), ObjectStoreRetryStrategy::None);
                     auto promise = std::make_unique<Promise<void>>(target);
                     // Taken before the promise moves into the query; afterwards the local pointer
                     // is empty.
                     FutureRef<void> typed = promise->GetTypedFuture();
                     future = typed;
                     target->Tell(std::make_unique<Query<void>>(self.GetSelf(), std::move(call),
                                                                std::move(promise)),
                                  self.GetHost());
                     try
                     {
                         // Suspends the script until the query is answered, letting the test go on
                         // to cancel it. The cancellation comes back as an exception from this
                         // line; if the put succeeded instead, failure would stay empty and the
                         // check on its text would fail.
                         self.Await(typed);
                     }
                     catch (const ObjectStoreOperationCancelledException& error)
                     {
                         failure = error.what();
                     }
                 }),
                 nullptr);
    system.RunUntilIdle();
    ASSERT_NE(future, nullptr);
    // The pending query is identified by its future, which the script has copied out for this
    // purpose.
    target->Tell(std::make_unique<CancelMessage>(future), nullptr);
    // Runs the full delay out, so a put that ignored the cancellation would have stored "k" by the
    // check below.
    system.AdvanceTime(100);
    EXPECT_NE(failure.find("Operation was cancelled!"), std::string::npos) << failure;
    EXPECT_FALSE(store.Storage().Get(Bucket, "k"));
}

TEST_F(StandInObjectStoreTest, UrlsAndRecordedConfiguration)
{
    StandInObjectStore store(system);
    // The checksum is recorded as plain text beside the bytes: it is compared with the one a
    // reader expects and comes back as the etag.
    store.Storage().SetUrl("https://host/file", {"abcdef", std::string("sum1")});
    MutableBuffer buffer(4);
    BasicMutableBuffer* target = &buffer;
    // Starts as true so that the false seen later proves the store wrote to it.
    bool cacheHit = true;
    GetObjectOptions options;
    options.cacheHit = &cacheHit;
    // Reading from offset 3 of six bytes leaves three, so the 4-byte buffer is only partly filled
    // with "def".
    const MemRange placed = Call(
        system, store.GetActor(), &HttpObjectStore::GetObject, std::string("https://host/file"),
        std::optional<std::string>("sum1"), target, std::uint64_t{3}, options);
    EXPECT_EQ(std::string(placed.GetBegin(), placed.GetSize()), "def");
    EXPECT_FALSE(cacheHit);
    EXPECT_EQ(ThrownMessage<HttpStoreInvalidChecksumException>([&] {
                  Call(system, store.GetActor(), &HttpObjectStore::GetObject,
                       std::string("https://host/file"), std::optional<std::string>("sum2"), target,
                       std::uint64_t{0}, GetObjectOptions{});
              }),
              "Expected checksum sum2 , actual checksum: sum1");
    const HeadObjectResult head = Call(system, store.GetActor(), &HttpObjectStore::HeadObject,
                                       std::string("https://host/file"));
    EXPECT_EQ(head.contentLength, 6u);
    EXPECT_EQ(head.etag, "sum1");
    // A size query for an unknown URL reports a status instead of throwing.
    EXPECT_EQ(Call(system, store.GetActor(), &HttpObjectStore::FetchHttpFileSize,
                   std::string("https://host/missing"))
                  .status,
              HttpFileSizeStatus::Unavailable);

    const ConnectionParams params = {{"bucketName", "b2"}, {"objectPrefix", "p2"}};
    // The parameters have to show up twice: as the current connection parameters and as the single
    // entry in the control's record of reconfigurations.
    Call(system, store.GetActor(), &ObjectStoreConfig::Reconfigure, params);
    EXPECT_EQ(Call(system, store.GetActor(), &ObjectStoreConfig::GetConnectionParams), params);
    EXPECT_EQ(store.Control().Reconfigurations(), std::vector<ConnectionParams>{params});
}

} // namespace StandInObjectStoreTestLocal
