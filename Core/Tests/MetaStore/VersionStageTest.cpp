/*
 * Exercises the version stage from opening to closing: how it reserves its time counter in the
 * store, stamps update sets, turns deletes into tombstones, and serves notifications, garbage
 * collection and the key state procedure. VersionStore chains the stage over a shared in-memory
 * key store, so a test can look beneath it or open a second chain on the same data. Open stores a
 * mark 10000 above the counter, commits use up times below it, and Close writes the exact counter
 * back. That order keeps a restart after a crash from handing out a time twice.
 */
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/Common/BadValueException.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageGCControl.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"
#include "VersionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace VersionStageTestLocal {

using namespace VersionTest;

namespace {
class VersionStageTest : public ::testing::Test
{
protected:
    // Held apart from the chain, so a test can fill it before Open or open it again with another
    // chain.
    std::shared_ptr<KeyStore> keyStore = MakeMemKeyStore();
};

// A missing record and a missing time both give the default Version, so a failed expectation shows
// up as a mismatch and not as access to an empty optional.
Version MTimeOf(const std::optional<BoxedValue>& value)
{
    return value && value->GetMTime() ? *value->GetMTime() : Version();
}

// With no record the counter starts at 0 and the mark at 10000. Two puts use times 1 and 2, and
// Close replaces the mark by 2. The second life loads 2, reserves up to 10002 and stamps its first
// put with 3, so a clean stop leaves no gap.
TEST_F(VersionStageTest, TimeRecordIsReservedAheadAndExactAfterStop)
{
    {
        // Has to exist before Open, which logs the message.
        LogCapture capture("MetaStore.Version");
        VersionStore chain(keyStore);
        chain.store.Open();
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Our time was not found in the database."));
        EXPECT_EQ(chain.StoredMark(), 10000u);
        EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 0));

        chain.PutLocal("a", "1");
        chain.PutLocal("b", "2");
        EXPECT_EQ(MTimeOf(chain.Stored(AppKey("a"))), Version(OurNode, 1));
        // A local put without a state is stored with an explicit 0.
        EXPECT_EQ(chain.Stored(AppKey("b"))->GetState(), std::optional<std::uint8_t>(0));
        EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 2));
        chain.store.Close();
        EXPECT_EQ(chain.StoredMark(), 2u);
    }
    VersionStore reopened(keyStore);
    reopened.store.Open();
    EXPECT_EQ(reopened.StoredMark(), 10002u);
    reopened.PutLocal("c", "3");
    EXPECT_EQ(MTimeOf(reopened.Stored(AppKey("c"))), Version(OurNode, 3));
}

// Times below the mark are covered by the reservation, but the mark itself is not. The remote 9999
// leaves 10000 in place; the next local commit needs 10000 itself, so 20000 is reserved.
TEST_F(VersionStageTest, ReachingTheMarkReservesBeforeTheTimeIsUsed)
{
    VersionStore chain(keyStore);
    chain.store.Open();
    // Take the counter to one below the mark through a remote time, then commit locally.
    MetaStoreUpdates remote(MetaStoreUpdates::UpdateOrigin::RemoteTime);
    remote.AddPut(AppKey("r"), Value("r", Version(OurNode, 9999)));
    chain.CommitSets({&remote});
    EXPECT_EQ(chain.StoredMark(), 10000u);

    chain.PutLocal("a", "1");
    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("a"))), Version(OurNode, 10000));
    EXPECT_EQ(chain.StoredMark(), 20000u);
}

// A remote time may carry the counter past the mark without touching it; the mark must move on
// all the same, or a restart after a crash would hand out the times above it again.
TEST_F(VersionStageTest, RemoteTimesPassingTheMarkReserveAgain)
{
    VersionStore chain(keyStore);
    chain.store.Open();
    struct Case
    {
        const char* name;
        Version mTime;
        std::uint64_t counter;
        std::uint64_t mark;
    };
    // The cases build on one another through the same chain, so their order matters. The counter
    // stays at 0, follows to 500, ignores 100, then jumps to 15000, which is past 10000 and moves
    // the mark to 15000 + 10000.
    const std::vector<Case> cases = {
        {"another node's time changes nothing", Version(OurNode + 1, 50000), 0, 10000},
        {"a time within the mark is followed", Version(OurNode, 500), 500, 10000},
        {"a lower time changes nothing", Version(OurNode, 100), 500, 10000},
        {"a time past the mark reserves", Version(OurNode, 15000), 15000, 25000},
    };
    for (const Case& c : cases)
    {
        MetaStoreUpdates remote(MetaStoreUpdates::UpdateOrigin::RemoteData);
        remote.SetRange(BoxedRange(AppKey(c.name), AppKey(c.name)));
        remote.AddPut(AppKey(c.name), Value("v", c.mTime));
        chain.CommitSets({&remote});
        EXPECT_EQ(chain.version->GetModTime().GetCounter(), c.counter) << c.name;
        EXPECT_EQ(chain.StoredMark(), c.mark) << c.name;
        // Remote values keep their times.
        EXPECT_EQ(MTimeOf(chain.Stored(AppKey(c.name))), c.mTime) << c.name;
    }
    // Local times carry on from the highest remote time of ours.
    chain.PutLocal("a", "1");
    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("a"))), Version(OurNode, 15001));
}

// One set takes one time, and its unstamped updates share it. A default Version counts as no time
// and is replaced, while a real one from another node is kept.
TEST_F(VersionStageTest, LocalSetsShareOneTimeAndKeepGivenTimes)
{
    VersionStore chain(keyStore);
    chain.store.Open();
    MetaStoreUpdates first;
    first.AddPut(AppKey("a"), Value("a"));
    first.AddPut(Key(KeySpaces::Counters, "c"), Value("c"));
    first.AddPut(AppKey("zero"), Value("z", Version()));
    first.AddPut(AppKey("given"), Value("g", Version(3, 33), 0));
    MetaStoreUpdates resolution(MetaStoreUpdates::UpdateOrigin::ConflictResolution);
    resolution.AddPut(AppKey("given2"), Value("g", Version(3, 34), 0));
    chain.CommitSets({&first, &resolution});

    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("a"))), Version(OurNode, 1));
    EXPECT_EQ(MTimeOf(chain.Stored(Key(KeySpaces::Counters, "c"))), Version(OurNode, 1));
    // The zero time given above was replaced by the set's own time.
    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("zero"))), Version(OurNode, 1));
    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("given"))), Version(3, 33));
    // The second set consumed a time although it needed none.
    EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 2));
}

// In the App space a delete becomes a put of the old content with state 1 and the delete's time.
// In space 2 the record is really removed.
TEST_F(VersionStageTest, AppDeletesBecomeTombstonesOthersStayDeletes)
{
    VersionStore chain(keyStore);
    chain.store.Open();
    MetaStoreUpdates puts;
    puts.AddPut(AppKey("a"), Value("content"));
    puts.AddPut(Key(2, "b"), Value("other"));
    chain.CommitSets({&puts});

    MetaStoreUpdates deletes;
    deletes.AddDelete(AppKey("a"));
    deletes.AddDelete(Key(2, "b"));
    chain.CommitSets({&deletes});

    const std::optional<BoxedValue> tombstone = chain.Stored(AppKey("a"));
    ASSERT_TRUE(tombstone);
    EXPECT_EQ(tombstone->GetValue().ToString(), "(\"content\")");
    EXPECT_EQ(tombstone->GetMTime(), Version(OurNode, 2));
    EXPECT_EQ(tombstone->GetState(), std::optional<std::uint8_t>(1));
    EXPECT_FALSE(chain.Stored(Key(2, "b")));
    // The tombstone is still stored, but readers of the store do not see it.
    EXPECT_TRUE(chain.VisibleKeys().empty());

    // Through the write batch the same.
    chain.PutLocal("c", "x");
    chain.DeleteLocal("c");
    EXPECT_EQ(chain.Stored(AppKey("c"))->GetState(), std::optional<std::uint8_t>(1));
    EXPECT_EQ(chain.Stored(AppKey("c"))->GetValue().ToString(), "(\"x\")");
}

// The stage's methods are called directly here, as the store is never opened. Init alone neither
// loads the counter nor reserves a mark, so the put goes through without a time and the delete
// without becoming a tombstone.
TEST_F(VersionStageTest, CommitsBeforeOpenPassUnstamped)
{
    VersionStore chain(keyStore);
    // Stop before any Open must not lower a stored mark.
    keyStore->Put(MakeModTimeKey(OurNode).GetBoxedKey().GetMemRange(),
                  MakeModTimeValue(Version(OurNode, 777)).GetBoxedValue().GetMemRange());
    chain.version->Init();
    MetaStoreUpdates updates;
    updates.AddPut(AppKey("a"), Value("a"));
    updates.AddDelete(AppKey("gone"));
    chain.version->PrepareUpdates({&updates});
    chain.version->CommitUpdates({&updates});
    EXPECT_FALSE(chain.Stored(AppKey("a"))->GetMTime());
    EXPECT_FALSE(chain.Stored(AppKey("gone")));
    // Writing the counter here would replace 777 with a lower number, and times already used could
    // be given out again.
    chain.version->Stop();
    EXPECT_EQ(chain.StoredMark(), 777u);
}

// A commit is all or nothing across its sets: one bad value in the second set also keeps the first
// set out of the store.
TEST_F(VersionStageTest, MalformedValuesChangeNothing)
{
    VersionStore chain(keyStore);
    chain.store.Open();
    chain.PutLocal("a", "1");
    const Tuple plain = T("not boxed");
    MetaStoreUpdates good;
    good.AddPut(AppKey("b"), Value("b"));
    MetaStoreUpdates bad;
    bad.AddPut(AppKey("bad"),
               BoxedValue(ConstBoxedValue(ConstTuple(plain.GetData(), plain.GetSize()))));
    EXPECT_THROW(chain.CommitSets({&good, &bad}), BadValueException);
    // Still the time of the first put; the failed commit used up none.
    EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 1));
    EXPECT_FALSE(chain.Stored(AppKey("b")));
    EXPECT_FALSE(chain.Stored(AppKey("bad")));
    // The good set was not stamped either, so it is as it was before the attempt.
    EXPECT_FALSE(good.begin()->value.GetMTime());
    chain.PutLocal("c", "1");
    // The counter goes on from 1 to 2 with no gap from the failure.
    EXPECT_EQ(MTimeOf(chain.Stored(AppKey("c"))), Version(OurNode, 2));
}

// Only 5 counts are left, far fewer than the 10000 that Open reserves, so Open throws and the
// store stays closed.
TEST_F(VersionStageTest, CounterOverflowFailsOpen)
{
    keyStore->Put(MakeModTimeKey(OurNode).GetBoxedKey().GetMemRange(),
                  MakeModTimeValue(Version(OurNode, Version::MaxCounter() - 5))
                      .GetBoxedValue()
                      .GetMemRange());
    VersionStore chain(keyStore);
    EXPECT_THROW(chain.store.Open(), VersionError);
    EXPECT_FALSE(chain.store.IsOpen());
}

// The updates are handed straight to GetNotifications, with no Open or commit before. A put with
// state 1 is reported as a delete, a put without a state as a put. The update in the internal
// space and the one without a key are left out.
TEST_F(VersionStageTest, NotificationsShowApplicationUpdatesWithTombstonesAsDeletes)
{
    VersionStore chain(keyStore);
    MetaStoreUpdates updates;
    updates.AddPut(AppKey("live"), Value("v", Version(OurNode, 1), 0), Value("old"));
    updates.AddPut(AppKey("tomb"), Value("v", Version(OurNode, 1), 1));
    updates.AddPut(Key(20, "nostate"), Value("v"));
    updates.AddDelete(Key(3, "del"), Value("before"));
    updates.AddPut(Key(KeySpaces::VerModTime, "internal"), Value("v"));
    updates.AddPut(BoxedKey(KeySpaces::App, ConstTuple()), Value("nokey"));

    // The true asks for previous values, and the empty function means that no update is filtered
    // out.
    const auto all = chain.version->GetNotifications(updates, true, {});
    std::vector<std::string> texts;
    for (const auto& notification : all)
    {
        texts.push_back(GetUpdateKindName(notification->kind) + std::string(" ") +
                        notification->key.ToString() +
                        (notification->previous ? " with previous" : ""));
    }
    // The order is that of the keys and not of adding: space 3 comes before space 20, although it
    // was added later.
    EXPECT_EQ(texts, (std::vector<std::string>{"put [App|1](\"live\") with previous",
                                               "delete [App|1](\"tomb\")",
                                               "delete [Unknown|3](\"del\") with previous",
                                               "put [Unknown|20](\"nostate\")"}));
    EXPECT_EQ(all[0]->value, Value("v", Version(OurNode, 1), 0));
    EXPECT_EQ(all[0]->previous, Value("old"));

    // The filter leaves the two updates in space 1, live and tomb.
    const auto filtered = chain.version->GetNotifications(
        updates, false, [](const MetaStoreUpdate& update) { return update.key.GetSpace() == 1; });
    ASSERT_EQ(filtered.size(), 2u);
    // This is the live update, which does have a previous value; it is missing because false was
    // passed.
    EXPECT_FALSE(filtered[0]->previous);
}

// A stage below the version stage that collects garbage with the filters it is given.
class CollectingStage : public MetaStoreStage, public StageGCControl
{
public:
    CollectingStage()
        : MetaStoreStage(Logger("MetaStore"), "Collector", 0)
    {}
    // Only stores the filter, so that the test can call it with records of its own.
    void RegisterGCFilter(StageGCFilter filter) override { filters.push_back(std::move(filter)); }
    // Nothing is ever collected; the stage is here for its registration alone.
    bool PerformGC(std::uint64_t) override { return false; }
    MetaStoreGCPerf GetGCPerf() const override { return {}; }
    std::vector<StageGCFilter> filters;
};

TEST_F(VersionStageTest, GarbageCollectionIsOfferedApplicationTombstonesOnly)
{
    auto collector = std::make_shared<CollectingStage>();
    VersionStore chain(keyStore, {collector});
    chain.store.Open();
    // Open found the stage below that offers garbage collection and registered one filter with it.
    ASSERT_EQ(collector->filters.size(), 1u);
    const StageGCFilter& filter = collector->filters[0];
    // The filter says yes only to state 1 in an application space. Space 20 still qualifies and 21
    // does not; live records, those without a state and those in state 2 are refused.
    EXPECT_TRUE(filter(AppKey("a"), Value("v", std::nullopt, 1)));
    EXPECT_TRUE(filter(Key(20, "a"), Value("v", std::nullopt, 1)));
    EXPECT_FALSE(filter(Key(21, "a"), Value("v", std::nullopt, 1)));
    EXPECT_FALSE(filter(AppKey("a"), Value("v", std::nullopt, 0)));
    EXPECT_FALSE(filter(AppKey("a"), Value("v")));
    EXPECT_FALSE(filter(AppKey("a"), Value("v", std::nullopt, 2)));

    // A read-only stage registers nothing and writes no time record.
    auto readOnlyCollector = std::make_shared<CollectingStage>();
    auto otherStore = MakeMemKeyStore();
    VersionStore readOnly(otherStore,
                          std::make_shared<MetaStoreVersion>(Logger("MetaStore"), OurNode, 1),
                          {readOnlyCollector});
    readOnly.store.Open();
    EXPECT_TRUE(readOnlyCollector->filters.empty());
    readOnly.store.Close();
    // No mark exists even after Close, so neither opening nor stopping wrote one.
    EXPECT_FALSE(readOnly.StoredMark());
}

// The procedure answers with the stored state as a one-element tuple: 0 for a live key, 1 for a
// tombstone, and an empty tuple when there is no record.
TEST_F(VersionStageTest, KeyStateProcedureTellsTheStoredState)
{
    auto procedures = std::make_shared<MetaStoreProcedure>(Logger("MetaStore"));
    VersionStore chain(keyStore, {procedures});
    chain.store.Open();
    chain.PutLocal("live", "v");
    chain.PutLocal("gone", "v");
    chain.DeleteLocal("gone");
    // Written beneath the stage, so the record has no state; the procedure must report it as 0.
    keyStore->Put(AppKey("plain").GetBoxedKey().GetMemRange(),
                  Value("v").GetBoxedValue().GetMemRange());

    // Calls the procedure as a local caller and returns the status as text, which compares easily.
    // The key has to be wrapped in a tuple of its own.
    const auto status = [&](const Tuple& arguments) {
        return procedures
            ->InvokeProc(ProcParams("GetKeyState", arguments, Tuple()), ProcOrigin::Local)
            .status.ToString();
    };
    EXPECT_EQ(status(MakeTuple(T("live"))), MakeTuple(std::uint8_t{0}).ToString());
    EXPECT_EQ(status(MakeTuple(T("gone"))), MakeTuple(std::uint8_t{1}).ToString());
    EXPECT_EQ(status(MakeTuple(T("plain"))), MakeTuple(std::uint8_t{0}).ToString());
    EXPECT_EQ(status(MakeTuple(T("missing"))), Tuple().ToString());

    // One has no argument at all, the other a string where the key tuple belongs. Both are refused
    // with the same message.
    for (const Tuple& bad : {Tuple(), T("not a sub-tuple")})
    {
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { status(bad); }),
                  "GetKeyState takes the key as a sub-tuple.");
    }

    // Opening again cannot register the procedure twice; the stage goes on without complaint.
    chain.store.Close();
    // Started after the first Open, so the error it finds can only come from the second.
    LogCapture capture("MetaStore.Version");
    chain.store.Open();
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Exception thrown when registering GetKeyState stoder proc"));
    // The registration from the first Open outlived Close and still answers.
    EXPECT_EQ(status(MakeTuple(T("gone"))), MakeTuple(std::uint8_t{1}).ToString());
}
} // namespace

} // namespace VersionStageTestLocal
