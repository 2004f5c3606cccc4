#include "Common/Tuple/Tuple.h"
#include "Metadata/KvHelpers/DirListingKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <cstdio>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DirListingRecordsTestLocal {

using namespace MetadataTest;

namespace {

using DirListingRecordsTest = ::MetadataTest::MetadataTest;

TEST_F(DirListingRecordsTest, KeyIsFixedEncodedInEveryVersion)
{
    for (const FilespaceVersion version : {FilespaceVersion::V3, FilespaceVersion::V11})
    {
        ScopedFilespaceVersion filespaceVersion{version};
        const Tuple key = MakeDirListingKey(F, Bytes("nk"));
        EXPECT_EQ(Hex(key), Join({"02 40", FHex, "08 02 00 6E 6B"}));
        EXPECT_EQ(AsText(GetListingNameKey(key)), "nk");
        const MutableBuffer prefix = MakeDirListingPrefix(F);
        EXPECT_EQ(Hex(ConstTuple(prefix.GetMemRange())), Join({"02 40", FHex}));
    }
}

TEST_F(DirListingRecordsTest, ValueEncodingFollowsTheFilespaceVersion)
{
    const Tuple fwd = MakeAdaptiveTuple(Bytes("f"));
    const Tuple meta = MakeAdaptiveTuple(std::uint64_t{9});
    Tuple system;
    system.SetAdaptive(1, TupleElement::FromConstTuple(MakeAdaptiveTuple(Bytes("c"))));
    const Tuple pair = MakeAdaptiveTuple(
        std::string_view("n"), static_cast<const ConstTuple&>(MakeAdaptiveTuple(Bytes("v"))));
    const Tuple attributes = MakeAdaptiveTuple(static_cast<const ConstTuple&>(pair));

    const std::string fwdHex = "11 01 66";
    const std::string metaHex = "04 09 00 00 00 00 00 00 00";
    const std::string systemHex = "0C 0F 03 11 01 63"; // padding, then the "$zr.c" value
    ASSERT_EQ(Hex(fwd), Golden(fwdHex));
    ASSERT_EQ(Hex(meta), Golden(metaHex));
    ASSERT_EQ(Hex(system), Golden(systemHex));
    const std::size_t attributesSize = attributes.GetSize();
    ASSERT_LT(attributesSize, 256u);
    char sizeHex[3];
    std::snprintf(sizeHex, sizeof(sizeHex), "%02X", static_cast<unsigned>(attributesSize));

    const struct
    {
        FilespaceVersion version;
        std::string golden;
    } cases[] = {
        {FilespaceVersion::V3, Join({"07 03 00", fwdHex, "07 09 00", metaHex, "07 06 00", systemHex,
                                     "07", sizeHex, "00", Hex(attributes)})},
        {FilespaceVersion::V4, Join({"0F 03", fwdHex, "0F 09", metaHex, "0F 06", systemHex, "0F",
                                     sizeHex, Hex(attributes)})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.GetValue());
        ScopedFilespaceVersion filespaceVersion{c.version};
        const Tuple value = MakeDirListingValue(fwd, meta, system, attributes);
        EXPECT_EQ(Hex(value), c.golden);
        EXPECT_EQ(Hex(GetListingFwdValue(value)), Hex(fwd));
        EXPECT_EQ(Hex(GetListingMetadata(value)), Hex(meta));
        // Only "$zr.c" present: element 0 is the padding Tuple::Set wrote.
        const ConstTuple systemRead = GetListingSystemAttributes(value);
        EXPECT_EQ(systemRead.Count(), 2u);
        EXPECT_EQ(systemRead.Get(0).GetType(), TupleElementType::Empty);
        EXPECT_EQ(AsText(GetListingAttributes(value).Get(0).AsMemRange()),
                  AsText(pair.GetMemRange()));
        const ConstTuple pairRead(GetListingAttributes(value).Get(0).AsMemRange());
        EXPECT_EQ(GetAttributePairName(pairRead), "n");
        EXPECT_EQ(Hex(GetAttributePairValue(pairRead)), Hex(MakeAdaptiveTuple(Bytes("v"))));
    }
}

TEST_F(DirListingRecordsTest, EmptyPartsAndMissingElements)
{
    const Tuple value = MakeDirListingValue(Tuple(), Tuple(), Tuple(), Tuple());
    EXPECT_EQ(Hex(value), Golden("0F 00 0F 00 0F 00 0F 00"));
    EXPECT_TRUE(GetListingSystemAttributes(value).IsEmpty());
    EXPECT_TRUE(GetListingAttributes(value).IsEmpty());
    EXPECT_THROW(GetListingAttributes(MakeAdaptiveTuple(Bytes("x"))), std::out_of_range);

    ScopedFilespaceVersion unknown{FilespaceVersion::Unknown};
    EXPECT_THROW(MakeDirListingValue(Tuple(), Tuple(), Tuple(), Tuple()), AssertionFailedException);
}

} // namespace

} // namespace DirListingRecordsTestLocal
