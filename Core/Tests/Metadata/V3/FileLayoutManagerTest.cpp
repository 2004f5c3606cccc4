/*
 * Exercises the root pointer manager of version 3 in two settings. The first tests hand it lambdas
 * as query factories, which record what it asks and serve prepared records. The last one has the
 * factory function build it over a real store and runs a write, a mark and a delete on the store's
 * owner, reading the records back after each step.
 */
#include "Metadata/V3/FileLayoutManager.h"

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Metadata/LayoutTestSupport.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <memory>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileLayoutManagerTestLocal {

using namespace MetadataTest;
using ObjectLayout::Pointer;

namespace {

Pointer MakePointer(std::uint8_t idByte, std::uint64_t counter)
{
    return MakeDescriptorPointer(idByte, NodeId(3u), counter);
}

// Two different pointers let the listing test see order and duplicates, and let the store test
// tell the written root from the marked object.
const Pointer First = MakePointer(0xA1, 10);
const Pointer Second = MakePointer(0xB2, 11);

class V3FileLayoutManagerTest : public ::MetadataTest::MetadataTest
{
protected:
    const ObjectLayout::V3::LayoutKvHelper helper;
    const ScopedFilespaceVersion version{FilespaceVersion::V3};
    const ScopedKeyStackVersion stack{KeyStackVersion::V1};
};

TEST_F(V3FileLayoutManagerTest, ListsOnePointerPerStoredRecordEmptyValuesIncluded)
{
    const Tuple key = helper.MakeRootPointerKey(F);
    // The lambdas below capture these by reference, so each row can swap the stored records and
    // clear the log of queries without building a new manager.
    std::vector<std::pair<Tuple, Tuple>> records;
    std::vector<KeyRangeQuery> asked;
    int baseQueries = 0;
    const V3::FileLayoutManager manager(
        nullptr,
        [&](const KeyRangeQuery&) -> std::unique_ptr<TupleIterator> {
            // The base class gets this factory and the manager its own. Counting the calls here
            // shows which of the two the listing uses.
            ++baseQueries;
            return nullptr;
        },
        helper,
        [&](const KeyRangeQuery& query) -> std::unique_ptr<TupleIterator> {
            asked.push_back(query);
            return std::make_unique<RecordList>(records);
        });

    const struct
    {
        const char* name;
        std::vector<std::pair<Tuple, Tuple>> stored;
        std::vector<Pointer> listed;
    } cases[] = {
        {"no record", {}, {}},
        {"an empty value is the default pointer", {{key, Tuple()}}, {Pointer()}},
        {"order and duplicates kept",
         {{key, helper.MakeRootPointerValue(First)},
          {key, Tuple()},
          {key, helper.MakeRootPointerValue(First)},
          {key, helper.MakeRootPointerValue(Second)}},
         {First, Pointer(), First, Second}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // Assigned before the call, because the factory copies the records into a fresh iterator
        // when it is asked.
        records = row.stored;
        asked.clear();
        EXPECT_EQ(manager.ListRootPointers(F), row.listed);
        // One query per listing, with the same key as begin and end: the range includes its end,
        // so it covers exactly that key.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(Hex(asked[0].range.begin), Hex(key));
        EXPECT_EQ(Hex(asked[0].range.end), Hex(key));
        EXPECT_EQ(asked[0].snapshotId, KeyRangeQuery::LiveSnapshot);
    }
    EXPECT_EQ(baseQueries, 0) << "the listing goes through the manager's own factory";

    // A value cut inside the pointer is not a pointer at all.
    const Tuple value = helper.MakeRootPointerValue(First);
    // Keeps only the first element of a full value. Unlike an empty value, which lists as the
    // default pointer, a partial one must throw.
    Tuple cut;
    cut.Append(value.Get(0));
    records = {{key, cut}};
    EXPECT_THROW(manager.ListRootPointers(F), std::out_of_range);
}

TEST_F(V3FileLayoutManagerTest, AStoreWithoutRecordListIsRefused)
{
    // Both factories return a null iterator. The listing has to turn that into a
    // NotImplementedException instead of an empty list, which would look like a file without
    // records.
    const V3::FileLayoutManager manager(
        nullptr, [](const KeyRangeQuery&) { return std::unique_ptr<TupleIterator>(); }, helper,
        [](const KeyRangeQuery&) { return std::unique_ptr<TupleIterator>(); });
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { manager.ListRootPointers(F); }),
              "The metadata store serves no stored records.");
}

TEST_F(V3FileLayoutManagerTest, TheFactoryBuildsItOverTheStoreAndBasePointersAreRefused)
{
    ManagerStore store(FilespaceVersion::V3);
    // An unknown version must lead to the same manager type as version 3; the cast proves the
    // concrete type behind the base pointer.
    for (const FilespaceVersion asked : {FilespaceVersion::V3, FilespaceVersion::Unknown})
    {
        SCOPED_TRACE(asked.ToString());
        const std::unique_ptr<FileLayoutManagerBase> manager =
            CreateFileLayoutManager(store.client.actor, 5, helper, asked);
        ASSERT_NE(dynamic_cast<const V3::FileLayoutManager*>(manager.get()), nullptr);
    }
    const std::unique_ptr<FileLayoutManagerBase> manager =
        CreateFileLayoutManager(store.client.actor, 5, helper, FilespaceVersion::V3);

    // The inherited operations work on the records of version 3; a file's first write reads
    // its missing record as the default pointer.
    EXPECT_EQ(store.OnOwner([&] { return manager->GetRootPointer(F, -1); }), Pointer());
    store.OnOwner([&] { manager->WriteRootPointer(F, First); });
    EXPECT_EQ(store.OnOwner([&] { return manager->GetRootPointer(F, -1); }), First);
    // The raw value is kept to show later that the refused base pointer write changed nothing.
    const Tuple before = store.OnOwner([&] { return manager->GetLayoutValue(F, -1); });
    EXPECT_EQ(Hex(before), Hex(helper.MakeRootPointerValue(First)));
    store.OnOwner([&] { manager->MarkForGc(F, Second); });
    // Looks for the marker directly in the store, with a range that begins and ends at the
    // record's key, so a valid iterator means this very record exists.
    const auto marker = store.OnOwner([&] {
        return store.Store()
            .GetIterator(KeyRangeQuery(TupleRange(helper.MakeObjectRecordKey(F, Second),
                                                  helper.MakeObjectRecordKey(F, Second))))
            ->IsValid();
    });
    EXPECT_TRUE(marker);

    // The exception is thrown inside the owner's work and has to reach the caller through OnOwner
    // for its message to be compared.
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                  store.OnOwner([&] {
                      manager->WriteLayoutBasePointer(F, ObjectLayout::HttpPointer{"url"},
                                                      ExternalFileMetadata{2, 7});
                  });
              }),
              "WriteLayoutBasePointer is not supported in this filespace version.");
    EXPECT_EQ(Hex(store.OnOwner([&] { return manager->GetLayoutValue(F, -1); })), Hex(before));

    // After the delete the file reads like one never written: the default pointer, not an error.
    store.OnOwner([&] { manager->DeleteLayout(F); });
    EXPECT_EQ(store.OnOwner([&] { return manager->GetRootPointer(F, -1); }), Pointer());
}

} // namespace
} // namespace V3FileLayoutManagerTestLocal
