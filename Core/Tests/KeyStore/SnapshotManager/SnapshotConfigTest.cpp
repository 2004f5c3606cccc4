#include "KeyStore/SnapshotManager/SnapshotConfig.h"

#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/SnapshotManager/ClientSnapshotConfig.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::vector<std::uint32_t> SnapshotIdsOf(const SnapshotList& snapshots)
{
    std::vector<std::uint32_t> ids;
    for (const SnapshotInfo& info : snapshots)
    {
        ids.push_back(info.id);
    }
    return ids;
}

boost::uuids::uuid MakeConfigTestUuid(std::uint8_t seed)
{
    boost::uuids::uuid id{};
    for (std::size_t i = 0; i < id.size(); ++i)
    {
        id.data[i] = static_cast<std::uint8_t>(seed + i);
    }
    return id;
}

// An in-memory tuple store whose next commit fails when armed, applying nothing.
class CommitFailingStore final : public TupleKeyStore
{
public:
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return inner.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        if (failNextCommit)
        {
            failNextCommit = false;
            throw std::runtime_error("disk full");
        }
        inner.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return inner.GetIterator(query);
    }
    void Flush() override {}

    bool failNextCommit = false;

private:
    TupleMemKeyStore inner;
};

TEST(SnapshotConfigTest, EmptyStoreHandsOutIdOneFirst)
{
    TupleMemKeyStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    EXPECT_TRUE(config.ListSnapshots().empty());
    EXPECT_EQ(config.GetNextSnapshotId(), 1u);

    const SnapshotInfo created = config.CreateSnapshot(
        "first", VersionVector{Version(0, 17), Version(5, 9)}, 1234, MakeConfigTestUuid(0x10));
    EXPECT_EQ(created.id, 1u);
    EXPECT_EQ(created.state, SnapshotState::Valid);
    EXPECT_EQ(created.name, "first");
    EXPECT_EQ(created.version.Get(5), 9u);
    EXPECT_EQ(created.creationTime, 1234u);
    EXPECT_EQ(created.scheduleId, MakeConfigTestUuid(0x10));
    EXPECT_EQ(config.GetNextSnapshotId(), 2u);

    const SnapshotList listed = config.ListSnapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "first");
    EXPECT_EQ(listed[0].version.GetVersions(), std::vector<Version>{Version(0, 17)});
    EXPECT_EQ(listed[0].scheduleId, MakeConfigTestUuid(0x10));
}

TEST(SnapshotConfigTest, IdsAreNeverHandedOutTwice)
{
    TupleMemKeyStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    for (const char* name : {"a", "b", "c"})
    {
        config.CreateSnapshot(name, VersionVector{}, 0, {});
    }
    config.DeleteSnapshot(2);
    EXPECT_EQ(config.CreateSnapshot("d", VersionVector{}, 0, {}).id, 4u);
    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()), (std::vector<std::uint32_t>{1, 3, 4}));

    // Deleting the newest record does not give its id back either.
    config.DeleteSnapshot(4);
    config.DeleteSnapshot(99);
    EXPECT_EQ(config.GetNextSnapshotId(), 5u);
    EXPECT_EQ(config.CreateSnapshot("e", VersionVector{}, 0, {}).id, 5u);
    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()), (std::vector<std::uint32_t>{1, 3, 5}));
}

TEST(SnapshotConfigTest, ListingIsInIdOrderWhateverTheOrderOfWriting)
{
    TupleMemKeyStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    for (const std::uint32_t id : {300u, 7u, 65536u, 12u})
    {
        SnapshotInfo info;
        info.id = id;
        config.UpdateSnapshot(info);
    }
    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()),
              (std::vector<std::uint32_t>{7, 12, 300, 65536}));
    // Records written directly leave the counter alone.
    EXPECT_EQ(config.GetNextSnapshotId(), 1u);
}

TEST(SnapshotConfigTest, UpdateReplacesTheRecordAndKeepsTheCounter)
{
    TupleMemKeyStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    SnapshotInfo info = config.CreateSnapshot("weekly", VersionVector{Version(0, 3)}, 5, {});
    info.state = SnapshotState::Deleting;
    info.name = "weekly (deleting)";
    config.UpdateSnapshot(info);

    const SnapshotList listed = config.ListSnapshots();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, SnapshotState::Deleting);
    EXPECT_EQ(listed[0].name, "weekly (deleting)");
    EXPECT_EQ(config.GetNextSnapshotId(), 2u);
}

TEST(SnapshotConfigTest, FailedCommitWritesNeitherRecordNorCounter)
{
    CommitFailingStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    config.CreateSnapshot("kept", VersionVector{}, 0, {});

    store.failNextCommit = true;
    EXPECT_THROW(config.CreateSnapshot("lost", VersionVector{}, 0, {}), std::runtime_error);
    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()), std::vector<std::uint32_t>{1});
    EXPECT_EQ(config.GetNextSnapshotId(), 2u);
    EXPECT_EQ(config.CreateSnapshot("next", VersionVector{}, 0, {}).id, 2u);
}

TEST(SnapshotConfigTest, MalformedRecordFailsTheWholeListing)
{
    TupleMemKeyStore store;
    SnapshotConfig config(&store, FilespaceVersion::V10);
    config.CreateSnapshot("good", VersionVector{}, 0, {});
    const auto batch = store.CreateWriteBatch();
    batch->Put(MakeSnapshotKey(2), MakeTuple(std::uint8_t{1}, std::string("short")));
    store.Commit(batch);
    EXPECT_THROW(config.ListSnapshots(), std::out_of_range);
}

TEST(SnapshotConfigTest, FilespaceVersionPicksTheStoredForm)
{
    const VersionVector version{Version(0, 17), Version(5, 9)};
    const std::vector<std::tuple<FilespaceVersion, TupleElementType, VersionVector>> cases = {
        {FilespaceVersion::V3, TupleElementType::Bytes, version},
        {FilespaceVersion::V4, TupleElementType::Version, VersionVector{Version(0, 17)}},
        {FilespaceVersion::V10, TupleElementType::Version, VersionVector{Version(0, 17)}},
    };
    for (const auto& [filespaceVersion, versionElement, listedVersion] : cases)
    {
        TupleMemKeyStore store;
        SnapshotConfig config(&store, filespaceVersion);
        config.CreateSnapshot("x", version, 1, MakeConfigTestUuid(1));

        const auto stored = store.GetIterator(KeyRangeQuery(MakeSnapshotsRange()));
        ASSERT_TRUE(stored->IsValid());
        EXPECT_EQ(stored->GetValue().Get(2).GetType(), versionElement) << filespaceVersion;
        const SnapshotList listed = config.ListSnapshots();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].version.GetVersions(), listedVersion.GetVersions()) << filespaceVersion;
        EXPECT_EQ(listed[0].scheduleId, MakeConfigTestUuid(1)) << filespaceVersion;
    }
}

// Records what the configuration asks of the metadata cache; a fetch or a pin fails when told.
class RecordingCacheControl final : public MetaStoreCacheControl
{
public:
    void RegisterRequestBuilder(RequestBuilder) override {}
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>) override {}
    void SetOfflineMode(bool) override {}
    void SetEvictorEnabled(bool) override {}
    void DropCache() override {}
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override
    {
        ++pinCalls;
        pinnedRanges = ranges;
        pinType = type;
        if (failPins > 0)
        {
            --failPins;
            THROW_EXCEPTION(InvalidStateException("pin refused"));
        }
    }
    void UnpinRanges(const std::vector<TupleRange>&) override {}
    std::uint64_t GetPinnedRangesCount() const override { return 0; }
    void FetchRange(const TupleRange& range) override
    {
        ++fetchCalls;
        fetchedRange = range;
        if (failFetches > 0)
        {
            --failFetches;
            THROW_EXCEPTION(InvalidStateException("hub unreachable"));
        }
    }

    int fetchCalls = 0;
    int pinCalls = 0;
    int failFetches = 0;
    int failPins = 0;
    TupleRange fetchedRange;
    std::vector<TupleRange> pinnedRanges;
    MetaStorePinType pinType = MetaStorePinType::NotPinned;
};

bool SameSnapshotRange(const TupleRange& range)
{
    const TupleRange expected = MakeSnapshotsRange();
    return range.begin.Compare(expected.begin) == 0 && range.end.Compare(expected.end) == 0;
}

TEST(ClientSnapshotConfigTest, FetchesOnEveryListingAndPinsOnce)
{
    TupleMemKeyStore store;
    RecordingCacheControl cache;
    ClientSnapshotConfig config(&store, &cache, FilespaceVersion::V10);
    config.CreateSnapshot("one", VersionVector{}, 0, {});
    EXPECT_EQ(cache.fetchCalls, 0);

    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()), std::vector<std::uint32_t>{1});
    EXPECT_EQ(cache.fetchCalls, 1);
    EXPECT_TRUE(SameSnapshotRange(cache.fetchedRange));
    EXPECT_EQ(cache.pinCalls, 1);
    ASSERT_EQ(cache.pinnedRanges.size(), 1u);
    EXPECT_TRUE(SameSnapshotRange(cache.pinnedRanges[0]));
    EXPECT_EQ(cache.pinType, MetaStorePinType::HardPin);

    config.ListSnapshots();
    config.ListSnapshots();
    EXPECT_EQ(cache.fetchCalls, 3);
    EXPECT_EQ(cache.pinCalls, 1);
}

TEST(ClientSnapshotConfigTest, FailedPinIsTriedAgainAtTheNextListing)
{
    TupleMemKeyStore store;
    RecordingCacheControl cache;
    ClientSnapshotConfig config(&store, &cache, FilespaceVersion::V10);
    config.CreateSnapshot("one", VersionVector{}, 0, {});

    cache.failPins = 1;
    EXPECT_THROW(config.ListSnapshots(), InvalidStateException);
    EXPECT_EQ(SnapshotIdsOf(config.ListSnapshots()), std::vector<std::uint32_t>{1});
    EXPECT_EQ(cache.pinCalls, 2);
    config.ListSnapshots();
    EXPECT_EQ(cache.pinCalls, 2);
}

TEST(ClientSnapshotConfigTest, FailedFetchStopsTheListingBeforeThePin)
{
    TupleMemKeyStore store;
    RecordingCacheControl cache;
    ClientSnapshotConfig config(&store, &cache, FilespaceVersion::V10);
    cache.failFetches = 1;
    EXPECT_THROW(config.ListSnapshots(), InvalidStateException);
    EXPECT_EQ(cache.pinCalls, 0);
    config.ListSnapshots();
    EXPECT_EQ(cache.fetchCalls, 2);
    EXPECT_EQ(cache.pinCalls, 1);
}

} // namespace
