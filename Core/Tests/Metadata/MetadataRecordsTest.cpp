/*
 * Checks the stored bytes of a file's metadata record in several filespace versions, and that its
 * parts can be read and written separately. The first tests compare encoded values with golden
 * bytes and parse stored values through the metadata helper that NodeKvHelper::Create picks for a
 * version. The last one commits the same patterns to a store behind the partial-values stage,
 * where successive writes to one key must merge into one record. From version 8 the elements are
 * the root pointer, the external part (from version 10 only) and the nested FileMetadata, in that
 * order.
 */
#include "Common/ThrownMessage.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/StageChainTestSupport.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/FileMetadataEncoding.h"
#include "Metadata/KvHelpers/LayoutKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/PointerEncoding.h"
#include "Metadata/KvHelpers/V10/BasePointerHelper.h"
#include "Metadata/MetadataTestSupport.h"

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetadataRecordsTestLocal {

using namespace MetadataTest;
using namespace ObjectLayout;

namespace {

// Four different values, so that two fields exchanged in encoding or decoding cannot go unnoticed.
const FileMetadata Sample{1, 2, 3, TieringData{4}};
// Three uint64 elements of 9 bytes, a nested tuple of 9 bytes for the tiering data and a nested
// tuple of 1 byte: 27 + 12 + 4 = 43 bytes.
constexpr std::string_view SampleHex = "04 01 00 00 00 00 00 00 00  04 02 00 00 00 00 00 00 00 "
                                       "04 03 00 00 00 00 00 00 00  07 09 00 04 04 00 00 00 00 00 "
                                       "00 00  07 01 00 0C";

// The id inside Single; the linked file entry that version 10 derives from Single is keyed by it.
const boost::uuids::uuid KeyId{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
const SingleObjectPointer Single{"u", "o", "i", "e", KeyId};

// Pointers made with different offsets differ in nothing else, so a comparison tells which write a
// record kept.
Pointer DataPointer(std::uint32_t offset)
{
    Pointer pointer;
    pointer.physId = boost::uuids::uuid{{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    pointer.type = Pointer::Type::Data;
    pointer.data = {offset, 100};
    pointer.ver = Version(NodeId(3u), 9);
    return pointer;
}

class MetadataRecordsTest : public ::MetadataTest::MetadataTest
{
protected:
    // Each call creates a helper and keeps it in helpers, so the returned reference lasts as long
    // as the fixture. Growth of the vector moves the unique_ptrs and not the helpers they own, so
    // earlier references stay valid across later calls.
    const NodeKvHelper::MetaBase& Meta(FilespaceVersion version)
    {
        helpers.push_back(NodeKvHelper::Create(version));
        return helpers.back()->GetMetaHelper();
    }

    std::vector<std::unique_ptr<NodeKvHelper>> helpers;
};

TEST_F(MetadataRecordsTest, FileMetadataIsEncodedWithFixedElements)
{
    const Tuple encoded = EncodeFileMetadata(Sample);
    EXPECT_EQ(Hex(encoded), Golden(SampleHex));
    EXPECT_EQ(encoded.Count(), 5u);
    EXPECT_EQ(DecodeFileMetadata(encoded), Sample);
    EXPECT_EQ(Hex(EncodeTieringData(TieringData{4})), Golden("04 04 00 00 00 00 00 00 00"));
    EXPECT_EQ(DecodeTieringData(MakeTuple(std::uint64_t{19000})).lastAccessDay, 19000u);
    // A tuple that ends before the fixed elements do gives std::out_of_range; no field is filled
    // in by default.
    EXPECT_THROW(DecodeFileMetadata(MakeTuple(std::uint64_t{1})), std::out_of_range);
}

// A pattern has 09 in the place of each element that its writer leaves alone: one ahead of the
// metadata in version 8, two from version 10, where the external part comes between. Version 6
// writes the three scalars straight into the record and leaves the tiering day out.
TEST_F(MetadataRecordsTest, MetadataPatternsHaveTheirStoredBytes)
{
    // 0F opens the nested FileMetadata and 2B is its length, the 43 bytes of SampleHex.
    const std::string encoded = Join({"0F 2B", SampleHex});
    const struct
    {
        FilespaceVersion version;
        std::string pattern;
    } cases[] = {
        {FilespaceVersion::V6, Golden("09 04 01 00 00 00 00 00 00 00 04 02 00 00 00 00 00 00 00 "
                                      "04 03 00 00 00 00 00 00 00")},
        {FilespaceVersion::V8, Join({"09", encoded})},
        {FilespaceVersion::V10, Join({"09 09", encoded})},
        {FilespaceVersion::V11, Join({"09 09", encoded})},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        EXPECT_EQ(Hex(Meta(testCase.version).MakeMetadataValue(Sample)), testCase.pattern);
    }

    // The nested length 10 counts 16 bytes: 2 for the type, 5 for the url with its header and 9
    // for 5000 (hex 1388, low byte first).
    EXPECT_EQ(
        Hex(Meta(FilespaceVersion::V10)
                .MakeExternalMetadataValue(HttpPointer{"abc"}, ExternalFileMetadata{2, 5000})),
        Golden("09 0F 10 02 02 11 03 61 62 63 04 88 13 00 00 00 00 00 00 FF"));
    // With nothing external to store, the part is the single element 0C and not a nested tuple.
    EXPECT_EQ(Hex(Meta(FilespaceVersion::V10)
                      .MakeExternalMetadataValue(NoBasePointer(), ExternalFileMetadata())),
              Golden("09 0C FF"));
    // Version 11 leaves the base pointer out, so the length drops to 0B: 2 bytes for the type and
    // 9 for the number.
    EXPECT_EQ(Hex(Meta(FilespaceVersion::V11)
                      .MakeExternalMetadataValue(Single, ExternalFileMetadata{2, 5000})),
              Golden("09 0F 0B 02 02 04 88 13 00 00 00 00 00 00 FF"));
    // Type 0 means no external file, whatever else is passed: the pointer and the 5000 are both
    // dropped.
    EXPECT_EQ(Hex(Meta(FilespaceVersion::V11)
                      .MakeExternalMetadataValue(Single, ExternalFileMetadata{0, 5000})),
              Golden("09 0C FF"));
    // The record value of these versions has no element for an external part, so the call throws
    // instead of leaving the pointer out silently.
    for (const FilespaceVersion version : {FilespaceVersion::V6, FilespaceVersion::V8})
    {
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                      Meta(version).MakeExternalMetadataValue(Single, ExternalFileMetadata{1, 1});
                  }),
                  "Base root pointer is not supported in filespace versions < V9");
    }
}

TEST_F(MetadataRecordsTest, StoredValuesReadBackByVersion)
{
    // Version 6 keeps the three scalars and no tiering data.
    const Tuple v6 = MakeAdaptiveTuple(TupleElement::Empty(), std::uint64_t{10}, std::uint64_t{20},
                                       std::uint64_t{30});
    EXPECT_EQ(Meta(FilespaceVersion::V6).ParseMetadataValue(v6), (FileMetadata{10, 20, 30, {0}}));

    // The caller supplies the buffer for the encoded pointer; it stays in scope for as long as
    // pointer is used.
    PointerEncoding::Buffer buffer;
    const ConstTuple pointer = PointerEncoding::Encode(DataPointer(4096), buffer);
    const Tuple encoded = EncodeFileMetadata(Sample);
    // Version 10 embeds the base pointer together with the number 77 and reads it back as external
    // type 1. Version 11 stores type and number alone, so its base pointer reads as none.
    const Tuple embedded = *V10::BasePointerHelper::Make(Single, 77);
    const Tuple external = MakeAdaptiveTuple(std::uint8_t{1}, std::uint64_t{77});
    const struct
    {
        FilespaceVersion version;
        Tuple value;
        BasePointer basePointer;
        ExternalFileMetadata externalMetadata;
    } cases[] = {
        {FilespaceVersion::V8, MakeAdaptiveTuple(pointer, encoded), NoBasePointer(), {}},
        {FilespaceVersion::V10, MakeAdaptiveTuple(pointer, embedded, encoded), Single, {1, 77}},
        {FilespaceVersion::V11,
         MakeAdaptiveTuple(pointer, external, encoded),
         NoBasePointer(),
         {1, 77}},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        const NodeKvHelper::MetaBase& meta = Meta(testCase.version);
        EXPECT_EQ(meta.ParseMetadataValue(testCase.value), Sample);
        const LayoutInfo info = meta.ParseLayoutValue(testCase.value);
        EXPECT_EQ(info.rootPointer, DataPointer(4096));
        EXPECT_EQ(info.basePointer, testCase.basePointer);
        EXPECT_EQ(info.externalMetadata, testCase.externalMetadata);
        // The type can be asked for without parsing the whole layout, and both ways must agree.
        EXPECT_EQ(meta.GetExternalFileType(testCase.value), testCase.externalMetadata.type);

        // An update replaces the FileMetadata alone.
        Tuple updated = testCase.value;
        // All four fields change, while the pointer and the external part must read as they did
        // before.
        meta.UpdateMetadataValue(updated, FileMetadata{9, 8, 7, {6}});
        EXPECT_EQ(meta.ParseMetadataValue(updated), (FileMetadata{9, 8, 7, {6}}));
        EXPECT_EQ(meta.ParseLayoutValue(updated).rootPointer, DataPointer(4096));
        EXPECT_EQ(meta.ParseExternalMetadata(updated), testCase.externalMetadata);

        // No value, no layout.
        const LayoutInfo empty = meta.ParseLayoutValue(Tuple());
        EXPECT_FALSE(empty.rootPointer.has_value());
        EXPECT_EQ(empty.basePointer, BasePointer(NoBasePointer()));
        EXPECT_EQ(empty.externalMetadata, ExternalFileMetadata());
    }
    // An empty external part reads as none.
    EXPECT_EQ(Meta(FilespaceVersion::V11)
                  .ParseExternalMetadata(MakeAdaptiveTuple(TupleElement::Empty(), Tuple())),
              ExternalFileMetadata());
    // A record with a root pointer but no metadata yet cannot be read as FileMetadata, whereas a
    // layout can be read even from an empty tuple.
    EXPECT_THROW(Meta(FilespaceVersion::V11).ParseMetadataValue(MakeAdaptiveTuple(pointer)),
                 std::out_of_range);
}

TEST_F(MetadataRecordsTest, OnlyGlobalRecordsOfVersionTenGetALinkedFileEntry)
{
    const NodeKvHelper::MetaBase& meta = Meta(FilespaceVersion::V10);
    const Tuple value =
        MakeAdaptiveTuple(TupleElement::Empty(), *V10::BasePointerHelper::Make(Single, 7),
                          EncodeFileMetadata(Sample));
    const Tuple global = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(F);
    // The entry comes from the record alone: KeyId out of the embedded base pointer, F out of the
    // record's key.
    const KeyValue entry = meta.MakeLinkedFileIndex({global, value});
    EXPECT_EQ(Hex(entry.key), Hex(ExternalFilesKvHelper::LinkedFiles::MakeKey(KeyId, F)));
    EXPECT_TRUE(entry.value.IsEmpty());

    const Tuple local = NodeKvHelper::MetaBase::MakeLocalMetadataKey(F, NodeId(7u));
    // An empty key says that there is no entry to write. That is the answer for a node's local
    // record, for a value that ends before the base pointer, and in versions 8 and 11 even for the
    // value that version 10 indexes.
    EXPECT_TRUE(meta.MakeLinkedFileIndex({local, value}).key.IsEmpty());
    EXPECT_TRUE(
        meta.MakeLinkedFileIndex({global, MakeAdaptiveTuple(TupleElement::Empty())}).key.IsEmpty());
    EXPECT_TRUE(Meta(FilespaceVersion::V11).MakeLinkedFileIndex({global, value}).key.IsEmpty());
    EXPECT_TRUE(Meta(FilespaceVersion::V8).MakeLinkedFileIndex({global, value}).key.IsEmpty());
}

// The metadata patterns written through the store's partial-values stage, on the in-memory store
// and on LMDB: each writer changes only its own elements.
class MetadataPartialValuesTest : public ::testing::TestWithParam<bool>
{
protected:
    // The stage that merges partial values is the only one in the chain, so no other stage has a
    // part in what the test reads back.
    MetadataPartialValuesTest()
        : chain(GetParam(), [] {
            return std::vector<std::shared_ptr<MetaStoreStage>>{
                std::make_shared<MetaStorePartialValues>(Logger("MetaStore"))};
        })
    {}

    // Commits each value on its own, so that the next one meets a stored record and not a pending
    // write of the same batch.
    void Put(const Tuple& key, const Tuple& value)
    {
        const auto batch = chain.Store().CreateWriteBatch();
        batch->Put(key, value);
        chain.Store().Commit(batch);
    }

    // Both bounds are the key itself, so the query finds that record or nothing; an absent key
    // gives an empty tuple.
    Tuple Stored(const Tuple& key)
    {
        const auto iterator = chain.Store().GetIterator(KeyRangeQuery(TupleRange(key, key)));
        Tuple value;
        if (iterator->IsValid())
        {
            value.Assign(iterator->GetValue());
        }
        return value;
    }

    // Declared ahead of chain: members are constructed in this order, so the key stack version is
    // set before the chain is built and restored after it is gone.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    StageChainTest::StageChain chain;
};

INSTANTIATE_TEST_SUITE_P(Backends, MetadataPartialValuesTest, ::testing::Bool(),
                         StageChainTest::BackendName);

TEST_P(MetadataPartialValuesTest, RootPointerExternalPartAndMetadataAreWrittenIndependently)
{
    for (const FilespaceVersion version :
         {FilespaceVersion::V8, FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        const std::shared_ptr<const NodeKvHelper> helper = NodeKvHelper::Create(version);
        const NodeKvHelper::MetaBase& meta = helper->GetMetaHelper();
        const LayoutKvHelper layout(helper);
        const bool external = version >= FilespaceVersion::V10;
        // The version number serves as the counter (8, 10, 11), which gives each round its own
        // record in the store they share.
        const Tuple key =
            NodeKvHelper::MetaBase::MakeGlobalMetadataKey(FileId(NodeId(5u), version.GetValue()));

        // The root pointer is written first and again last, so its writer meets both an absent
        // record and one that the other writers have filled.
        Put(key, layout.MakeRootPointerValue(DataPointer(1)));
        if (external)
        {
            Put(key, meta.MakeExternalMetadataValue(HttpPointer{"url"}, {2, 500}));
        }
        Put(key, meta.MakeMetadataValue(Sample));
        // Replaces metadata that is already stored; no field of Sample may survive the merge.
        Put(key, meta.MakeMetadataValue(FileMetadata{5, 6, 7, {8}}));
        Put(key, layout.MakeRootPointerValue(DataPointer(2)));

        LayoutInfo info = meta.ParseLayoutValue(Stored(key));
        EXPECT_EQ(meta.ParseMetadataValue(Stored(key)), (FileMetadata{5, 6, 7, {8}}));
        EXPECT_EQ(info.rootPointer, DataPointer(2));
        if (external)
        {
            EXPECT_EQ(info.externalMetadata, (ExternalFileMetadata{2, 500}));
            // Clearing the external part keeps the rest.
            Put(key, meta.MakeExternalMetadataValue(NoBasePointer(), {0, 0}));
            // info still holds the layout from before the clearing, so it has to be read again.
            info = meta.ParseLayoutValue(Stored(key));
            EXPECT_EQ(info.externalMetadata, ExternalFileMetadata());
            EXPECT_EQ(info.rootPointer, DataPointer(2));
            EXPECT_EQ(meta.ParseMetadataValue(Stored(key)), (FileMetadata{5, 6, 7, {8}}));
        }
    }
}

} // namespace

} // namespace MetadataRecordsTestLocal
