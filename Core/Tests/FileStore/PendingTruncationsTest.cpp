#include "FileStore/FileStore/PendingTruncations.h"

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

namespace PendingTruncationsTestLocal {

using FileStore::PendingTruncations;

const FileId First(NodeId(1u), 10);
const FileId Second(NodeId(1u), 11);

void Put(TupleKeyStore& store, const Tuple& key, const Tuple& value)
{
    const std::shared_ptr<TupleWriteBatch> batch = store.CreateWriteBatch();
    batch->Put(key, value);
    store.Commit(batch);
}

// A start loads the records of its own node that an earlier run left, and only those; a record
// cleared is gone for the next start too.
TEST(PendingTruncations, AStartFindsWhatTheEarlierRunOfItsNodeLeft)
{
    const auto store = std::make_shared<TupleMemKeyStore>();
    {
        PendingTruncations earlier(store, NodeId(3u));
        earlier.Begin(First, 1000);
        earlier.Begin(Second, 0);
        EXPECT_EQ(earlier.Find(First), std::optional<std::uint64_t>(1000));
        EXPECT_EQ(earlier.FindLeftByEarlierRun(First), std::nullopt);
        PendingTruncations(store, NodeId(4u)).Begin(First, 5);
    }
    PendingTruncations next(store, NodeId(3u));
    EXPECT_EQ(next.Find(First), std::nullopt) << "answered before the load";
    EXPECT_EQ(next.Load(), 0u);
    EXPECT_EQ(next.GetAll(), (std::map<FileId, std::uint64_t>{{First, 1000}, {Second, 0}}));
    EXPECT_EQ(next.FindLeftByEarlierRun(Second), std::optional<std::uint64_t>(0));
    // Begun again, a record left behind keeps counting as left behind.
    next.Begin(First, 900);
    EXPECT_EQ(next.FindLeftByEarlierRun(First), std::optional<std::uint64_t>(900));
    next.Clear(First);
    next.Clear(First);
    EXPECT_EQ(next.Find(First), std::nullopt);

    PendingTruncations third(store, NodeId(3u));
    third.Load();
    EXPECT_EQ(third.GetAll(), (std::map<FileId, std::uint64_t>{{Second, 0}}));
}

// A record whose value holds no size is dropped from the store, and the others still load.
TEST(PendingTruncations, AnUnreadableRecordIsDroppedAndTheOthersLoad)
{
    const auto store = std::make_shared<TupleMemKeyStore>();
    PendingTruncations(store, NodeId(3u)).Begin(First, 77);
    const Tuple damagedKey =
        MakeAdaptiveTuple(MetadataKeySpace::PendingTruncations, std::uint32_t{3}, Second);
    for (const Tuple& value : {MakeTuple(std::string("size")), Tuple(), MakeTuple(1u, 2u)})
    {
        Put(*store, damagedKey, value);
        PendingTruncations loaded(store, NodeId(3u));
        EXPECT_EQ(loaded.Load(), 1u);
        EXPECT_EQ(loaded.GetAll(), (std::map<FileId, std::uint64_t>{{First, 77}}));
        PendingTruncations again(store, NodeId(3u));
        EXPECT_EQ(again.Load(), 0u) << "the damaged record stayed in the store";
    }
}

} // namespace PendingTruncationsTestLocal
