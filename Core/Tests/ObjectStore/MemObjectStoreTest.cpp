/*
 * Drives the in-memory object store through actor calls from the test thread and checks its
 * answers: bounded reads, rewrites, listings, bucket rules, trace lines and a scheduler interface
 * with nothing to report. The fixture owns one actor system with one store, and its helpers put
 * and read with calls that wait for the answer. Where the order of answers matters, requests are
 * queued with SendCall and the system is run batch by batch. Buffers and byte ranges reach the
 * store as pointers into the test's memory, so that memory has to outlive the request.
 */
#include "ObjectStore/MemObjectStore/MemObjectStore.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/OneCoreScope.h"
#include "ObjectStore/Common/BorrowingBuffer.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace MemObjectStoreTestLocal {

using ActorsTest::Call;

const std::string Bucket = "bucket";

class MemObjectStoreTest : public ::testing::Test
{
protected:
    // The bucket name goes to the store's own constructor, so with the default the tests can put
    // objects without a CreateBucket first.
    explicit MemObjectStoreTest(const std::string& bucket = Bucket)
        : store(system.CreateActorOf(&system.GetDispatcher(), "MemObjectStore",
                                     [bucket] { return std::make_unique<MemObjectStore>(bucket); }))
    {}

    // The range only points into `bytes`. A temporary string is fine as the argument because the
    // call returns after the store has answered.
    void Put(const std::string& key, const std::string& bytes, const std::string& bucket = Bucket)
    {
        Call(system, store, &ObjectStore::PutObject, bucket, key,
             MemRange(bytes.data(), bytes.size()), ObjectStoreRetryStrategy::None);
    }

    // The bytes placed by a read of `buffer`'s size from `offset`.
    std::string Get(const std::string& key, std::uint64_t offset, MutableBuffer& buffer)
    {
        BasicMutableBuffer* target = &buffer;
        const MemRange placed = Call(system, store, &ObjectStore::GetObject, Bucket, key, target,
                                     offset, GetObjectOptions{});
        // This holds for reads that place nothing too: the empty range must still start where the
        // buffer does.
        EXPECT_EQ(placed.GetBegin(), buffer.GetBegin()) << "placed at the buffer's start";
        return std::string(placed.GetBegin(), placed.GetSize());
    }

    // Asks for the size first so that the buffer fits exactly. For a missing key the HeadObject
    // already throws, which lets callers expect ObjectNotFoundException from here.
    std::string GetAll(const std::string& key)
    {
        const ObjectInfo info = Call(system, store, &ObjectStore::HeadObject, Bucket, key);
        MutableBuffer buffer(info.size);
        return Get(key, 0, buffer);
    }

    // Keeps the page's order, so comparing the result with a vector checks the listing's order as
    // well as its content.
    std::vector<std::string> Keys(const std::vector<ObjectInfo>& page)
    {
        std::vector<std::string> keys;
        for (const ObjectInfo& info : page)
        {
            keys.push_back(info.key);
        }
        return keys;
    }

    // Has to stay declared before `store`: members are initialized in declaration order, and the
    // store's actor is created on this system.
    TestActorSystem system;
    ActorRef store;
};

TEST_F(MemObjectStoreTest, ReadsAreBoundedByTheObjectAndTheBuffer)
{
    Put("four", "abcd");
    struct Case
    {
        std::uint64_t offset;
        std::size_t bufferSize;
        std::string expected;
    };
    // The count placed is the smaller of the buffer's size and what is left after the offset:
    // offset 1 with 10 bytes of room gives 4 - 1 = 3. At offset 4 nothing is left, and 5, past the
    // end, is answered the same way rather than with an error.
    const std::vector<Case> cases = {
        {0, 4, "abcd"}, {1, 10, "bcd"}, {1, 2, "bc"}, {3, 1, "d"}, {4, 10, ""}, {5, 10, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", buffer " +
                     std::to_string(c.bufferSize));
        MutableBuffer buffer(c.bufferSize);
        // A known filler makes stray writes visible: after "bcd" goes into 10 bytes, the other 7
        // must still be 'x'.
        std::memset(buffer.GetData(), 'x', c.bufferSize);
        EXPECT_EQ(Get("four", c.offset, buffer), c.expected);
        EXPECT_EQ(buffer.GetSize(), c.bufferSize) << "the buffer never changes size";
        const std::string rest(buffer.GetBegin() + c.expected.size(),
                               c.bufferSize - c.expected.size());
        EXPECT_EQ(rest, std::string(rest.size(), 'x')) << "bytes past the placed ones untouched";
    }
}

TEST_F(MemObjectStoreTest, ObjectsOfEverySizeReadBackAsPut)
{
    // Around the page size the store maps objects by, and a block's object; each key's bytes
    // differ, so that an object reading another's would show.
    const std::vector<std::size_t> sizes = {1, 4095, 4096, 4097, 3 * 4096 + 5, 256 * 1024 + 13};
    std::vector<std::string> contents;
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        std::string bytes(sizes[i], '\0');
        for (std::size_t at = 0; at < bytes.size(); ++at)
        {
            // The pattern repeats every 26 bytes and is shifted by one letter per object: position
            // 0 holds 'a' in object 0 and 'b' in object 1, position 1 holds 'h' and 'i'. A wrong
            // offset or a wrong object therefore changes the text.
            bytes[at] = static_cast<char>('a' + (at * 7 + i) % 26);
        }
        Put("object-" + std::to_string(i), bytes);
        // Moved only after the put, which reads from `bytes`.
        contents.push_back(std::move(bytes));
    }
    // Reading starts once all objects are stored, so a later put that damaged an earlier object
    // would be noticed.
    for (std::size_t i = 0; i < sizes.size(); ++i)
    {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(GetAll("object-" + std::to_string(i)), contents[i]);
    }
}

TEST_F(MemObjectStoreTest, ARewriteReplacesTheObjectWhole)
{
    Put("key", "a long first content");
    const ObjectInfo first = Call(system, store, &ObjectStore::HeadObject, Bucket, "key");
    Put("key", "short");
    const ObjectInfo second = Call(system, store, &ObjectStore::HeadObject, Bucket, "key");
    EXPECT_EQ(GetAll("key"), "short");
    EXPECT_EQ(second.size, 5u);
    // Equality is allowed because both puts can fall into the same tick of the clock.
    EXPECT_GE(second.lastModified, first.lastModified);
    // 20 bytes is the length of the first content, so leftovers of it would have room to appear
    // behind "short".
    MutableBuffer buffer(20);
    EXPECT_EQ(Get("key", 0, buffer), "short") << "no old bytes past the new end";
    // Offset 6 lies inside the old 20 bytes but past the new 5, so only the current size may bound
    // the read.
    EXPECT_EQ(Get("key", 6, buffer), "") << "an offset past the new end finds nothing";

    Put("key", "a longer second content");
    EXPECT_EQ(GetAll("key"), "a longer second content");
    // An object without bytes is still an object: HeadObject finds it and reports size 0 instead
    // of throwing.
    Put("key", "");
    EXPECT_EQ(Call(system, store, &ObjectStore::HeadObject, Bucket, "key").size, 0u);
}

// A target that borrows gets the stored object's own bytes, with no copy into its memory; the
// loan holds the object it found, which a rewrite or a delete of the key never changes.
TEST_F(MemObjectStoreTest, ABorrowingTargetGetsTheObjectsBytesAsTheReadFoundThem)
{
    const std::string first = "the first content";
    Put("key", first);
    MutableBuffer memory(8);
    std::memset(memory.GetData(), 'x', memory.GetSize());
    BorrowingBuffer borrower(memory);
    BasicMutableBuffer* target = &borrower;
    // From offset 4 there are 13 bytes left, "first content", and the target's 8 bytes cut them to
    // "first co".
    const MemRange placed = Call(system, store, &ObjectStore::GetObject, Bucket, "key", target,
                                 std::uint64_t{4}, GetObjectOptions{});
    ASSERT_TRUE(borrower.HasLoan());
    EXPECT_EQ(placed.GetBegin(), borrower.GetLoan().GetBegin()) << "the answer is the loan";
    EXPECT_EQ(std::string(placed.GetBegin(), placed.GetSize()), "first co")
        << "bounded by the target's size as a copy is";
    EXPECT_EQ(std::string(memory.GetBegin(), memory.GetSize()), std::string(8, 'x'))
        << "the target's memory is untouched";

    // The put takes the key away from the lent object and the delete then removes the key itself.
    // `placed` can still be read only because `borrower` holds the loan.
    Put("key", "rewritten");
    Call(system, store, &ObjectStore::DeleteObject, Bucket, "key");
    EXPECT_EQ(std::string(placed.GetBegin(), placed.GetSize()), "first co")
        << "the loan keeps the object it found";
    // Taking the lender ends the borrower's loan and passes the hold on the bytes to the caller,
    // here until the test ends.
    const std::shared_ptr<const void> lender = borrower.TakeLender();
    EXPECT_FALSE(borrower.HasLoan());
    EXPECT_NE(lender, nullptr);

    // Nothing to lend: nothing lent, the target untouched.
    Put("short", "abc");
    // "abc" has 3 bytes, so offset 3 is exactly its end and 4 is beyond it.
    for (const std::uint64_t offset : {std::uint64_t{3}, std::uint64_t{4}})
    {
        BorrowingBuffer empty(memory);
        BasicMutableBuffer* emptyTarget = &empty;
        const MemRange none = Call(system, store, &ObjectStore::GetObject, Bucket, "short",
                                   emptyTarget, offset, GetObjectOptions{});
        EXPECT_EQ(none.GetSize(), 0u);
        EXPECT_FALSE(empty.HasLoan());
    }
    EXPECT_EQ(std::string(memory.GetBegin(), memory.GetSize()), std::string(8, 'x'));
}

// Large reads queued together are copied beside the actor, which serves the calls behind them
// meanwhile: a rewrite and a delete of the key being read are answered first, yet the read gets
// the object as it was when the read found it, whole; a small read is answered on the actor.
TEST_F(MemObjectStoreTest, LargeReadsCopyBesideTheActorFromTheObjectTheyFound)
{
    // The order of answers checked below depends on a copy running beside the actor.
    if (CoresScope::Available() < 2)
    {
        GTEST_SKIP() << "on one core every copy stays on the actor";
    }
    // Twice the minimum keeps both reads over the size for copying off the actor, even the one
    // that starts at offset 1.
    const std::size_t large = 2 * OffActorCopyMinimum;
    const std::string first(large, 'a');
    const std::string second(large, 'b');
    Put("key", first);
    Put("other", second);
    Put("small", "tiny");
    MutableBuffer intoKey(large);
    MutableBuffer intoOther(large);
    MutableBuffer intoSmall(16);
    BasicMutableBuffer* keyTarget = &intoKey;
    BasicMutableBuffer* otherTarget = &intoOther;
    BasicMutableBuffer* smallTarget = &intoSmall;
    // Has to live until the rewrite is answered, since the request carries only a range into it.
    const std::string replacement(large, 'c');
    // SendCall queues without running anything, so all five requests are waiting before the first
    // batch. The reads come before the rewrite and the delete of their keys and must therefore
    // find the old objects.
    auto readKey =
        ActorsTest::SendCall(0, store, &ObjectStore::GetObject, Bucket, std::string("key"),
                             keyTarget, std::uint64_t{0}, GetObjectOptions{});
    auto readOther =
        ActorsTest::SendCall(0, store, &ObjectStore::GetObject, Bucket, std::string("other"),
                             otherTarget, std::uint64_t{1}, GetObjectOptions{});
    auto rewrite = ActorsTest::SendCall(
        0, store, &ObjectStore::PutObject, Bucket, std::string("key"),
        MemRange(replacement.data(), replacement.size()), ObjectStoreRetryStrategy::None);
    auto remove =
        ActorsTest::SendCall(0, store, &ObjectStore::DeleteObject, Bucket, std::string("other"));
    auto readSmall =
        ActorsTest::SendCall(0, store, &ObjectStore::GetObject, Bucket, std::string("small"),
                             smallTarget, std::uint64_t{0}, GetObjectOptions{});
    const auto ready = [](auto& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    std::vector<std::string> order;
    // After each batch, every request that has become ready is noted once, in the order of the
    // list below. That order makes the checks strict: if a read and the change to its key became
    // ready in the same batch, the read would be noted first and the comparison would fail.
    while (system.RunOneBatch())
    {
        for (auto [name, done] :
             {std::pair{"readKey", ready(readKey)}, std::pair{"readOther", ready(readOther)},
              std::pair{"rewrite", ready(rewrite)}, std::pair{"remove", ready(remove)},
              std::pair{"readSmall", ready(readSmall)}})
        {
            if (done && std::find(order.begin(), order.end(), name) == order.end())
            {
                order.push_back(name);
            }
        }
    }
    // Stops here if a request was left unanswered, because get() on its future would block the
    // test thread.
    ASSERT_EQ(order.size(), 5u);
    EXPECT_LT(std::find(order.begin(), order.end(), "rewrite") - order.begin(),
              std::find(order.begin(), order.end(), "readKey") - order.begin());
    EXPECT_LT(std::find(order.begin(), order.end(), "remove") - order.begin(),
              std::find(order.begin(), order.end(), "readOther") - order.begin());
    const MemRange key = readKey.get();
    EXPECT_EQ(std::string(key.GetBegin(), key.GetSize()), first);
    const MemRange other = readOther.get();
    // The read began at offset 1, so it has one byte less than the object. The delete answered
    // before it has not cut it short.
    EXPECT_EQ(std::string(other.GetBegin(), other.GetSize()), second.substr(1));
    const MemRange small = readSmall.get();
    EXPECT_EQ(std::string(small.GetBegin(), small.GetSize()), "tiny");
    EXPECT_EQ(GetAll("key"), replacement);
    EXPECT_THROW(GetAll("other"), ObjectNotFoundException);
}

TEST_F(MemObjectStoreTest, MissingBucketsAndObjectsFailAndChangeNothing)
{
    Put("kept", "data");
    MutableBuffer buffer(4);
    BasicMutableBuffer* target = &buffer;
    ListObjectsContext context;
    const std::string data = "new";
    const MemRange range(data.data(), data.size());

    // "kept" exists in the default bucket but not in "none", and the exception has to name the
    // missing bucket rather than a missing object. The names in the table only label a failure.
    const std::vector<std::pair<std::string, std::function<void()>>> missingBucket = {
        {"EmptyBucket", [&] { Call(system, store, &ObjectStore::EmptyBucket, "none"); }},
        {"DeleteBucket", [&] { Call(system, store, &ObjectStore::DeleteBucket, "none", ""); }},
        {"GetObject",
         [&] {
             Call(system, store, &ObjectStore::GetObject, "none", "kept", target, 0,
                  GetObjectOptions{});
         }},
        {"PutObject",
         [&] {
             Call(system, store, &ObjectStore::PutObject, "none", "kept", range,
                  ObjectStoreRetryStrategy::None);
         }},
        {"HeadObject", [&] { Call(system, store, &ObjectStore::HeadObject, "none", "kept"); }},
        {"DeleteObject", [&] { Call(system, store, &ObjectStore::DeleteObject, "none", "kept"); }},
        {"ListObjects",
         [&] { Call(system, store, &ObjectStore::ListObjects, "none", "", &context); }},
    };
    for (const auto& [name, call] : missingBucket)
    {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), BucketNotFoundException);
    }

    // Deleting a key that is not there is an error, not a silent success. PutObject is left out
    // because it creates the object, and ListObjects because finding no keys is a valid answer.
    const std::vector<std::pair<std::string, std::function<void()>>> missingObject = {
        {"GetObject",
         [&] {
             Call(system, store, &ObjectStore::GetObject, Bucket, "none", target, 0,
                  GetObjectOptions{});
         }},
        {"HeadObject", [&] { Call(system, store, &ObjectStore::HeadObject, Bucket, "none"); }},
        {"DeleteObject", [&] { Call(system, store, &ObjectStore::DeleteObject, Bucket, "none"); }},
    };
    for (const auto& [name, call] : missingObject)
    {
        SCOPED_TRACE(name);
        EXPECT_THROW(call(), ObjectNotFoundException);
    }

    // Asking for a missing bucket answers false instead of throwing, and it also shows that the
    // failed PutObject did not create "none".
    EXPECT_FALSE(Call(system, store, &ObjectStore::BucketExists, "none", ""));
    EXPECT_EQ(GetAll("kept"), "data");
    EXPECT_EQ(Keys(Call(system, store, &ObjectStore::ListObjects, Bucket, "", nullptr)),
              std::vector<std::string>{"kept"});
}

TEST_F(MemObjectStoreTest, BucketLifecycle)
{
    Put("object", "x");
    Call(system, store, &ObjectStore::CreateBucket, Bucket, "prefix");
    EXPECT_EQ(GetAll("object"), "x") << "creating an existing bucket keeps its objects";

    // Caught by hand to look at the text as well as the type. FAIL leaves the test at once should
    // the delete go through.
    try
    {
        Call(system, store, &ObjectStore::DeleteBucket, Bucket, "");
        FAIL() << "a bucket with an object was deleted";
    }
    catch (const BucketNotEmptyException& error)
    {
        // The qualified call reads the text ObjectStoreException itself returns, passing over any
        // override in the thrown class.
        EXPECT_STREQ(error.ObjectStoreException::what(), "Bucket is not empty!");
    }
    EXPECT_TRUE(Call(system, store, &ObjectStore::BucketExists, Bucket, ""));

    // Emptying removes the objects but keeps the bucket, and only then does the same DeleteBucket
    // succeed.
    Call(system, store, &ObjectStore::EmptyBucket, Bucket);
    EXPECT_TRUE(Call(system, store, &ObjectStore::BucketExists, Bucket, ""));
    EXPECT_THROW(Call(system, store, &ObjectStore::HeadObject, Bucket, "object"),
                 ObjectNotFoundException);
    Call(system, store, &ObjectStore::DeleteBucket, Bucket, "");
    EXPECT_FALSE(Call(system, store, &ObjectStore::BucketExists, Bucket, ""));

    // The store is not tied to the bucket it was started with: once that is gone, another can be
    // created and used.
    Call(system, store, &ObjectStore::CreateBucket, "other", "");
    Put("a", "1", "other");
    // No object's key starts with this prefix, yet the answer is true: the prefix does not narrow
    // the question.
    EXPECT_TRUE(Call(system, store, &ObjectStore::BucketExists, "other", "any prefix"));
}

TEST_F(MemObjectStoreTest, ListingPagesByTwentyFive)
{
    std::set<std::string> expected;
    for (int i = 0; i < 60; ++i)
    {
        char key[16];
        // Padding to three digits makes text order equal to number order: "p/009" sorts before
        // "p/010".
        std::snprintf(key, sizeof key, "p/%03d", i);
        // Object i holds i bytes, so a listed size can be checked against its key: "p/017" must
        // report 17.
        Put(key, std::string(static_cast<std::size_t>(i), 'z'));
        expected.insert(key);
    }
    // Sorts right after the "p/" keys, so the last page has to stop at the prefix and not merely
    // at the end of the bucket.
    Put("q/outside", "");

    // The context carries the position from one call to the next, so the same one must be passed
    // for all pages. 60 keys give pages of 25, 25 and 10, and only the last clears `truncated`.
    ListObjectsContext context;
    std::vector<std::string> listed;
    const std::vector<std::pair<std::size_t, bool>> pages = {{25, true}, {25, true}, {10, false}};
    for (const auto& [size, truncated] : pages)
    {
        const std::vector<ObjectInfo> page =
            Call(system, store, &ObjectStore::ListObjects, Bucket, "p/", &context);
        EXPECT_EQ(page.size(), size);
        EXPECT_EQ(context.truncated, truncated);
        for (const ObjectInfo& info : page)
        {
            listed.push_back(info.key);
            EXPECT_EQ(info.size, std::stoul(info.key.substr(2)));
        }
    }
    EXPECT_TRUE(context.marker.empty());
    EXPECT_EQ(listed, std::vector<std::string>(expected.begin(), expected.end()))
        << "every key once, in ascending order";

    EXPECT_EQ(Call(system, store, &ObjectStore::ListObjects, Bucket, "p/", nullptr).size(), 25u)
        << "without a context the first page";
}

TEST_F(MemObjectStoreTest, ListingFiltersByPrefix)
{
    for (const char* key : {"a", "ab", "abc", "abd", "abcd", "ac", "b", "abc/x"})
    {
        Put(key, key);
    }
    // The keys went in unsorted and come back sorted by byte: "abc/x" precedes "abcd" because '/'
    // is lower than 'd'. "ab" is shorter than the prefix and "abd" differs from it, so neither
    // appears.
    ListObjectsContext context;
    EXPECT_EQ(Keys(Call(system, store, &ObjectStore::ListObjects, Bucket, "abc", &context)),
              (std::vector<std::string>{"abc", "abc/x", "abcd"}));
    EXPECT_FALSE(context.truncated);
    EXPECT_EQ(Keys(Call(system, store, &ObjectStore::ListObjects, Bucket, "", nullptr)).size(), 8u);

    // The context claims an unfinished listing whose marker lies beyond the last key. The answer
    // is an empty page, and the context is reset so that a paging loop ends.
    ListObjectsContext pastTheEnd{true, "zzz"};
    EXPECT_TRUE(Call(system, store, &ObjectStore::ListObjects, Bucket, "", &pastTheEnd).empty());
    EXPECT_FALSE(pastTheEnd.truncated);
    EXPECT_TRUE(pastTheEnd.marker.empty());
}

// Reads find an object by its key and the listing walks the keys in order: after any run of
// puts, rewrites, deletes and an emptying, both see the same objects. The keys share a long
// prefix, as object names do, and some are prefixes of others.
TEST_F(MemObjectStoreTest, ReadsAndTheListingAgreeThroughPutsRewritesAndDeletes)
{
    const std::string prefix = "filespace-0123456789abcdef/blocks/" + std::string(48, 'p');
    // The model of what the store should hold. Each change to the store has to be made here too;
    // being a sorted map, it also gives the order the listing must have.
    std::map<std::string, std::string> expected;
    // Compares both ways into the store with the model: pages are gathered until one is not
    // truncated, then each expected key is read by name. With an empty model the listing still
    // runs once and must find nothing.
    const auto check = [&](const std::string& when) {
        SCOPED_TRACE(when);
        std::vector<std::string> listed;
        ListObjectsContext context;
        do
        {
            for (const std::string& key :
                 Keys(Call(system, store, &ObjectStore::ListObjects, Bucket, prefix, &context)))
            {
                listed.push_back(key);
            }
        } while (context.truncated);
        std::vector<std::string> keys;
        for (const auto& [key, bytes] : expected)
        {
            keys.push_back(key);
            EXPECT_EQ(GetAll(key), bytes) << key;
        }
        EXPECT_EQ(listed, keys);
    };
    const auto put = [&](const std::string& key, const std::string& bytes) {
        Put(key, bytes);
        expected[key] = bytes;
    };
    for (int i = 0; i < 40; ++i)
    {
        // Even i gives 0 to 38, odd i counts down from 999 to 961, so keys do not arrive in sorted
        // order. With the "/" twin of each there are 80 objects, enough for four pages.
        const std::string key = prefix + std::to_string(i % 2 == 0 ? i : 1000 - i);
        put(key, "first " + key);
        put(key + "/", "longer " + key);
    }
    check("after the first puts");

    // Every third i loses its key while the "/" twin, which has that key as a prefix, is rewritten
    // and must survive. That removes 14 of the 80 objects.
    for (int i = 0; i < 40; i += 3)
    {
        const std::string key = prefix + std::to_string(i % 2 == 0 ? i : 1000 - i);
        Call(system, store, &ObjectStore::DeleteObject, Bucket, key);
        expected.erase(key);
        EXPECT_THROW(Call(system, store, &ObjectStore::HeadObject, Bucket, key),
                     ObjectNotFoundException);
        EXPECT_THROW(Call(system, store, &ObjectStore::DeleteObject, Bucket, key),
                     ObjectNotFoundException)
            << "a key is deleted once";
        put(key + "/", "rewritten " + key);
    }
    check("after deletes and rewrites");

    // "0" went in the loop above, at i = 0; "4" is no multiple of 3 and was kept. So one put
    // creates a key anew and the other replaces an object.
    put(prefix + "0", "back after its delete");
    put(prefix + "4", "a kept key rewritten");
    check("after a deleted key is put again");

    Call(system, store, &ObjectStore::EmptyBucket, Bucket);
    expected.clear();
    check("after the bucket is emptied");
    // "2" was never deleted by itself, so only the emptying can have removed it.
    EXPECT_THROW(Call(system, store, &ObjectStore::HeadObject, Bucket, prefix + "2"),
                 ObjectNotFoundException);
    put(prefix + "2", "after the emptying");
    check("after a put into the emptied bucket");
}

TEST_F(MemObjectStoreTest, ConfigurationAndTheUnsupportedOperation)
{
    EXPECT_EQ(Call(system, store, &ObjectStore::GetType), ObjectStore::Type::InMemory);
    EXPECT_TRUE(Call(system, store, &ObjectStoreConfig::GetConnectionParams).empty());
    const ConnectionParams params = {{"endpoint", "anything"}, {"virtualAddressing", ""}};
    // The parameters are kept and handed back unchanged. They are read again only after the two
    // calls below, which must not disturb them.
    Call(system, store, &ObjectStoreConfig::Reconfigure, params);
    Call(system, store, &ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{3, 4});
    Call(system, store, &ObjectStoreConfig::ResetConnections);
    EXPECT_EQ(Call(system, store, &ObjectStoreConfig::GetConnectionParams), params);
    EXPECT_THROW(Call(system, store, &RemoteCacheControl::ChangedRemoteCacheConfiguration,
                      std::optional<RemoteCacheConfiguration>()),
                 NotImplementedException);
}

TEST_F(MemObjectStoreTest, EachOperationWritesATraceLine)
{
    // Has to exist before the first operation, or the PutObject line would be missed.
    LogCapture capture;
    Put("k", "abc");
    MutableBuffer buffer(10);
    // The trace gives the room offered, len=10, not the 2 bytes that can be read from offset 1.
    Get("k", 1, buffer);
    Call(system, store, &ObjectStore::ListObjects, Bucket, "pre", nullptr);
    Call(system, store, &ObjectStore::DeleteObject, Bucket, "k");
    for (const char* line : {"MemObjectStore::PutObject bucket=bucket, key=k, len=3",
                             "MemObjectStore::GetObject bucket=bucket, key=k, len=10, offset=1",
                             "MemObjectStore::ListObjects bucket=bucket, prefix=pre",
                             "MemObjectStore::DeleteObject bucket=bucket, key=k"})
    {
        EXPECT_TRUE(capture.Contains(LogLevel::Trace, line)) << line;
    }
}

TEST_F(MemObjectStoreTest, ReportsItselfAsASchedulerWithNothingToReport)
{
    // Done first so that the zeros below mean something: the store does not count its own
    // operations, not even the 3 bytes put here.
    Put("k", "abc");
    const ObjectStoreInfo info = Call(system, store, &ObjectStoreSchedulerBase::GetInfo);
    EXPECT_FALSE(info.accessible);
    // The counters are added up, so one check covers them all.
    EXPECT_EQ(info.getWindow + info.putWindow + info.getMaxRequests + info.putMaxRequests, 0u);
    EXPECT_EQ(info.getLatencyLevel + info.putLatencyLevel, 0);

    const ObjectStorePerformance performance =
        Call(system, store, &ObjectStoreSchedulerBase::GetPerformance);
    for (const OperationStats* stats : {&performance.getStats, &performance.putStats,
                                        &performance.deleteStats, &performance.listStats})
    {
        EXPECT_EQ(stats->scheduledRequests + stats->succeededRequests + stats->failedRequests +
                      stats->canceledRequests + stats->activeRequests + stats->totalTime,
                  0u);
        // The histogram keeps its regular limits even though nothing was recorded in it.
        EXPECT_EQ(stats->latencies.GetLimits(), OperationStats::LatencyLimits());
    }
    EXPECT_EQ(performance.totalGetBytes + performance.totalPutBytes + performance.totalListEntries,
              0u);

    // The scheduler's operations change nothing of the store.
    Call(system, store, &ObjectStoreSchedulerBase::Ping);
    Call(system, store, &ObjectStoreSchedulerBase::Disconnect);
    Call(system, store, &ObjectStoreSchedulerBase::SetGetLimiterConfig,
         ObjectStoreSchedulerConfig{0, 0.0, 0.0});
    Call(system, store, &ObjectStoreSchedulerBase::ResetConnections);
    // Objects survive the disconnect and the reset, and reads go on although the GET limiter was
    // given all zeros.
    EXPECT_EQ(GetAll("k"), "abc");
}

class MemObjectStoreWithoutBucketTest : public MemObjectStoreTest
{
protected:
    MemObjectStoreWithoutBucketTest()
        : MemObjectStoreTest("")
    {}
};

TEST_F(MemObjectStoreWithoutBucketTest, HasNoBucket)
{
    EXPECT_FALSE(Call(system, store, &ObjectStore::BucketExists, "", ""));
    EXPECT_FALSE(Call(system, store, &ObjectStore::BucketExists, Bucket, ""));
    // A put into a bucket the store does not have fails; it does not create the bucket on the way.
    EXPECT_THROW(Put("k", "v"), BucketNotFoundException);
}

} // namespace MemObjectStoreTestLocal
