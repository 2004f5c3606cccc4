// Records from peers are read without kind checks: an id, UUID or integer where bytes belong must
// read as no bytes, never as a pointer into arbitrary memory.

#include "Metadata/KvHelpers/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/MetadataTestSupport.h"

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace WrongKindRecordsTestLocal {

using namespace MetadataTest;

namespace {

const boost::uuids::uuid Uuid{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};

using WrongKindRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(WrongKindRecordsTest, IdsAndNumbersWhereBytesBelongReadAsNoBytes)
{
    const auto helper = NodeKvHelper::Create(FilespaceVersion::V11);
    const Tuple fwdValue = MakeAdaptiveTuple(F, MakeAdaptiveTuple(L, F), std::uint8_t{2}, Uuid,
                                             std::uint64_t{0xFFFFFFFFFF}, L, F, std::uint8_t{0});
    MutableBuffer name(Bytes("stale"));
    FileId entry;
    std::uint8_t type = 0;
    MutableBuffer cryptoKey(Bytes("stale"));
    std::optional<MutableBuffer> bwdCryptoKey;
    MutableBuffer chainKey(Bytes("stale"));
    MutableBuffer linkTarget(Bytes("stale"));
    bool shared = true;
    helper->GetFwdHelper().ParseValue(
        fwdValue, FwdEntryCryptoFields(&name, &entry, &type, &cryptoKey, &bwdCryptoKey, &chainKey,
                                       &linkTarget, &shared));
    EXPECT_EQ(name.GetSize() + cryptoKey.GetSize() + chainKey.GetSize() + linkTarget.GetSize(), 0u);
    ASSERT_TRUE(bwdCryptoKey.has_value());
    EXPECT_EQ(bwdCryptoKey->GetSize(), 0u);
    EXPECT_EQ(entry, F);
    EXPECT_FALSE(shared);

    // The path index builds a backward record of empty fields rather than reading wild memory.
    const Tuple fwdKey = MakeAdaptiveTuple(std::uint8_t{2}, F, std::uint8_t{40}, L);
    EXPECT_THROW(helper->GetFwdHelper().MakeBwdKeyFromFwd({fwdKey, fwdValue}), std::runtime_error);
    EXPECT_TRUE(helper->GetFwdHelper().MakeBwdKeyValue({fwdKey, fwdValue}).key.IsEmpty());

    // An id pair that is no sub-tuple has no ids.
    EXPECT_THROW(helper->GetFwdHelper().GetLinkId(MakeAdaptiveTuple(F, F)), std::out_of_range);

    // Metadata values: an external part or FileMetadata of the wrong kind.
    const Tuple metaValue = MakeAdaptiveTuple(TupleElement::Empty(), L, F);
    EXPECT_EQ(helper->GetMetaHelper().ParseExternalMetadata(metaValue), ExternalFileMetadata());
    EXPECT_THROW(helper->GetMetaHelper().ParseMetadataValue(metaValue), std::out_of_range);
    EXPECT_THROW(NodeKvHelper::MetaBase::ParseRootPointerValue(MakeAdaptiveTuple(F)),
                 std::out_of_range);

    // Base pointers and data stores.
    const BasePointerKvHelper basePointers;
    const auto pointer = basePointers.ParseValue(
        MakeAdaptiveTuple(std::uint8_t{1}, F, Uuid, std::uint64_t{77}, L, Uuid));
    EXPECT_EQ(std::get<ObjectLayout::SingleObjectPointer>(pointer),
              (ObjectLayout::SingleObjectPointer{"", "", "", "", Uuid}));
    EXPECT_THROW(
        ExternalFilesKvHelper::DataStores::ParseValue(MakeAdaptiveTuple(std::uint8_t{0}, F, Uuid)),
        std::out_of_range);
    EXPECT_EQ(ExternalFilesKvHelper::DataStores::ParseName(
                  MakeAdaptiveTuple(std::uint8_t{18}, std::uint8_t{1}, F)),
              "");
}

} // namespace

} // namespace WrongKindRecordsTestLocal
