/*
 * Checks which records the file layout managers write to the metadata store and what they read
 * back, across the filespace versions where the record layout changes. Most tests go through
 * LayoutStore, which joins a client store, a key helper and a manager of one version: records are
 * put in place, the manager is called through Run on the store's owner, and the outcome is read
 * through the manager or as a raw record. Raw records are compared as hex with an earlier copy or
 * with what the helper builds. The duplicate listing test and the factory test build their
 * managers directly.
 */
#include "Metadata/FileLayoutManager.h"

#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/LayoutTestSupport.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <memory>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLayoutManagerTestLocal {

using namespace MetadataTest;
using ObjectLayout::Pointer;

namespace {

// Only the first byte of the id varies, and the data pair and node 3 are fixed, so two pointers
// differ in nothing but what the caller passes.
Pointer MakePointer(Pointer::Type type, std::uint8_t idByte, std::uint64_t counter)
{
    Pointer pointer;
    pointer.physId =
        boost::uuids::uuid{{idByte, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    pointer.type = type;
    pointer.data = {4096, 100};
    pointer.ver = Version(NodeId(3u), counter);
    return pointer;
}

const Pointer First = MakePointer(Pointer::Type::Descriptor, 0xA1, 10);
const Pointer Second = MakePointer(Pointer::Type::Data, 0xB2, 11);
// Size 5000, creation time 100, update time 200 and last access day 19000. The day is not zero, so
// a record that drops it does not read back equal to Stored.
const FileMetadata Stored{5000, 100, 200, TieringData{19000}};
const ObjectLayout::HttpPointer Http{"encrypted url"};

// The client store of one filespace version with its layout helper and a manager made by the
// factory, which reaches the store actor at priority 5.
class LayoutStore
{
public:
    explicit LayoutStore(FilespaceVersion version)
        : store(version)
        , layoutHelper(CreateLayoutKvHelper(version))
        , manager(CreateFileLayoutManager(store.client.actor, 5, *layoutHelper, version))
    {}

    // Calls work with the manager on the store's owner and returns the result by value. The work
    // is finished when Run returns, so callers may capture locals by reference. An exception from
    // work has to reach the caller, which the tests of refused calls count on.
    template <typename Work>
    auto Run(Work work)
    {
        return store.OnOwner([this, work] { return work(*manager); });
    }

    // The stored value of a key, empty when there is none.
    Tuple Read(const Tuple& key)
    {
        return store.OnOwner([&] {
            // Beginning and ending at the same key asks for that one record, which works only
            // because the end of the range is inclusive.
            const auto iterator = store.Store().GetIterator(KeyRangeQuery(TupleRange(key, key)));
            Tuple value;
            if (iterator->IsValid())
            {
                value.Assign(iterator->GetValue());
            }
            return value;
        });
    }

    // Read gives an empty tuple both for a missing key and for a stored empty value; this tells
    // the two apart.
    bool Exists(const Tuple& key)
    {
        return store.OnOwner([&] {
            return store.Store().GetIterator(KeyRangeQuery(TupleRange(key, key)))->IsValid();
        });
    }

    // The file metadata as the file node manager writes it: a partial value of its own element.
    void WriteFileMetadata(const FileId& id, const FileMetadata& metadata)
    {
        store.OnOwner([&] {
            auto batch = store.Store().CreateWriteBatch();
            // File metadata and root pointer are elements of one record, so the metadata is put
            // under the root pointer key.
            batch->Put(layoutHelper->MakeRootPointerKey(id),
                       store.Helper().GetMetaHelper().MakeMetadataValue(metadata));
            store.Store().Commit(batch);
        });
    }

    // F with its file metadata and the root pointer First.
    void WriteFileWithRoot()
    {
        // The metadata goes in first, so the pointer write meets an existing record and has to
        // leave its other elements alone.
        WriteFileMetadata(F, Stored);
        store.OnOwner([this] { manager->WriteRootPointer(F, First); });
    }

    FileMetadata ReadFileMetadata(const FileId& id)
    {
        return store.Helper().GetMetaHelper().ParseMetadataValue(
            Read(layoutHelper->MakeRootPointerKey(id)));
    }

    // Members are built in this order, and the manager is made from the store's actor and the
    // helper, so it has to stay last. It is also destroyed first, while both still exist.
    ManagerStore store;
    std::unique_ptr<ObjectLayout::LayoutKvHelperBase> layoutHelper;
    std::unique_ptr<FileLayoutManagerBase> manager;
};

using FileLayoutManagerTest = ::MetadataTest::MetadataTest;

TEST_F(FileLayoutManagerTest, RootPointerReplacesElementZeroAndKeepsTheFileMetadata)
{
    for (const FilespaceVersion version :
         {FilespaceVersion::V4, FilespaceVersion::V8, FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        // Gives the process the same version as the one passed to LayoutStore. Declared before the
        // store, it stays in force until the store is gone.
        ScopedFilespaceVersion scoped(version);
        LayoutStore layout(version);
        layout.WriteFileMetadata(F, Stored);
        // Below version 7 the record holds no access day.
        const FileMetadata written = layout.ReadFileMetadata(F);
        // Later checks compare with what was read back, not with Stored, because on V4 the day
        // 19000 is missing from it. Testing the size first keeps an empty baseline from making
        // those checks pass.
        ASSERT_EQ(written.size, Stored.size);

        layout.Run([](auto& m) { m.WriteRootPointer(F, First); });
        EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), First);
        EXPECT_EQ(layout.ReadFileMetadata(F), written);

        // A second write replaces the pointer, still without touching the metadata.
        layout.Run([](auto& m) { m.WriteRootPointer(F, Second); });
        EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), Second);
        EXPECT_EQ(layout.ReadFileMetadata(F), written);
        const LayoutInfo info = layout.Run([](auto& m) { return m.GetLayoutInfo(F, -1); });
        EXPECT_EQ(info.rootPointer, Second);
        // Reading a layout without a base pointer yields the default one on each of these
        // versions, also on V4 and V8, where writing one is refused.
        EXPECT_EQ(info.basePointer, ObjectLayout::BasePointer());
    }
}

TEST_F(FileLayoutManagerTest, FileWithoutRecordsHasTheDefaultPointerAndNoLayout)
{
    LayoutStore layout(FilespaceVersion::V11);
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), Pointer());
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetLayoutValue(F, -1); }).Count(), 0u);
    const LayoutInfo info = layout.Run([](auto& m) { return m.GetLayoutInfo(F, -1); });
    // GetLayoutInfo leaves its optional root pointer unset, while GetRootPointer returns a default
    // Pointer for the same state. Callers of the latter have to compare with Pointer() to notice
    // that there is none.
    EXPECT_FALSE(info.rootPointer.has_value());
    EXPECT_EQ(info.basePointer, ObjectLayout::BasePointer());
    EXPECT_EQ(info.externalMetadata, ExternalFileMetadata());

    // A record that holds only the file metadata has no root pointer either.
    layout.WriteFileMetadata(F, Stored);
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), Pointer());
    // A layout value with elements is therefore no proof of a root pointer: here the elements come
    // from the metadata alone.
    EXPECT_GT(layout.Run([](auto& m) { return m.GetLayoutValue(F, -1); }).Count(), 0u);
}

TEST_F(FileLayoutManagerTest, BasePointerHasItsOwnRecordFromVersionEleven)
{
    LayoutStore layout(FilespaceVersion::V11);
    layout.WriteFileWithRoot();
    const Tuple before = layout.Read(layout.layoutHelper->MakeRootPointerKey(F));

    layout.Run([](auto& m) { m.WriteLayoutBasePointer(F, Http, ExternalFileMetadata{2, 77}); });

    // Comparing the whole record catches a change to any of its elements, not just to the root
    // pointer.
    EXPECT_EQ(Hex(layout.Read(layout.layoutHelper->MakeRootPointerKey(F))), Hex(before));
    // The expected value is built from Http alone and the root record is unchanged, so on this
    // version the external metadata {2, 77} ends up in neither record.
    EXPECT_EQ(Hex(layout.Read(layout.layoutHelper->MakeBasePointerKey(F))),
              Hex(layout.layoutHelper->MakeBasePointerValue(Http)));
    // From V11 on GetLayoutInfo has to combine two records: the base pointer comes from one and
    // the root pointer from the other.
    const LayoutInfo info = layout.Run([](auto& m) { return m.GetLayoutInfo(F, -1); });
    EXPECT_EQ(info.basePointer, ObjectLayout::BasePointer(Http));
    EXPECT_EQ(info.rootPointer, First);
}

TEST_F(FileLayoutManagerTest, BasePointerJoinsTheMetadataRecordUpToVersionTen)
{
    for (const FilespaceVersion version : {FilespaceVersion::V9, FilespaceVersion::V10})
    {
        SCOPED_TRACE(version.ToString());
        ScopedFilespaceVersion scoped(version);
        LayoutStore layout(version);
        layout.WriteFileWithRoot();

        layout.Run([](auto& m) { m.WriteLayoutBasePointer(F, Http, ExternalFileMetadata{2, 77}); });

        const LayoutInfo info = layout.Run([](auto& m) { return m.GetLayoutInfo(F, -1); });
        EXPECT_EQ(info.basePointer, ObjectLayout::BasePointer(Http));
        // Up to V10 the external metadata is stored with the base pointer, so the size 77 comes
        // back, next to the root pointer and file metadata that were there before.
        EXPECT_EQ(info.externalMetadata.size, 77u);
        EXPECT_EQ(info.rootPointer, First);
        EXPECT_EQ(layout.ReadFileMetadata(F), Stored);
    }
}

TEST_F(FileLayoutManagerTest, BasePointerBelowVersionNineIsRefusedAndWritesNothing)
{
    for (const FilespaceVersion version : {FilespaceVersion::V4, FilespaceVersion::V8})
    {
        SCOPED_TRACE(version.ToString());
        ScopedFilespaceVersion scoped(version);
        LayoutStore layout(version);
        layout.WriteFileWithRoot();
        const Tuple before = layout.Read(layout.layoutHelper->MakeRootPointerKey(F));

        // The version check has to come before anything is committed: the record read into before
        // must be the same, byte for byte, after the exception.
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                      layout.Run([](auto& m) {
                          m.WriteLayoutBasePointer(F, Http, ExternalFileMetadata{2, 77});
                      });
                  }),
                  "Base root pointer is not supported in filespace versions < V9");
        EXPECT_EQ(Hex(layout.Read(layout.layoutHelper->MakeRootPointerKey(F))), Hex(before));
    }
}

TEST_F(FileLayoutManagerTest, MarkForGcWritesTheMarkerOfAnyPointer)
{
    LayoutStore layout(FilespaceVersion::V11);
    // The default pointer is in the list because MarkForGc does not filter: a marker is written
    // even for a pointer that names no object.
    for (const Pointer& pointer : {First, Second, Pointer()})
    {
        SCOPED_TRACE(static_cast<int>(pointer.type));
        layout.Run([&](auto& m) { m.MarkForGc(F, pointer); });
        const Tuple key = layout.layoutHelper->MakeObjectRecordKey(F, pointer);
        // Without this check a missing marker would read as an empty tuple, and the comparison
        // below would report a wrong value instead of an absent record.
        ASSERT_TRUE(layout.Exists(key));
        EXPECT_EQ(Hex(layout.Read(key)), Hex(layout.layoutHelper->MakeObjectRecordValue(pointer)));
    }
    // Markers live apart from the layout: the file still has no root pointer.
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), Pointer());
}

TEST_F(FileLayoutManagerTest, DeleteLayoutRemovesOnlyTheMetadataRecord)
{
    LayoutStore layout(FilespaceVersion::V11);
    layout.WriteFileMetadata(F, Stored);
    // F gets a metadata record with its root pointer, a base pointer record and a marker for
    // Second. L uses Second as its root, so a deletion that went by pointer instead of by file
    // would show.
    layout.Run([](auto& m) {
        m.WriteRootPointer(F, First);
        m.WriteLayoutBasePointer(F, Http, ExternalFileMetadata());
        m.MarkForGc(F, Second);
        m.WriteRootPointer(L, Second);
    });

    layout.Run([](auto& m) { m.DeleteLayout(F); });

    // Root pointer and file metadata go together, since they share this record. The base pointer
    // record and the marker have keys of their own and stay.
    EXPECT_FALSE(layout.Exists(layout.layoutHelper->MakeRootPointerKey(F)));
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(F, -1); }), Pointer());
    EXPECT_TRUE(layout.Exists(layout.layoutHelper->MakeBasePointerKey(F)));
    EXPECT_TRUE(layout.Exists(layout.layoutHelper->MakeObjectRecordKey(F, Second)));
    EXPECT_EQ(layout.Run([](auto& m) { return m.GetRootPointer(L, -1); }), Second);
}

TEST_F(FileLayoutManagerTest, ListRootPointersKeepsDuplicatesAndSkipsRecordsWithoutOne)
{
    const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
    const Tuple key = helper->MakeRootPointerKey(F);
    std::vector<std::pair<Tuple, Tuple>> records;
    KeyRangeQuery asked;
    // The manager takes a null actor here, as the listing gets its records solely from the query
    // function given as second argument.
    const FileLayoutManager manager(
        nullptr,
        [&](const KeyRangeQuery& query) {
            asked = query;
            // This moves the records out, so the vector has to be filled again before each
            // ListRootPointers call.
            return std::make_unique<RecordList>(std::move(records));
        },
        *helper);

    // Element 0 alone, the part of the value that holds the root pointer.
    const Tuple withFirst = MakeAdaptiveTuple(helper->MakeRootPointerValue(First).Get(0));
    // Element 0 is present but empty, which is how a record written only for its file metadata
    // begins.
    Tuple withoutPointer;
    withoutPointer.AppendAdaptive(TupleElement::Empty());
    records = {{key, withFirst},
               {key, Tuple()},
               {key, withoutPointer},
               {key, withFirst},
               {key, helper->MakeRootPointerValue(Second)}};
    // Of the five records under this key the second has no elements and the third has an empty
    // element 0. The other three give First, First, Second in stored order, with the repeated
    // First kept.
    EXPECT_EQ(manager.ListRootPointers(F), (std::vector<Pointer>{First, First, Second}));
    EXPECT_EQ(Hex(asked.range.begin), Hex(key));
    EXPECT_EQ(Hex(asked.range.end), Hex(key));
    EXPECT_EQ(asked.snapshotId, KeyRangeQuery::LiveSnapshot);

    records = {{key, Tuple()}, {key, withoutPointer}};
    // Records without a pointer give an empty list, not default pointers as GetRootPointer would
    // return.
    EXPECT_TRUE(manager.ListRootPointers(F).empty());
}

TEST_F(FileLayoutManagerTest, ListRootPointersRefusesAStoreThatServesNoStoredRecords)
{
    // The client store has no stage that serves stored records: an empty list would read as "no
    // pointer in use".
    LayoutStore layout(FilespaceVersion::V11);
    // F does have a root pointer, so the exception comes from the store's lack of stored records
    // and not from a missing file.
    layout.Run([](auto& m) { m.WriteRootPointer(F, First); });
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { layout.Run([](auto& m) { return m.ListRootPointers(F); }); }),
              "The metadata store serves no stored records.");
}

TEST_F(FileLayoutManagerTest, FactoryPicksTheManagerOfTheVersion)
{
    ManagerStore store(FilespaceVersion::V11);
    for (const auto& [version, v11] : {std::pair{FilespaceVersion::V4, false},
                                       {FilespaceVersion::V10, false},
                                       {FilespaceVersion::V11, true},
                                       {FilespaceVersion::V12, true}})
    {
        SCOPED_TRACE(version.ToString());
        // The helper stays at V11 in each pass, so the choice of manager can depend only on the
        // version argument.
        const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
        const auto manager = CreateFileLayoutManager(store.client.actor, 5, *helper, version);
        // The two classes share a name in different namespaces. Checking both casts shows that the
        // manager is one of them and not the other, with the switch between V10 and V11.
        EXPECT_EQ(dynamic_cast<const FileLayoutManager*>(manager.get()) != nullptr, v11);
        EXPECT_EQ(dynamic_cast<const V10::FileLayoutManager*>(manager.get()) != nullptr, !v11);
    }
    const auto helper = CreateLayoutKvHelper(FilespaceVersion::V11);
    // An unset version is the process's.
    EXPECT_NE(dynamic_cast<const FileLayoutManager*>(
                  CreateFileLayoutManager(store.client.actor, 5, *helper, FilespaceVersion::Unknown)
                      .get()),
              nullptr);
}

} // namespace
} // namespace FileLayoutManagerTestLocal
