/*
 * Checks how a full sync update walks our version index beside a list of the hub's record keys and
 * deletes the records the hub does not have. Tests seed the rig's store with short record
 * descriptions, run one or more batches, and compare the returned resume version, the statistics,
 * the deleted pairs and what is left in the store. The statistics and deleted pairs live in the
 * fixture and grow with every batch, so a test that wants fresh numbers clears them between runs.
 * An empty resume version means that nothing within the limit is left to walk.
 */
#include "KeyStore/V3/VersionedKeyStore/FullSyncUpdater.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace FullSyncUpdaterTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using V3::RecordKind;

// One record of either side: a live or deletion record of a user key, or a snapshot record of a
// live one when snapshotId is set.
struct Rec
{
    RecordKind kind;
    std::string name;
    Version version;
    // Key() picks the key layout by this field and not by kind, so a snapshot record must set
    // both, as S() does.
    std::uint32_t snapshotId = V3::NoSnapshotId;

    // The one version fills both version places of either layout, so a Rec cannot describe a
    // record in which the two differ.
    Tuple Key() const
    {
        if (snapshotId != V3::NoSnapshotId)
        {
            return MakeTuple(std::uint8_t{3}, snapshotId, MakeTuple(name), version, version,
                             std::uint8_t{1});
        }
        return V3::MakeRecordKey(kind, MakeTuple(name), version, version);
    }
    // The name is part of the value, so a deleted pair can be checked for the stored value as well
    // as for its key.
    Tuple Value() const
    {
        return kind == RecordKind::Deleted ? Tuple() : MakeTuple(name + " value");
    }
};

Rec L(const std::string& name, Version version)
{
    return {RecordKind::Live, name, version};
}
Rec D(const std::string& name, Version version)
{
    return {RecordKind::Deleted, name, version};
}
Rec S(std::uint32_t snapshotId, const std::string& name, Version version)
{
    return {RecordKind::Snapshot, name, version, snapshotId};
}

// Sorted by text and not in store order, so that two sets of records compare equal however they
// were gathered; Stored() sorts the same way.
std::vector<std::string> Texts(const std::vector<Rec>& records)
{
    std::vector<std::string> texts;
    for (const Rec& record : records)
    {
        texts.push_back(record.Key().ToString());
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

class FullSyncUpdaterTest : public VersionedLayoutTest
{
protected:
    void Seed(const std::vector<Rec>& records)
    {
        for (const Rec& record : records)
        {
            rig.PutRecord(record.Key(), record.Value());
        }
    }

    // The hub's side: record keys (their values do not matter to the updater).
    static V3::RawRecordListIterator Theirs(const std::vector<Rec>& records)
    {
        std::vector<V3::RawRecord> raw;
        for (const Rec& record : records)
        {
            raw.push_back({record.Key(), Tuple()});
        }
        return V3::RawRecordListIterator(std::move(raw));
    }

    // Runs one batch from progress; the empty default starts at the beginning of our index. The
    // parameters hold a pointer to limit, so the caller's vector must outlive the call. stats and
    // deleted are not cleared here, so a second Run adds to the first.
    Version Run(const std::vector<Rec>& theirs, const VersionVector& limit,
                const VersionVector& updateTime, const Version& progress = Version())
    {
        V3::FullSyncUpdaterParams params;
        params.store = rig.store.get();
        params.stats = &stats;
        params.nodeId = 3;
        params.progress = progress;
        params.limit = &limit;
        auto keys = Theirs(theirs);
        return V3::RunFullSyncUpdate(params, &keys, updateTime, &deleted);
    }

    // Every stored record of kinds 1, 2 and 3, sorted.
    std::vector<std::string> Stored()
    {
        std::vector<std::string> texts = rig.CurrentRecords();
        for (std::string& text : rig.Keys(RecordKind::Snapshot))
        {
            texts.push_back(std::move(text));
        }
        // The snapshot keys were appended behind the current ones, so the joined list needs a sort
        // of its own.
        std::sort(texts.begin(), texts.end());
        return texts;
    }

    V3::FullSyncStats stats;
    V3::KeyValuePairs deleted;
};

// expectDeleted is compared position by position with the deleted pairs, so it must follow the
// order of the walk; what stays in the store is compared as a sorted set.
struct MergeCase
{
    const char* name;
    std::vector<Rec> ours;
    Version progress;
    std::vector<Rec> theirs;
    VersionVector limit;
    VersionVector updateTime;
    std::vector<Rec> expectDeleted;
    std::uint64_t matching;
    std::uint64_t locallyUpdated;
    Version resume;
};

TEST_F(FullSyncUpdaterTest, MergesOurIndexWithTheHubsKeys)
{
    const VersionVector limit{V(1, 10)};
    // Short of the limit, so a batch with this update time is not the last one: our keys after the
    // version of the last hub key stay for a later batch.
    const VersionVector notLast{V(1, 5)};
    // In the first case A matches, B has no partner before the hub's C and is deleted, C matches,
    // and D at 1:7 lies after the last hub version 1:5, so it waits and 1:7 is the resume point.
    // In the case with a progress of 1:4, A at 1:2 survives although the hub's list lacks it,
    // because the walk never reaches it.
    const std::vector<MergeCase> cases = {
        {"the hub lacks the middle key of a transaction",
         {L("A", V(1, 5)), L("B", V(1, 5)), L("C", V(1, 5)), L("D", V(1, 7))},
         {},
         {L("A", V(1, 5)), L("C", V(1, 5))},
         limit,
         notLast,
         {L("B", V(1, 5))},
         2,
         0,
         V(1, 7)},
        {"a hub key we rewrote locally is skipped",
         {L("X", V(1, 8))},
         {},
         {L("X", V(1, 3))},
         limit,
         notLast,
         {},
         0,
         1,
         V(1, 8)},
        {"the hub's keys run out: the rest of the last hub version goes, later versions wait",
         {L("A", V(1, 5)), D("B", V(1, 5)), L("C", V(1, 6))},
         {},
         {L("A", V(1, 5))},
         limit,
         notLast,
         {D("B", V(1, 5))},
         1,
         0,
         V(1, 6)},
        {"our keys run out: the rest of the hub's keys are not looked at",
         {L("A", V(1, 2))},
         {},
         {L("A", V(1, 2)), L("B", V(1, 3)), L("C", V(1, 4))},
         limit,
         notLast,
         {},
         1,
         0,
         Version()},
        {"the last batch (zero entries ignored) deletes every key within the limit",
         {L("A", V(1, 2)), L("B", V(1, 4)), D("C", V(2, 1))},
         {},
         {L("A", V(1, 2))},
         VersionVector{V(1, 6), V(2, 3)},
         VersionVector{V(1, 6), V(2, 3), V(4, 0)},
         {L("B", V(1, 4)), D("C", V(2, 1))},
         1,
         0,
         Version()},
        {"keys after the limit are never deleted, on either side",
         {L("A", V(1, 2)), L("B", V(1, 3)), L("Z", V(1, 9)), L("N", V(2, 1))},
         {},
         {L("A", V(1, 2)), L("Q", V(1, 8))},
         VersionVector{V(1, 6)},
         VersionVector{V(1, 6)},
         {L("B", V(1, 3))},
         1,
         0,
         Version()},
        {"the walk starts at the progress",
         {L("A", V(1, 2)), L("B", V(1, 4)), L("C", V(1, 5))},
         V(1, 4),
         {L("B", V(1, 4))},
         limit,
         notLast,
         {},
         1,
         0,
         V(1, 5)},
        {"snapshot records are matched in index order",
         {S(7, "A", V(1, 3)), S(8, "B", V(1, 3)), L("A", V(1, 5))},
         {},
         {S(7, "A", V(1, 3)), L("A", V(1, 5))},
         limit,
         notLast,
         {S(8, "B", V(1, 3))},
         2,
         0,
         Version()},
        // The store sorts user keys without regard to case and the hub sends them so: "a" comes
        // before "B". Ordered by bytes, "B" would pass for a key we rewrote, and both would go
        // with the rest of its version.
        {"user keys in the store's order",
         {L("a", V(1, 5)), L("B", V(1, 5))},
         {},
         {L("B", V(1, 5))},
         limit,
         notLast,
         {L("a", V(1, 5))},
         1,
         0,
         Version()},
    };
    // Opened before the loop and read after it: the two messages checked at the end come from the
    // case with progress 1:4 and from the one where Z lies after the limit.
    LogCapture capture("", LogLevel::Trace);
    for (const MergeCase& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        Seed(entry.ours);
        stats = {};
        deleted.clear();

        EXPECT_EQ(Run(entry.theirs, entry.limit, entry.updateTime, entry.progress), entry.resume);

        std::vector<Rec> kept;
        for (const Rec& record : entry.ours)
        {
            // What should remain is our seeded records less the expected deletions, so a case need
            // not list it.
            if (std::none_of(
                    entry.expectDeleted.begin(), entry.expectDeleted.end(),
                    [&](const Rec& gone) { return gone.Key().Compare(record.Key()) == 0; }))
            {
                kept.push_back(record);
            }
        }
        EXPECT_EQ(Stored(), Texts(kept));
        // A wrong count has to stop the test here, since the loop below indexes both lists.
        ASSERT_EQ(deleted.size(), entry.expectDeleted.size());
        for (std::size_t i = 0; i < deleted.size(); ++i)
        {
            EXPECT_EQ(deleted[i].first.ToString(), entry.expectDeleted[i].Key().ToString());
            EXPECT_EQ(deleted[i].second.ToString(), entry.expectDeleted[i].Value().ToString());
        }
        EXPECT_EQ(stats.deletedKeys, entry.expectDeleted.size());
        EXPECT_EQ(stats.matchingKeys, entry.matching);
        EXPECT_EQ(stats.locallyUpdatedKeys, entry.locallyUpdated);
        EXPECT_TRUE(CheckLayoutInvariants(*rig.store).empty());
        // Seed() only adds records, so without an empty store the next case would find those kept
        // by this one.
        rig.Reset();
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Debug,
                                 "Created full sync updater, progress == 1:4 (nodeId: 3)."));
    EXPECT_TRUE(capture.Contains(
        LogLevel::Trace,
        "Skipping our key: " + V3::MakeVersionIndexRecord(L("Z", V(1, 9)).Key()).key.ToString() +
            " (after the limit, nodeId: 3)"));
}

TEST_F(FullSyncUpdaterTest, StatisticsAccumulateOverBatchesAndTheResumePointChains)
{
    Seed({L("A", V(1, 1)), L("B", V(1, 2)), L("C", V(1, 3)), L("D", V(1, 4))});
    const VersionVector limit{V(1, 4)};
    // A matches and is the last hub key, so B at 1:2 waits, although the update time already
    // reaches 1:2.
    const Version resume = Run({L("A", V(1, 1))}, limit, VersionVector{V(1, 2)});
    EXPECT_EQ(resume, V(1, 2));
    // The second batch starts at B and is the last one: B goes, C matches, and D at 1:4 goes
    // because it is within the limit with no hub key left. Together with the first batch that
    // makes two matches and two deletions.
    EXPECT_EQ(Run({L("C", V(1, 3))}, limit, limit, resume), Version());
    EXPECT_EQ(stats.matchingKeys, 2u);
    EXPECT_EQ(stats.deletedKeys, 2u);
    EXPECT_EQ(Stored(), Texts({L("A", V(1, 1)), L("C", V(1, 3))}));
}

TEST_F(FullSyncUpdaterTest, ManyDeletionsCommitInBatchesAndTheWalkGoesOnFromTheSameKey)
{
    // 600 records are 1,200 delete operations: one commit and a reopened index midway.
    std::vector<Rec> ours;
    for (std::uint64_t i = 1; i <= 600; ++i)
    {
        // Versions rise with i, so the index order is the order of this list, whereas by name k10
        // would come before k2.
        ours.push_back(L("k" + std::to_string(i), V(1, i)));
    }
    ours.push_back(L("kept", V(1, 601)));
    ours.push_back(L("later", V(1, 602)));
    Seed(ours);

    const VersionVector limit{V(1, 700)};
    // All 600 records come before the hub's only key at 1:601 and are deleted; the one at 1:602
    // lies after it and becomes the resume point.
    EXPECT_EQ(Run({L("kept", V(1, 601))}, limit, VersionVector{V(1, 601)}), V(1, 602));
    EXPECT_EQ(stats.deletedKeys, 600u);
    EXPECT_EQ(stats.matchingKeys, 1u);
    ASSERT_EQ(deleted.size(), 600u);
    for (std::uint64_t i = 1; i <= 600; ++i)
    {
        // Checking each position shows that reopening the index after the commit neither repeats
        // nor skips a key.
        ASSERT_EQ(deleted[i - 1].first.ToString(), ours[i - 1].Key().ToString());
    }
    EXPECT_EQ(Stored(), Texts({L("kept", V(1, 601)), L("later", V(1, 602))}));

    // A last batch whose 1,000th operation deletes our last key: the commit closes the walk.
    rig.Reset();
    // Keeps k1 to k500 and drops the two named records. At two delete operations a record, the
    // last deletion is exactly the 1,000th operation.
    ours.resize(500);
    Seed(ours);
    stats = {};
    deleted.clear();
    EXPECT_EQ(Run({}, limit, limit), Version());
    EXPECT_EQ(stats.deletedKeys, 500u);
    EXPECT_EQ(deleted.size(), 500u);
    EXPECT_TRUE(Stored().empty());
}

TEST_F(FullSyncUpdaterTest, BadHubKeyIsRefusedAndLeavesTheStoreAsItWas)
{
    const std::vector<Rec> ours = {L("A", V(1, 2)), L("B", V(1, 5)), L("C", V(1, 6))};
    Seed(ours);
    const VersionVector limit{V(1, 10)};
    // A deletion of A is pending when a version-index key arrives where a record key belongs.
    V3::RawRecordListIterator keys(
        {{L("B", V(1, 5)).Key(), Tuple()},
         {V3::MakeVersionIndexKey(MakeTuple("C"s), V(1, 6), V(1, 6)), Tuple()}});
    V3::FullSyncUpdaterParams params{rig.store.get(), &stats, 3, Version(), &limit};
    EXPECT_THROW(V3::RunFullSyncUpdate(params, &keys, limit, &deleted), InvalidArgumentException);
    // A comes before the hub's B, so its deletion was already queued when the second key was
    // refused; it must still be in the store.
    EXPECT_EQ(Stored(), Texts(ours));

    params.limit = nullptr;
    // The constructor itself refuses a null limit. The braces matter: with parentheses this
    // statement would declare a variable named params.
    EXPECT_THROW(V3::FullSyncUpdater{params}, InvalidArgumentException);
}

} // namespace FullSyncUpdaterTestLocal
