/*
 * Tests FileLockingManager, which keeps granted locks in memory and mirrors each one as a record
 * key in a meta store. Two managers share one recording in-memory store but not their memory, so
 * one learns of the other's locks through ApplyRemoteUpdate or RebuildState. Manager calls that
 * may reach the store run on a node's scripted actor, and what they throw is rethrown on the test
 * thread. The tests then compare three views: the manager's list of locks, the keys in the store
 * and the log of store calls, in which chosen calls can be made to fail.
 */
#include "FileSystem/Locking/FileLockingManager.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Locking/FileLockKeys.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace FileLockingManagerTestLocal {

using KeyRangeLocking::LockedInterval;
using KeyRangeLocking::LockOwner;
using KeyRangeLocking::LockType;

// Handles of node 7 (A) and node 8 (B).
const LockOwner HandleA{7, 1};
// Node 7's second handle is an owner of its own: its request can be refused because of HandleA's
// lock, while UnlockNode(7) clears the locks of both.
const LockOwner HandleA2{7, 2};
const LockOwner HandleB{8, 1};

// Stored keys, expected keys and log lines are all compared in this one form, so a mismatch prints
// readably.
std::string Text(const ConstTuple& tuple)
{
    std::ostringstream text;
    text << tuple;
    return text.str();
}

// The texts of the "Deleting dangling file lock: " lines, in order.
std::vector<std::string> DanglingLines(const LogCapture& capture)
{
    const std::string prefix = "Deleting dangling file lock: ";
    std::vector<std::string> lines;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a "starts with" test. Lines of another level are left out even if the text fits.
        if (record.level == LogLevel::Notice && record.text.rfind(prefix, 0) == 0)
        {
            lines.push_back(record.text.substr(prefix.size()));
        }
    }
    return lines;
}

// Two nodes' managers, each on a scripted actor of its own, over one in-memory lock store that
// records what it is asked and can be told to fail a call.
class FileLockingManagerTest : public ::testing::Test
{
protected:
    FileLockingManagerTest()
    {
        // The actor gets a copy of the shared pointer, so the fixture and the store work on one
        // log: a test can clear it or set failures while the actor is running.
        store = system.CreateActorOf(system.GetDefaultDispatcher(), "LockStore", [log = log] {
            return std::make_unique<RecordingMetaStore>(log);
        });
        nodeA = system.CreateActorOf(system.GetDefaultDispatcher(), "NodeA",
                                     [] { return std::make_unique<ScriptedActor>(); });
        nodeB = system.CreateActorOf(system.GetDefaultDispatcher(), "NodeB",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        // Building a manager makes no logged store call and loads nothing: the first test compares
        // the whole log without clearing it, and a new manager's list stays empty until a lock, an
        // update or a rebuild fills it.
        managerA = std::make_unique<FileLockingManager>(store);
        managerB = std::make_unique<FileLockingManager>(store);
    }

    ~FileLockingManagerTest() override
    {
        // The managers refer to the store, so they go before any actor is stopped, and the store
        // is stopped last.
        managerA.reset();
        managerB.reset();
        system.StopActor(nodeA, 10);
        system.StopActor(nodeB, 10);
        system.StopActor(store, 10);
    }

    // Runs the work on the node's fiber as if it served a call of that priority; rethrows what
    // it threw.
    void On(const ActorRef& node, const std::function<void()>& work, MessagePriority priority = 0)
    {
        // The script captures these locals by reference. That holds because RunUntilIdle below
        // runs the message before this function returns.
        std::exception_ptr error;
        bool ran = false;
        node->Tell(std::make_unique<ScriptMessage>(
                       [&](ResumableActor& actor) {
                           try
                           {
                               // The log notes a priority with each store call, and tests compare
                               // it: UnlockNode run at 5 shows up as "MetaStore.GetIterator@5".
                               actor.SetCurrentPriority(priority);
                               work();
                           }
                           catch (...)
                           {
                               // An exception must not leave the fiber, where the test could not
                               // catch it, so it is carried over to the test thread.
                               error = std::current_exception();
                           }
                           // Set after success and failure alike, so false means that the work did
                           // not reach its end, for example because it still waits for an answer.
                           ran = true;
                       },
                       priority),
                   nullptr);
        system.RunUntilIdle();
        // ASSERT_TRUE returns from the enclosing function, which therefore has to be void; work
        // with a result hands it out through a captured variable, as Lock does.
        ASSERT_TRUE(ran);
        if (error)
        {
            std::rethrow_exception(error);
        }
    }

    bool Lock(FileLockingManager& manager, const ActorRef& node, const LockedInterval& interval,
              LockType type)
    {
        // A failed assertion inside On leaves On alone, and the caller then sees false, the same
        // as a refusal. A store failure arrives as an exception instead.
        bool granted = false;
        On(node, [&] { granted = manager.Lock(interval, type); });
        return granted;
    }

    LockedInterval Bytes(std::uint64_t first, std::uint64_t last, const LockOwner& owner,
                         const FileId& fileId) const
    {
        // Turns an inclusive last byte into a length: (0, 99) gives 100 and (5, 5) gives 1. The
        // last byte must not lie below the first, or the unsigned length comes out as zero or
        // wraps.
        return MakeByteRangeInterval(owner, fileId, first, last - first + 1);
    }
    LockedInterval Bytes(std::uint64_t first, std::uint64_t last, const LockOwner& owner) const
    {
        return Bytes(first, last, owner, file);
    }

    // Every key of both record ranges in the store, as text, in key order.
    std::vector<std::string> StoredRecords()
    {
        // Reads the inner store directly on its actor, past the recorded calls. Looking at the
        // records therefore adds nothing to the log and works while GetIterator is set to fail.
        return ActorsTest::RunInActor<RecordingMetaStore>(
            system, store, [](RecordingMetaStore& actor) {
                std::vector<std::string> keys;
                for (const TupleRange& range : {ByteRangeRecordsRange(), WholeFileRecordsRange()})
                {
                    // Byte-range records are read before whole-file ones, which fixes their order
                    // in the result.
                    const auto records = actor.store.GetIterator(KeyRangeQuery(range));
                    for (; records->IsValid(); records->MoveNext())
                    {
                        keys.push_back(Text(records->GetKey()));
                    }
                }
                return keys;
            });
    }

    // Writes the keys straight into the store, as another client's synchronisation would.
    void PutRecords(const std::vector<Tuple>& keys)
    {
        // Goes past the recorded calls too, so preparing records neither shows in the log nor
        // meets a set failure. No manager is told about the new keys.
        ActorsTest::RunInActor<RecordingMetaStore>(system, store, [&](RecordingMetaStore& actor) {
            auto batch = actor.store.CreateWriteBatch();
            for (const Tuple& key : keys)
            {
                // The key carries the whole lock, that is owner, file, range and type, so the
                // value stays empty.
                batch->Put(key, Tuple());
            }
            actor.store.Commit(std::move(batch));
        });
    }

    // Replaces the whole set of failing calls, so an empty set makes the store work again. Names
    // are those of the log, such as "MetaStore.Commit"; a failing call ends in an
    // InvalidStateException.
    void FailCalls(std::set<std::string> calls) { log->failing = std::move(calls); }

    // Declared first, so that the key stack version is in force before the file ids and the actor
    // system are made and until they are gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    // The 7 belongs to the file's id and says nothing about who may lock it: node 8 takes locks on
    // the same files.
    const FileId file{7, 100};
    const FileId otherFile{7, 101};
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    TestActorSystem system;
    ActorRef store;
    ActorRef nodeA;
    ActorRef nodeB;
    std::unique_ptr<FileLockingManager> managerA;
    std::unique_ptr<FileLockingManager> managerB;
};

TEST_F(FileLockingManagerTest, LockWritesOneRecordAndUnlockDeletesIt)
{
    const LockedInterval bytes = Bytes(0, 99, HandleA);
    const LockedInterval whole = MakeWholeFileInterval(HandleA, otherFile);
    ASSERT_TRUE(Lock(*managerA, nodeA, bytes, LockType::ProtectedWrite));
    ASSERT_TRUE(Lock(*managerA, nodeA, whole, LockType::Exclusive));
    // The expected keys come from MakeLockRecord, so the test checks which records exist, not how
    // a key is laid out.
    const Tuple bytesKey = MakeLockRecord(bytes, LockType::ProtectedWrite).key;
    const Tuple wholeKey = MakeLockRecord(whole, LockType::Exclusive).key;
    EXPECT_EQ(StoredRecords(), (std::vector<std::string>{Text(bytesKey), Text(wholeKey)}));
    // One batch and one commit per interval, at priority 0 whatever the message's priority.
    EXPECT_EQ(log->CallsAt(),
              (std::vector<std::string>{"MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0",
                                        "MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0"}));

    // A refusal writes nothing.
    log->entries.clear();
    // Bytes 50 to 60 lie inside the 0 to 99 that HandleA holds. The empty log shows that the
    // refusal was decided in memory, without asking the store.
    EXPECT_FALSE(Lock(*managerA, nodeA, Bytes(50, 60, HandleA2), LockType::ConcurrentWrite));
    EXPECT_TRUE(log->entries.empty());

    On(nodeA, [&] {
        // Removes the one lock with exactly these bounds; HandleA's whole-file lock on the other
        // file must stay.
        EXPECT_TRUE(managerA->UnlockExactRange(HandleA, bytes.range.begin, bytes.range.end));
    });
    EXPECT_EQ(StoredRecords(), std::vector<std::string>{Text(wholeKey)});
    // The result is the number of locks removed: 1, since the byte range is already gone.
    On(nodeA, [&] { EXPECT_EQ(managerA->Unlock(HandleA), 1u); });
    EXPECT_TRUE(StoredRecords().empty());
    EXPECT_TRUE(managerA->ListLockedRanges().empty());
}

TEST_F(FileLockingManagerTest, RemoteUpdatesChangeMemoryOnly)
{
    const LockedInterval theirs = Bytes(0, 99, HandleA);
    ASSERT_TRUE(Lock(*managerA, nodeA, theirs, LockType::ProtectedWrite));
    const Tuple key = MakeLockRecord(theirs, LockType::ProtectedWrite).key;
    log->entries.clear();

    // B knows nothing of A's lock until the record reaches it.
    EXPECT_TRUE(managerB->ListLockedRanges().empty());
    // An update brings just the key, from which B reads back interval, owner and type. Applying
    // the same put twice leaves two equal entries, so each put needs a delete of its own.
    On(nodeB, [&] {
        managerB->ApplyRemoteUpdate(FileLockingManager::PutUpdate, key);
        managerB->ApplyRemoteUpdate(FileLockingManager::PutUpdate, key);
    });
    const auto held = managerB->ListLockedRanges();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].first, theirs);
    EXPECT_EQ(held[0].second, LockType::ProtectedWrite);
    EXPECT_EQ(held[1].first, theirs);
    // Bytes 90 to 99 overlap A's lock. B refuses from its own memory, which the update alone has
    // filled.
    EXPECT_FALSE(Lock(*managerB, nodeB, Bytes(90, 120, HandleB), LockType::ConcurrentWrite));

    // A delete of an interval B does not hold changes nothing; a delete removes one entry.
    On(nodeB, [&] {
        // Two near misses: the first key ends at byte 98 instead of 99, the second has the right
        // interval but another lock type. An entry goes only when both match.
        managerB->ApplyRemoteUpdate(
            FileLockingManager::DeleteUpdate,
            MakeLockRecord(Bytes(0, 98, HandleA), LockType::ProtectedWrite).key);
        managerB->ApplyRemoteUpdate(FileLockingManager::DeleteUpdate,
                                    MakeLockRecord(theirs, LockType::ConcurrentRead).key);
    });
    EXPECT_EQ(managerB->ListLockedRanges().size(), 2u);
    On(nodeB, [&] { managerB->ApplyRemoteUpdate(FileLockingManager::DeleteUpdate, key); });
    EXPECT_EQ(managerB->ListLockedRanges().size(), 1u);

    // None of it touched the store: A's record stands, untouched.
    EXPECT_TRUE(log->entries.empty());
    EXPECT_EQ(StoredRecords(), std::vector<std::string>{Text(key)});
}

TEST_F(FileLockingManagerTest, ProtectedReadUnderTheOwnersOwnProtectedWrite)
{
    struct Case
    {
        const char* name;
        // `holder` holds [0, 99] in `held`.
        LockType held;
        // The request under test comes from HandleA, so this field decides whether the lock in
        // place is the requester's own.
        LockOwner holder;
        // B also holds [120, 130] in ConcurrentWrite, which conflicts with ProtectedRead.
        bool otherWrites;
        LockType requested;
        bool granted;
    };
    for (const Case& c : std::vector<Case>{
             {"own ProtectedWrite", LockType::ProtectedWrite, HandleA, false,
              LockType::ProtectedRead, true},
             {"another owner's ProtectedWrite", LockType::ProtectedWrite, HandleB, false,
              LockType::ProtectedRead, false},
             {"own ProtectedWrite and another owner's ConcurrentWrite", LockType::ProtectedWrite,
              HandleA, true, LockType::ProtectedRead, false},
             {"own Exclusive gives no reader exemption", LockType::Exclusive, HandleA, false,
              LockType::ConcurrentRead, false},
         })
    {
        // Each case starts with an empty memory, but the store is shared between cases and has to
        // be emptied at the end of each.
        FileLockingManager manager(store);
        ASSERT_TRUE(Lock(manager, nodeA, Bytes(0, 99, c.holder), c.held)) << c.name;
        if (c.otherWrites)
        {
            // Granted, as 120 to 130 does not touch the 0 to 99 already held.
            ASSERT_TRUE(Lock(manager, nodeA, Bytes(120, 130, HandleB), LockType::ConcurrentWrite));
        }
        const std::vector<std::string> before = StoredRecords();
        LogCapture capture("LockingManager", LogLevel::Debug);
        // Bytes 50 to 149 overlap the held lock in 50 to 99 and B's in 120 to 130. The first case
        // is granted over the owner's own ProtectedWrite; the third has the same overlap but fails
        // on B's bytes.
        const LockedInterval wanted = Bytes(50, 149, HandleA);
        EXPECT_EQ(Lock(manager, nodeA, wanted, c.requested), c.granted) << c.name;
        EXPECT_TRUE(
            capture.Contains(LogLevel::Debug, c.granted ? "Lock result 1" : "Lock result 0"))
            << c.name;
        // A refusal must leave the store as it was; a grant adds exactly one record and keeps the
        // held one, even where the two overlap.
        std::vector<std::string> expected = before;
        if (c.granted)
        {
            expected.push_back(Text(MakeLockRecord(wanted, c.requested).key));
            std::sort(expected.begin(), expected.end());
        }
        std::vector<std::string> after = StoredRecords();
        // Text order can differ from key order, since "1000" sorts before "500" as text, so both
        // sides are sorted the same way before they are compared.
        std::sort(after.begin(), after.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(after, expected) << c.name;
        // Clears the locks of either possible holder from memory and store, so that no record of
        // this case reaches the next.
        On(nodeA, [&] {
            manager.UnlockNode(7);
            manager.UnlockNode(8);
        });
        ASSERT_TRUE(StoredRecords().empty()) << c.name;
    }
}

TEST_F(FileLockingManagerTest, UnlockNodeDeletesItsDanglingRecordsInKeyOrderOnly)
{
    // A's run before a crash: two byte ranges and a whole file, never unlocked.
    {
        // The manager is destroyed at the end of this block without unlocking. Its memory goes,
        // its records stay in the store, just as after a crash.
        FileLockingManager crashed(store);
        // Locked before bytes 0 to 9 on purpose for the check below: the clean-up must report 0 to
        // 9 first, which shows key order rather than the order of locking.
        ASSERT_TRUE(Lock(crashed, nodeA, Bytes(500, 599, HandleA2), LockType::ProtectedWrite));
        ASSERT_TRUE(Lock(crashed, nodeA, Bytes(0, 9, HandleA), LockType::ConcurrentRead));
        // Granted although HandleA2 holds bytes of the same file: a whole-file lock and a
        // byte-range lock do not conflict with each other.
        ASSERT_TRUE(
            Lock(crashed, nodeA, MakeWholeFileInterval(HandleA, file), LockType::Exclusive));
    }
    // Nodes on both sides of 7 keep theirs.
    const std::vector<Tuple> neighbours = {
        MakeLockRecord(Bytes(0, 9, LockOwner{6, 1}, otherFile), LockType::ConcurrentRead).key,
        MakeLockRecord(Bytes(0, 9, LockOwner{8, 1}, otherFile), LockType::ConcurrentRead).key,
        MakeLockRecord(MakeWholeFileInterval(LockOwner{6, 3}, otherFile), LockType::ConcurrentRead)
            .key,
        MakeLockRecord(MakeWholeFileInterval(LockOwner{8, 3}, otherFile), LockType::ConcurrentRead)
            .key,
    };
    // In key order these records lie directly around node 7's, so a clean-up range reaching too
    // far at either end would delete one of them.
    PutRecords(neighbours);
    const std::vector<std::string> dangling = {
        Text(MakeLockRecord(Bytes(0, 9, HandleA), LockType::ConcurrentRead).key),
        Text(MakeLockRecord(Bytes(500, 599, HandleA2), LockType::ProtectedWrite).key),
        Text(MakeLockRecord(MakeWholeFileInterval(HandleA, file), LockType::Exclusive).key),
    };

    // The restarted node also holds one lock of the new run, which goes with its record.
    ASSERT_TRUE(Lock(*managerA, nodeA, Bytes(1000, 1000, HandleA), LockType::ConcurrentRead));
    // managerA has not rebuilt its state, so it knows just the new lock; the three records of the
    // earlier run can be found by reading the store alone. Clearing the log leaves UnlockNode's
    // own calls to compare.
    log->entries.clear();
    LogCapture capture("LockingManager", LogLevel::Notice);
    On(
        nodeA, [&] { managerA->UnlockNode(7); }, 5);

    // The new run's lock is missing from these lines: it was released through memory, and its
    // record was gone before the store was read for leftovers.
    EXPECT_EQ(DanglingLines(capture), dangling);
    EXPECT_TRUE(managerA->ListLockedRanges().empty());
    std::vector<std::string> kept;
    for (const Tuple& key : neighbours)
    {
        kept.push_back(Text(key));
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> stored = StoredRecords();
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, kept);
    // The lock in memory goes in one batch of the bag (priority 0); each dangling record in a
    // batch of its own at the message's priority, after one read per range.
    EXPECT_EQ(log->CallsAt(),
              (std::vector<std::string>{"MetaStore.CreateWriteBatch@0", "MetaStore.Commit@0",
                                        "MetaStore.GetIterator@5", "MetaStore.CreateWriteBatch@5",
                                        "MetaStore.Commit@5", "MetaStore.CreateWriteBatch@5",
                                        "MetaStore.Commit@5", "MetaStore.GetIterator@5",
                                        "MetaStore.CreateWriteBatch@5", "MetaStore.Commit@5"}));

    // Nothing left: the next clean-up reads and deletes nothing.
    capture.Clear();
    log->entries.clear();
    On(nodeA, [&] { managerA->UnlockNode(7); });
    EXPECT_TRUE(DanglingLines(capture).empty());
    // Both record ranges are read even when there is nothing to delete, one iterator each, and no
    // batch is made.
    EXPECT_EQ(log->Calls(),
              (std::vector<std::string>{"MetaStore.GetIterator", "MetaStore.GetIterator"}));

    // The rebuilt picture holds the other nodes' records alone.
    On(nodeA, [&] { managerA->RebuildState(); });
    EXPECT_EQ(managerA->ListLockedRanges().size(), neighbours.size());
}

TEST_F(FileLockingManagerTest, UnlockNodeFailureReachesTheCallerAndKeepsTheRecords)
{
    // The records are put past managerA, which holds nothing in memory, so the failures below come
    // from the clean-up of the store.
    PutRecords({MakeLockRecord(Bytes(0, 9, HandleA), LockType::ConcurrentRead).key,
                MakeLockRecord(MakeWholeFileInterval(HandleA, file), LockType::Exclusive).key});
    for (const char* failing :
         {"MetaStore.GetIterator", "MetaStore.CreateWriteBatch", "MetaStore.Commit"})
    {
        // The three names follow the steps of the clean-up: reading a range, making the batch for
        // a record, committing it. Failing at any of them must leave both records in place.
        FailCalls({failing});
        EXPECT_THROW(On(nodeA, [&] { managerA->UnlockNode(7); }), InvalidStateException) << failing;
        EXPECT_EQ(StoredRecords().size(), 2u) << failing;
    }
    FailCalls({});
    // The same manager tries again: the earlier failures must not keep it from finishing the work.
    On(nodeA, [&] { managerA->UnlockNode(7); });
    EXPECT_TRUE(StoredRecords().empty());
}

TEST_F(FileLockingManagerTest, GetLockOwnersSortedAndUnique)
{
    // One manager takes locks for owners of several nodes here: the owner comes from the interval,
    // not from the actor that runs the call.
    const LockOwner node3Lock9{3, 9};
    const LockOwner node3Lock2{3, 2};
    const LockOwner node1{1, 4};
    ASSERT_TRUE(Lock(*managerA, nodeA, Bytes(0, 9, node3Lock9), LockType::ConcurrentRead));
    ASSERT_TRUE(
        Lock(*managerA, nodeA, MakeWholeFileInterval(node3Lock9, file), LockType::ConcurrentRead));
    ASSERT_TRUE(Lock(*managerA, nodeA, Bytes(20, 29, node3Lock2), LockType::Exclusive));
    ASSERT_TRUE(Lock(*managerA, nodeA, Bytes(40, 49, node1), LockType::ProtectedWrite));
    ASSERT_TRUE(Lock(*managerA, nodeA, Bytes(0, 9, HandleB, otherFile), LockType::Exclusive));

    const std::vector<LockOwner> owners = managerA->GetLockOwners(file);
    // Owners sort by node and then by lock: {1, 4}, {3, 2}, {3, 9}. The last holds a byte range
    // and the whole file but is listed once, and HandleB is absent because its lock is on the
    // other file.
    EXPECT_EQ(owners, (std::vector<LockOwner>{node1, node3Lock2, node3Lock9}));
    EXPECT_EQ(managerA->GetLockOwners(otherFile), std::vector<LockOwner>{HandleB});
    EXPECT_TRUE(managerA->GetLockOwners(FileId{7, 102}).empty());
}

TEST_F(FileLockingManagerTest, RebuildStateLoadsEveryRecordAndWritesNothing)
{
    ASSERT_TRUE(Lock(*managerB, nodeB, Bytes(0, 99, HandleB), LockType::ProtectedWrite));
    ASSERT_TRUE(
        Lock(*managerB, nodeB, MakeWholeFileInterval(HandleB, file), LockType::ConcurrentRead));
    ASSERT_TRUE(Lock(*managerB, nodeB, Bytes(0, 9, HandleB, otherFile), LockType::ProtectedRead));
    // A holds something of its own that the store does not have any more: it is dropped.
    On(nodeA, [&] {
        managerA->ApplyRemoteUpdate(FileLockingManager::PutUpdate,
                                    MakeLockRecord(Bytes(5, 5, HandleA), LockType::Exclusive).key);
    });
    log->entries.clear();

    // The store's records replace the memory rather than being merged into it: three records give
    // three locks, and the entry for byte 5 is gone.
    On(nodeA, [&] { managerA->RebuildState(); });
    EXPECT_EQ(log->Calls(),
              (std::vector<std::string>{"MetaStore.GetIterator", "MetaStore.GetIterator"}));
    const auto held = managerA->ListLockedRanges();
    ASSERT_EQ(held.size(), 3u);
    // The list gives whole-file locks before byte ranges, the reverse of the order of the records
    // in the store.
    EXPECT_EQ(held[0], std::pair(MakeWholeFileInterval(HandleB, file), LockType::ConcurrentRead));
    EXPECT_EQ(held[1], std::pair(Bytes(0, 9, HandleB, otherFile), LockType::ProtectedRead));
    EXPECT_EQ(held[2], std::pair(Bytes(0, 99, HandleB), LockType::ProtectedWrite));
    // Byte 99 is the last one B holds, so the refusal shows that the rebuilt range still includes
    // its end.
    EXPECT_FALSE(Lock(*managerA, nodeA, Bytes(99, 99, HandleA), LockType::ConcurrentWrite));

    // The rebuilt bags persist: B's lock removed through A deletes B's record.
    On(nodeA, [&] { EXPECT_EQ(managerA->Unlock(NodeId(8)), 3u); });
    EXPECT_TRUE(StoredRecords().empty());
}

TEST_F(FileLockingManagerTest, MalformedRecordsAreLoggedAndSkipped)
{
    const LockedInterval good = Bytes(0, 99, HandleB);
    const Tuple goodKey = MakeLockRecord(good, LockType::ProtectedWrite).key;
    // Node 9 is neither manager's own node, so the malformed records are somebody else's as far as
    // A and B are concerned.
    const Tuple owner = MakeLockOwnerTuple(9, 1);
    const std::vector<Tuple> malformed = {
        // No lock type: Nil, and above Exclusive.
        MakeTuple(FileLockKeys::ByteRangeRecordKind, owner, file, std::uint64_t{0},
                  std::uint64_t{9}, std::uint8_t{0}),
        MakeTuple(FileLockKeys::WholeFileRecordKind, owner, file, std::uint8_t{6}),
        MakeTuple(FileLockKeys::WholeFileRecordKind, owner, file, std::uint8_t{255}),
        // Too short for their layout.
        MakeTuple(FileLockKeys::ByteRangeRecordKind, owner, file, std::uint64_t{0}),
        MakeTuple(FileLockKeys::WholeFileRecordKind, owner),
    };
    PutRecords(malformed);
    PutRecords({goodKey});

    LogCapture capture("LockingManager", LogLevel::Warning);
    On(nodeA, [&] { managerA->RebuildState(); });
    // The fatal check guards the access to element 0 on the next line, which would be undefined on
    // an empty list.
    ASSERT_EQ(managerA->ListLockedRanges().size(), 1u);
    EXPECT_EQ(managerA->ListLockedRanges()[0], std::pair(good, LockType::ProtectedWrite));
    for (const Tuple& key : malformed)
    {
        // The warning has to contain the key itself, so that the skipped record can be found in
        // the store.
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, Text(key))) << Text(key);
    }

    // Remote updates of the same keys change nothing and do not fail.
    On(nodeB, [&] {
        // A put and a delete both have to read the key, so each malformed key goes through both
        // kinds of update.
        for (const Tuple& key : malformed)
        {
            managerB->ApplyRemoteUpdate(FileLockingManager::PutUpdate, key);
            managerB->ApplyRemoteUpdate(FileLockingManager::DeleteUpdate, key);
        }
    });
    EXPECT_TRUE(managerB->ListLockedRanges().empty());

    // Nothing was deleted: the records are another node's to clean up.
    EXPECT_EQ(StoredRecords().size(), malformed.size() + 1);
    // Locking goes on beside them.
    EXPECT_TRUE(Lock(*managerA, nodeA, Bytes(200, 299, HandleA), LockType::Exclusive));
}

TEST_F(FileLockingManagerTest, FailedRebuildKeepsThePreviousPicture)
{
    ASSERT_TRUE(Lock(*managerB, nodeB, Bytes(0, 99, HandleB), LockType::ProtectedWrite));
    On(nodeA, [&] { managerA->RebuildState(); });
    ASSERT_EQ(managerA->ListLockedRanges().size(), 1u);
    // Gives the failing rebuild something new to find: had it gone through, the list would hold
    // two locks instead of one.
    PutRecords({MakeLockRecord(Bytes(200, 299, HandleB), LockType::Exclusive).key});

    FailCalls({"MetaStore.GetIterator"});
    EXPECT_THROW(On(nodeA, [&] { managerA->RebuildState(); }), InvalidStateException);
    ASSERT_EQ(managerA->ListLockedRanges().size(), 1u);
    // The bags still write through: the kept picture is whole.
    FailCalls({});
    // Removes B's lock on bytes 0 to 99 together with its record. The record for 200 to 299 was
    // not loaded, so of the two records one remains.
    On(nodeA, [&] { EXPECT_EQ(managerA->Unlock(HandleB), 1u); });
    EXPECT_EQ(StoredRecords().size(), 1u);
}

TEST_F(FileLockingManagerTest, FailedRecordWriteTakesTheLockBack)
{
    // The record can fail before there is a batch or when the batch is committed; the lock must be
    // undone in both cases.
    for (const char* failing : {"MetaStore.CreateWriteBatch", "MetaStore.Commit"})
    {
        FileLockingManager manager(store);
        const LockedInterval wanted = Bytes(0, 99, HandleA);
        FailCalls({failing});
        try
        {
            Lock(manager, nodeA, wanted, LockType::Exclusive);
            ADD_FAILURE() << failing << ": the lock was reported granted";
        }
        catch (const InvalidStateException& error)
        {
            // The text names the refused call, which ties the exception to the store failure set
            // above and not to some other invalid state.
            EXPECT_NE(std::string(error.what()).find(std::string(failing) + " refused"),
                      std::string::npos)
                << error.what();
        }
        // Memory and store must agree after the failure: a lock left in memory would refuse others
        // without any record behind it.
        EXPECT_TRUE(manager.ListLockedRanges().empty()) << failing;
        EXPECT_TRUE(StoredRecords().empty()) << failing;

        // No ghost of the failed lock refuses the next one, the same owner's or another's.
        FailCalls({});
        // Bytes 50 to 60 lie within the failed 0 to 99, so an Exclusive entry left behind would
        // refuse this request.
        EXPECT_TRUE(Lock(manager, nodeA, Bytes(50, 60, HandleB), LockType::Exclusive)) << failing;
        EXPECT_EQ(StoredRecords().size(), 1u) << failing;
        // Empties the shared store, since the next pass expects to find no record after its own
        // failure.
        On(nodeA, [&] { manager.UnlockNode(8); });
    }
}

TEST_F(FileLockingManagerTest, AnInvalidTypeChangesNothing)
{
    const LockedInterval wanted = Bytes(0, 99, HandleA);
    ASSERT_TRUE(Lock(*managerA, nodeA, wanted, LockType::ConcurrentRead));
    // The value 6 lies just above Exclusive. It is rejected with an exception, not with a refusal,
    // so a caller cannot mistake it for a conflict.
    EXPECT_THROW(Lock(*managerA, nodeA, wanted, static_cast<LockType>(6)), std::out_of_range);
    // The one lock and the one record counted here are those of the ConcurrentRead granted at the
    // start.
    EXPECT_EQ(managerA->ListLockedRanges().size(), 1u);
    EXPECT_EQ(StoredRecords().size(), 1u);
    // Nil is granted at once and records nothing.
    EXPECT_TRUE(Lock(*managerA, nodeA, wanted, LockType::Nil));
    EXPECT_EQ(StoredRecords().size(), 1u);
}

} // namespace FileLockingManagerTestLocal
