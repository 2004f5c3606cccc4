/*
 * Exercises the collector that removes deletion records and garbage collection markers from a
 * client's store after a fetch. A record may go only when its version is covered both by what the
 * fetching peer holds and by what is on disk. The tests place records straight into the rig, call
 * the collector with two version vectors, then look at the remaining keys and the logged counts.
 * The last test goes through a whole store instead, to see how its periodic iteration treats a
 * client collector.
 */
#include "KeyStore/V3/VersionedKeyStore/ClientMetadataGC.h"

#include "Common/LogCapture.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ClientMetadataGCTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using V3::RecordKind;

class ClientMetadataGCTest : public VersionedLayoutTest
{
protected:
    const Tuple markerPrefix = MakeTuple(std::uint8_t{2}, std::uint8_t{2});
    // Built from markerPrefix, so it must stay declared after it.
    V3::ClientMetadataGC collector{markerPrefix, *rig.store};

    Tuple Marker(std::uint64_t i) const { return MakeTuple(std::uint8_t{2}, std::uint8_t{2}, i); }
};

TEST_F(ClientMetadataGCTest, CollectsWhatTheFetchingPeerAndTheDiskBothHold)
{
    rig.PutRecord(RecordKind::Deleted, MakeTuple("both"s), Version(5, 3), Version(5, 1));
    rig.PutRecord(RecordKind::Deleted, MakeTuple("not on disk"s), Version(5, 8), Version(5, 1));
    rig.PutRecord(RecordKind::Deleted, MakeTuple("peer lacks node 6"s), Version(6, 1),
                  Version(6, 1));
    rig.PutRecord(RecordKind::Live, Marker(1), Version(5, 2), Version(5, 2), MakeTuple("m"s));
    rig.PutRecord(RecordKind::Live, Marker(2), Version(5, 9), Version(5, 9), MakeTuple("m"s));
    // Under another prefix a live record is data, never collected.
    rig.PutRecord(RecordKind::Live, MakeTuple(std::uint8_t{2}, std::uint8_t{3}), Version(5, 1),
                  Version(5, 1), MakeTuple("data"s));

    LogCapture capture;
    // The first vector is the peer's, the second the disk's. 5:3 lies within both 5:10 and 5:5 and
    // goes; 5:8 is beyond the disk's 5:5; 6:1 has no entry for node 6 in the peer's vector. Among
    // the markers 5:2 goes and 5:9 stays.
    collector.OnFetchUpdates(VersionVector{Version(5, 10)},
                             VersionVector{Version(5, 5), Version(6, 4)});
    EXPECT_EQ(rig.Keys(RecordKind::Deleted),
              (std::vector<std::string>{
                  V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("not on disk"s), Version(5, 8),
                                    Version(5, 1))
                      .ToString(),
                  V3::MakeRecordKey(RecordKind::Deleted, MakeTuple("peer lacks node 6"s),
                                    Version(6, 1), Version(6, 1))
                      .ToString()}));
    // Marker 2 and the data record are left.
    EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 2u);
    // The logged number counts delete operations, two for each record, so one collected record
    // reads as 2.
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Collected 2 deletion records."), 1u);
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Collected 2 data GC markers."), 1u);

    // A client keeps no deletion record it receives and no collection time.
    EXPECT_TRUE(collector.SkipDeletionRecord(MakeTuple(std::uint8_t{2})));
    VersionVector gcTime{Version(1, 1)};
    // The refusal must also leave the caller's vector as it was.
    EXPECT_FALSE(collector.GetGCTime(&gcTime));
    EXPECT_EQ(gcTime, VersionVector{Version(1, 1)});
}

TEST_F(ClientMetadataGCTest, LargeCollectionsCommitInBatchesAndMarkersStopAfterOne)
{
    // 3000 records of each: 6000 delete operations, more than one batch of 5000.
    for (std::uint64_t i = 1; i <= 3000; ++i)
    {
        rig.PutRecord(RecordKind::Deleted, MakeTuple(i), Version(5, i), Version(5, i));
        rig.PutRecord(RecordKind::Live, Marker(i), Version(6, i), Version(6, i), MakeTuple("m"s));
    }
    LogCapture capture;
    const VersionVector everything{Version(5, 3000), Version(6, 3000)};
    // Both vectors cover every version written above, so only the batch limit can hold a record
    // back.
    collector.OnFetchUpdates(everything, everything);
    EXPECT_TRUE(rig.Keys(RecordKind::Deleted).empty());
    // Deletion records carry on past the first batch until none is left: 3000 records at two
    // operations each.
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Collected 6000 deletion records."), 1u);
    // The markers stop after their first full batch: 2500 of them go, the rest waits.
    EXPECT_EQ(rig.Keys(RecordKind::Live).size(), 500u);
    EXPECT_EQ(capture.Count(LogLevel::Debug, "Collected 5000 data GC markers."), 1u);
    // Markers were taken from the lowest number up, 5000 operations removing 1 to 2500, so 2501 is
    // now the first.
    EXPECT_EQ(rig.Keys(RecordKind::Live).front(),
              V3::MakeRecordKey(RecordKind::Live, Marker(2501), Version(6, 2501), Version(6, 2501))
                  .ToString());
}

TEST_F(ClientMetadataGCTest, TheStoresGcIterationLogsTheClientsRefusal)
{
    struct Case
    {
        std::int32_t gcKind;
        bool logged;
    };
    // Of these kinds only 1 gives the store a collector. For the others the iteration has nothing
    // to call and logs no failure.
    for (const Case& c : {Case{1, true}, Case{0, false}, Case{7, false}})
    {
        SCOPED_TRACE(c.gcKind);
        V3::VersionedKeyStoreParams params;
        params.keyStore = rig.store;
        params.nodeId = 5;
        params.gcKind = c.gcKind;
        V3::VersionedKeyStore store(std::move(params));
        EXPECT_EQ(store.GetMetadataGC() != nullptr, c.logged);
        LogCapture capture("VersionedKeyStore");
        // The collector's exception does not escape the iteration; it ends up as a warning.
        store.PerformGCIteration(3);
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "Metadata GC iteration failure: *** "),
                  c.logged);
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "This operation is not implemented."),
                  c.logged);
    }
}

} // namespace ClientMetadataGCTestLocal
