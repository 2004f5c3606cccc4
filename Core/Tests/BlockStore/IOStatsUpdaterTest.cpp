/*
 * Tests how IOStatsUpdater carries I/O counters from the Add calls through Flush into a key-value
 * store and back out through ReadAll. The updater writes through a store that counts commits and
 * sits on an in-memory one, so a test can check both the number of writes and the totals read
 * back. Tests that record traffic call Init first, then add, flush and read.
 */
#include "BlockStore/LogStore/IOStatsUpdater.h"

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Support/MetaStore/CountingTupleKeyStore.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace IOStatsUpdaterTestLocal {

using BlockStore::IOStatsUpdater;

// Counts commits and can refuse them, to show what a failed flush keeps.
class RefusingStore : public CountingTupleKeyStore
{
public:
    using CountingTupleKeyStore::CountingTupleKeyStore;
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // The throw comes before the base call, so a refused batch never reaches the base class.
        if (refuse)
        {
            throw std::runtime_error("store refused");
        }
        CountingTupleKeyStore::Commit(std::move(batch));
    }
    bool refuse = false;
};

class IOStatsUpdaterTest : public ::testing::Test
{
protected:
    // Plants a raw record straight into memory, bypassing the updater and the commit count of
    // store. This allows type and subtype pairs that the Add calls offer no way to request.
    void PutRecord(NodeId node, IOStats::Type type, std::optional<IOStats::SubType> subType,
                   std::uint64_t value)
    {
        const StatsKvHelper keys(KeyStackVersion::V3);
        auto batch = memory.CreateWriteBatch();
        batch->Put(keys.CreateIOStatsKey(node, type, subType),
                   BasicTypesKvHelper().MakeUint64Value(value));
        memory.Commit(batch);
    }

    // Order matters here: store is built on memory, so memory must be declared first and is
    // destroyed after it.
    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    TupleMemKeyStore memory;
    RefusingStore store{memory};
};

TEST_F(IOStatsUpdaterTest, FreshFilespaceRegistersItsCountersAndAnIdleFlushWritesNothing)
{
    // V9 registers 23 - 17 = 6 more counters than V8, as many as the values AddHttpReads takes.
    const struct
    {
        FilespaceVersion version;
        std::size_t counters;
    } cases[] = {
        {FilespaceVersion::V8, 17}, {FilespaceVersion::V9, 23}, {FilespaceVersion::V11, 23}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.ToString());
        ScopedFilespaceVersion known(c.version);
        IOStatsUpdater updater(7, store, c.version);
        updater.Init();
        EXPECT_EQ(updater.GetCounterCount(), c.counters);
        updater.AddObjectWrites(0, 500); // no object, no count
        updater.Flush();
        // The store is shared by all three cases, so zero here also covers the earlier iterations.
        EXPECT_EQ(store.commits, 0);
        EXPECT_EQ(updater.ReadAll(), IOStats{});
    }
}

TEST_F(IOStatsUpdaterTest, TotalsResumeAfterRestartAndNodesAreSummed)
{
    {
        IOStatsUpdater first(7, store, FilespaceVersion::V11);
        first.Init();
        first.AddObjectWrites(1, 4096);
        first.Flush();
        // One object of 4096 bytes dirties two counters, the object count and the byte count.
        EXPECT_EQ(store.commits, 2) << "one batch per dirty counter";
        first.Flush();
        EXPECT_EQ(store.commits, 2) << "clean counters are not written again";
    }
    // Reuses node 7, so Init has to pick up the stored 1 and 4096 before more is added.
    IOStatsUpdater restarted(7, store, FilespaceVersion::V11);
    restarted.Init();
    restarted.AddObjectWrites(2, 100);
    IOStatsUpdater other(8, store, FilespaceVersion::V11);
    other.Init();
    other.AddObjectWrites(3, 1);
    restarted.Flush();
    other.Flush();

    const IOStats sum = restarted.ReadAll();
    // Node 7 holds 1 + 2 objects and node 8 holds 3, giving 6; the bytes are 4096 + 100 + 1 =
    // 4197. Had the restarted updater begun at zero, its flush would have replaced node 7's
    // records and left 5 and 101.
    EXPECT_EQ(sum.objectsWritten, 6u);
    EXPECT_EQ(sum.objectBytesWritten, 4197u);
}

TEST_F(IOStatsUpdaterTest, ReadTrafficLandsInItsCounters)
{
    IOStatsUpdater updater(7, store, FilespaceVersion::V11);
    updater.Init();
    // The values are reads, bytes, remote cache reads, remote cache bytes, hits and misses. In
    // each call hits and misses add up to the remote cache reads, as in 2 + 4 = 6 for HTTP.
    updater.AddObjectReads({1, 10, 2, 20, 1, 1});
    updater.AddExternalReads({3, 30, 4, 40, 3, 1});
    updater.AddHttpReads({5, 50, 6, 60, 2, 4});
    // If these bytes counted, objectBytesRead would be 109 and remoteCacheObjectBytes 119.
    updater.AddObjectReads({0, 99, 0, 99, 0, 0}); // bytes without reads count nothing
    updater.Flush();

    IOStats expected;
    expected.objectsRead = 1;
    expected.objectBytesRead = 10;
    expected.remoteCacheObjectReads = 2;
    expected.remoteCacheObjectBytes = 20;
    expected.remoteCacheObjectHits = 1;
    expected.remoteCacheObjectMisses = 1;
    expected.externalReads = 3;
    expected.externalBytesRead = 30;
    expected.remoteCacheExternalReads = 4;
    expected.remoteCacheExternalBytes = 40;
    expected.remoteCacheExternalHits = 3;
    expected.remoteCacheExternalMisses = 1;
    expected.httpReads = 5;
    expected.httpBytesRead = 50;
    expected.remoteCacheHttpReads = 6;
    expected.remoteCacheHttpBytes = 60;
    expected.remoteCacheHttpHits = 2;
    expected.remoteCacheHttpMisses = 4;
    // Comparing the whole struct also catches traffic that lands in a field not set above.
    EXPECT_EQ(updater.ReadAll(), expected);
}

TEST_F(IOStatsUpdaterTest, HttpReadsBeforeVersionNineWriteNoKeylessRecord)
{
    ScopedFilespaceVersion known(FilespaceVersion::V8);
    IOStatsUpdater updater(7, store, FilespaceVersion::V8);
    updater.Init();
    updater.AddHttpReads({5, 50, 0, 0, 0, 0});
    updater.Flush();
    EXPECT_EQ(store.commits, 0);
}

TEST_F(IOStatsUpdaterTest, FailedFlushKeepsCountersDirty)
{
    IOStatsUpdater updater(7, store, FilespaceVersion::V11);
    updater.Init();
    updater.AddObjectWrites(1, 64);
    store.refuse = true;
    // The exception must reach the caller of Flush rather than be swallowed.
    EXPECT_THROW(updater.Flush(), std::runtime_error);
    store.refuse = false;
    // Nothing is added between the two flushes, so the 1 and 64 below can come only from counts
    // kept through the failure.
    updater.Flush();
    EXPECT_EQ(updater.ReadAll().objectsWritten, 1u);
    EXPECT_EQ(updater.ReadAll().objectBytesWritten, 64u);
}

TEST_F(IOStatsUpdaterTest, StoredRecordsOfUnknownKindsAreSkippedOrRefused)
{
    PutRecord(9, 40, std::nullopt, 5); // a type above the known ones
    PutRecord(9, 3, 0, 5);             // object reads have no HTTP counter
    IOStatsUpdater updater(7, store, FilespaceVersion::V11);
    // ReadAll works here without Init, and neither stored 5 shows up in the totals.
    EXPECT_EQ(updater.ReadAll(), IOStats{});

    // The two skipped records are still stored, so this one alone turns the same ReadAll call into
    // an exception.
    PutRecord(9, 8, 1, 5);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { updater.ReadAll(); }),
              "This operation is not implemented.");
}

} // namespace IOStatsUpdaterTestLocal
