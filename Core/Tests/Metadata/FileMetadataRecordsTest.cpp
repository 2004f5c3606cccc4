/*
 * Checks the keys and values under which file metadata is stored, for the V3 helper and for the
 * one used from V4 on. The later helper places metadata among a file's node records and needs an
 * index to find the local metadata of one node. The V3 helper uses key spaces of its own, keeps
 * raw fixed-size values and has no index. Both are tested the same way: build global and local
 * keys, compare their bytes, classify them together with near misses, then write and parse a
 * value.
 */
#include "Common/ThrownMessage.h"
#include "Metadata/KvHelpers/FileMetadataEncoding.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <typeindex>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileMetadataRecordsTestLocal {

using namespace MetadataTest;

namespace {

using FileMetadataRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(FileMetadataRecordsTest, EachVersionGetsItsHelper)
{
    // Type indexes are compared because they demand the exact class; a cast would also accept a
    // derived one.
    const std::type_index v3 = typeid(V3::FileMetadataKvHelper);
    const std::type_index later = typeid(FileMetadataKvHelper);
    const struct
    {
        FilespaceVersion version;
        std::type_index expected;
    } cases[] = {
        {FilespaceVersion::V3, v3},     {FilespaceVersion::V4, later},
        {FilespaceVersion::V6, later},  {FilespaceVersion::V8, later},
        {FilespaceVersion::V10, later}, {FilespaceVersion::V11, later},
        {FilespaceVersion::V12, later},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        const auto helper = CreateFileMetadataKvHelper(testCase.version);
        // Applied to a reference to a polymorphic object, typeid gives the type of the object
        // itself and not the declared base.
        const auto& made = *helper;
        EXPECT_EQ(std::type_index(typeid(made)), testCase.expected);
    }
    {
        // An unset version falls back to the process's version, here V3. The block ends this
        // setting before the next one is made.
        ScopedFilespaceVersion known(FilespaceVersion::V3);
        const auto helper = CreateFileMetadataKvHelper(FilespaceVersion::Unknown);
        const auto& made = *helper;
        EXPECT_EQ(std::type_index(typeid(made)), v3);
    }
    // With the process's version unset as well there is nothing to fall back to, and the factory
    // asserts instead of picking a helper.
    ScopedFilespaceVersion unknown(FilespaceVersion::Unknown);
    EXPECT_EQ(ThrownMessage<AssertionFailedException>(
                  [] { CreateFileMetadataKvHelper(FilespaceVersion::Unknown); }),
              "Querying the filespace version before it is known.");
}

TEST_F(FileMetadataRecordsTest, LaterVersionsKeepMetadataAmongTheNodeRecords)
{
    auto helper = CreateFileMetadataKvHelper(FilespaceVersion::V11);
    const Tuple global = helper->MakeGlobalMetadataKey(F);
    const Tuple local = helper->MakeLocalMetadataKey(NodeId(7u), F);
    EXPECT_EQ(Hex(global), Join({"02 02", FHex, "02 14"}));
    // The local key is the global key with the node id appended, so a file's global and local
    // metadata lie next to each other.
    EXPECT_EQ(Hex(local), Join({"02 02", FHex, "02 14 03 07 00 00 00"}));
    EXPECT_EQ(helper->GetFileId(local), F);

    // The index key puts the node before the file, which gathers the local metadata of one node in
    // one range. The local key itself, with the file first, could not be scanned by node.
    const KeyValue index = helper->CreateLocalMetadataIndex({local, Tuple()});
    EXPECT_EQ(Hex(index.key), Join({"02 80 03 07 00 00 00", FHex}));
    EXPECT_EQ(Hex(helper->LocalMetadataKeyFromIndex(index.key)), Hex(local));
    // A key of the wrong kind gives an empty key in both directions and no exception, so callers
    // have to test for IsEmpty.
    EXPECT_TRUE(helper->CreateLocalMetadataIndex({global, Tuple()}).key.IsEmpty());
    EXPECT_TRUE(helper->LocalMetadataKeyFromIndex(global).IsEmpty());
    // On these versions the range covers index keys, not the local metadata keys, so each hit
    // still has to go through LocalMetadataKeyFromIndex.
    const TupleRange indexRange = helper->MakeLocalMetadataRange(NodeId(7u));
    EXPECT_LT(indexRange.begin.Compare(index.key), 0);
    EXPECT_LT(index.key.Compare(indexRange.end), 0);
    EXPECT_EQ(Hex(helper->MakeGlobalMetadataRange().begin), Golden("02 02 0A"));

    // The last three keys begin with the same (2, F) as metadata keys and differ only in the third
    // element or lack it, so matching on the file prefix is not enough.
    const struct
    {
        const char* what;
        Tuple key;
        bool metadata, global, local;
    } keys[] = {
        {"global", global, true, true, false},
        {"local", local, true, false, true},
        {"attribute", MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{10}), false, false, false},
        {"forward", MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{40}, Bytes("12345678")),
         false, false, false},
        {"(2, F)", MakeAdaptiveTuple(std::uint8_t{2}, F), false, false, false},
    };
    const auto filter = helper->GetMetadataNotificationFilter();
    helper.reset();
    // The direct checks need a second helper, because the first is already destroyed when the
    // filter is called.
    const auto other = CreateFileMetadataKvHelper(FilespaceVersion::V11);
    for (const auto& testCase : keys)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(other->IsMetadataKey(testCase.key), testCase.metadata);
        EXPECT_EQ(other->IsGlobalMetadataKey(testCase.key), testCase.global);
        EXPECT_EQ(other->IsLocalMetadataKey(testCase.key), testCase.local);
        // The predicate outlives the helper that made it.
        EXPECT_EQ(filter(testCase.key), testCase.metadata);
    }

    // Metadata is element 2. The parser has to accept empty elements before it, as the other parts
    // of the record may not have been written.
    const Tuple value = MakeAdaptiveTuple(TupleElement::Empty(), TupleElement::Empty(),
                                          EncodeFileMetadata(FileMetadata{1, 2, 3, {4}}));
    EXPECT_EQ(other->ParseMetadataValue(value), (FileMetadata{1, 2, 3, {4}}));
    // The node helper writes metadata too, so both have to produce the same bytes or one could not
    // read the other's records.
    EXPECT_EQ(Hex(other->MakeMetadataValue(FileMetadata{1, 2, 3, {4}})),
              Hex(NodeKvHelper::Create(FilespaceVersion::V11)
                      ->GetMetaHelper()
                      .MakeMetadataValue(FileMetadata{1, 2, 3, {4}})));
}

TEST_F(FileMetadataRecordsTest, VersionThreeKeepsRawValuesInKeySpacesOfItsOwn)
{
    // The expected bytes of F below belong to this key stack version, so it has to be set before
    // the first key is made.
    ScopedKeyStackVersion keyStack1(KeyStackVersion::V1);
    const std::string fileId = "05 02 01 00 00 00 00 07 00";
    const V3::FileMetadataKvHelper helper;
    const Tuple global = helper.MakeGlobalMetadataKey(F);
    // In V3 the node comes before the file in the local key, so the records of one node are
    // already adjacent without an index.
    const Tuple local = helper.MakeLocalMetadataKey(NodeId(7u), F);
    EXPECT_EQ(Hex(global), Join({"02 83", fileId}));
    EXPECT_EQ(Hex(local), Join({"02 85 03 07 00 00 00", fileId}));
    EXPECT_EQ(helper.GetFileId(global), F);
    EXPECT_EQ(helper.GetFileId(local), F);

    // IsMetadataKey is already true for the lone leading element 131, while IsGlobalMetadataKey
    // wants exactly that element and a file id: one more or one fewer and it is false.
    const struct
    {
        const char* what;
        Tuple key;
        bool metadata, global, local;
    } keys[] = {
        {"global", global, true, true, false},
        {"local", local, true, false, true},
        {"(131, F, x)", MakeTuple(std::uint8_t{131}, F, std::uint8_t{1}), true, false, false},
        {"(131)", MakeTuple(std::uint8_t{131}), true, false, false},
        {"(2, F, 20)", MakeTuple(std::uint8_t{2}, F, std::uint8_t{20}), false, false, false},
    };
    const auto filter = helper.GetMetadataNotificationFilter();
    for (const auto& testCase : keys)
    {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(helper.IsMetadataKey(testCase.key), testCase.metadata);
        EXPECT_EQ(helper.IsGlobalMetadataKey(testCase.key), testCase.global);
        EXPECT_EQ(helper.IsLocalMetadataKey(testCase.key), testCase.local);
    }
    EXPECT_TRUE(filter(global));
    // Unlike the later helper, whose filter agrees with IsMetadataKey, the V3 filter lets local
    // metadata keys go unreported.
    EXPECT_FALSE(filter(local));

    const Tuple value = helper.MakeMetadataValue(FileMetadata{1, 2, 0x0102030405060708, {9}});
    EXPECT_EQ(Hex(value), Golden("01 00 00 00 00 00 00 00  02 00 00 00 00 00 00 00 "
                                 "08 07 06 05 04 03 02 01"));
    // The value is just three 8-byte numbers, lowest byte first, with no room for the access day:
    // 9 goes in and 0 comes back.
    EXPECT_EQ(helper.ParseMetadataValue(value), (FileMetadata{1, 2, 0x0102030405060708, {0}}));
    // These 17 bytes hold two full numbers and one byte of the third, which must be refused and
    // not read as a small update time.
    const Tuple shortValue = TupleFromHex("01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 08");
    EXPECT_EQ(ThrownMessage<KeyValueParseException>([&] { helper.ParseMetadataValue(shortValue); }),
              "Error parsing expected key or value structure.");

    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  helper.CreateLocalMetadataIndex({local, Tuple()});
              }),
              "Local metadata index not implemented in V3");
    EXPECT_EQ(
        ThrownMessage<NotImplementedException>([&] { helper.LocalMetadataKeyFromIndex(local); }),
        "Local metadata index not implemented in V3");
    // Here the range covers the local metadata keys themselves, not index keys as on later
    // versions.
    const TupleRange localRange = helper.MakeLocalMetadataRange(NodeId(7u));
    EXPECT_LT(localRange.begin.Compare(local), 0);
    EXPECT_LT(local.Compare(localRange.end), 0);
    // The same file under node 8 sorts after the end, so a scan for node 7 does not run into the
    // next node's records.
    EXPECT_GT(helper.MakeLocalMetadataKey(NodeId(8u), F).Compare(localRange.end), 0);
}

} // namespace

} // namespace FileMetadataRecordsTestLocal
