#include "Common/ThrownMessage.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/V3/AttributeKvHelper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <functional>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3AttributeRecordsTestLocal {

using namespace MetadataTest;

namespace {

// F and L as key stack 1 (filespace version 3) stores them.
constexpr std::string_view F1Hex = "05 02 01 00 00 00 00 07 00";

const std::string Iv = "abcdefghijkl";
const std::string Kept = "kept";
constexpr std::string_view IvHex = "61 62 63 64 65 66 67 68 69 6A 6B 6C";


Tuple Key(std::uint8_t space, const FileId& id, std::string_view name, std::uint32_t visibility)
{
    return MakeTuple(space, id, name, visibility);
}

class V3AttributeRecordsTest : public ::testing::Test
{
protected:
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    V3::AttributeKvHelper helper;
};

TEST_F(V3AttributeRecordsTest, FactoryGivesTheVersionThreeHelperBelowFour)
{
    for (const FilespaceVersion version : {FilespaceVersion::V3, FilespaceVersion::Unknown})
    {
        SCOPED_TRACE(version.GetValue());
        const auto made = CreateAttributeKvHelper(version);
        const auto& helper = *made;
        EXPECT_EQ(typeid(helper), typeid(V3::AttributeKvHelper));
    }
    const auto later = CreateAttributeKvHelper(FilespaceVersion::V4);
    const auto& laterHelper = *later;
    EXPECT_NE(typeid(laterHelper), typeid(V3::AttributeKvHelper));
}

TEST_F(V3AttributeRecordsTest, KeyLayoutRangesAndKeyTest)
{
    const Tuple key = helper.MakeAttributeKey({F, "ab", -1});
    EXPECT_EQ(Hex(key), Join({"02 84", F1Hex, "01 02 00 61 62 00", "03 FF FF FF FF"}));
    FsEntryAttribute parsed;
    helper.ParseAttributeKey(key, parsed);
    EXPECT_EQ(parsed, (FsEntryAttribute{F, "ab", -1}));
    // Element 0 is not checked.
    helper.ParseAttributeKey(Key(2, L, "c", 5), parsed);
    EXPECT_EQ(parsed, (FsEntryAttribute{L, "c", 5}));

    EXPECT_TRUE(helper.IsAttributeKey(key));
    EXPECT_FALSE(helper.IsAttributeKey(Key(2, F, "ab", 0)));
    EXPECT_TRUE(helper.IsAttributeKey(MakeTuple(std::uint32_t{0x184}))); // the low byte counts
    EXPECT_THROW(helper.IsAttributeKey(Tuple()), std::out_of_range);

    const TupleRange name = helper.MakeNameRange(F, "a");
    const TupleRange all = helper.MakeAttributesRange(F);
    EXPECT_EQ(Hex(name.begin), Join({"02 84", F1Hex, "01 01 00 61 00 0A"}));
    EXPECT_EQ(Hex(all.end), Join({"02 84", F1Hex, "0B"}));
    const struct
    {
        const char* what;
        Tuple key;
        bool inName, inAll;
    } cases[] = {
        {"a 0", Key(132, F, "a", 0), true, true},
        {"a 7", Key(132, F, "a", 7), true, true},
        {"a -1", Key(132, F, "a", 0xFFFFFFFF), true, true},
        {"ab 0", Key(132, F, "ab", 0), false, true},
        {"other entry", Key(132, L, "a", 0), false, false},
        {"node-record form",
         MakeTuple(std::uint8_t{2}, F, std::uint8_t{10}, std::string_view("a"), 0u), false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Covers(name, c.key), c.inName);
        EXPECT_EQ(Covers(all, c.key), c.inAll);
    }
}

TEST_F(V3AttributeRecordsTest, ValueFormsInTheFixedEncoding)
{
    const Tuple plain = helper.MakeAttributeValue(Bytes("pv"));
    EXPECT_EQ(Hex(plain), Golden("08 02 00 70 76"));
    MemRange bytes;
    helper.ParseAttributeValue(plain, bytes);
    EXPECT_EQ(AsText(bytes), "pv");

    const Tuple encrypted = helper.MakeAttributeValue(Iv, Bytes("12345"));
    EXPECT_EQ(Hex(encrypted), Join({"08 0C 00", IvHex, "08 05 00 31 32 33 34 35"}));
    FsEntryAttributeValue out = L;
    helper.ParseAttributeValue(encrypted, out);
    const auto& pair = std::get<EncryptedAttributeValue>(out);
    EXPECT_EQ(AsText(pair.iv), Iv);
    EXPECT_EQ(AsText(pair.ciphertext), "12345");

    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] { helper.MakeAttributeValue(F); }),
              "Datastreams are not supported in filespace versions < V9");
}

TEST_F(V3AttributeRecordsTest, EmptyValueParsesOnlyTheKey)
{
    const Tuple key = helper.MakeAttributeKey({F, "k", 3});
    FsEntryAttribute attribute;
    MemRange bytes = Bytes(Kept);
    helper.ParseAttributeKeyValue(key, Tuple(), attribute, bytes);
    EXPECT_EQ(attribute, (FsEntryAttribute{F, "k", 3}));
    EXPECT_EQ(AsText(bytes), "kept");
    FsEntryAttributeValue out = L;
    helper.ParseAttributeKeyValue(key, Tuple(), attribute, out);
    EXPECT_EQ(std::get<FileId>(out), L);

    const Tuple value = helper.MakeAttributeValue(Bytes("v"));
    helper.ParseAttributeKeyValue(key, value, attribute, bytes);
    EXPECT_EQ(AsText(bytes), "v");
}

TEST_F(V3AttributeRecordsTest, MalformedRecordsAreRefusedAndLeaveTheOutputAlone)
{
    const Tuple key = helper.MakeAttributeKey({F, "k", 3});
    const Tuple oneElement = helper.MakeAttributeValue(Bytes("x"));
    const Tuple twoElements = helper.MakeAttributeValue(Iv, Bytes("x"));
    FsEntryAttribute attribute{L, "before", 9};
    MemRange bytes = Bytes(Kept);
    FsEntryAttributeValue out = L;
    const struct
    {
        const char* label;
        const char* condition;
        std::function<void()> parse;
    } cases[] = {
        {"ParseAttributeKeyValue", "key.ElementCount() != 4",
         [&] {
             helper.ParseAttributeKey(MakeTuple(std::uint8_t{2}, F, std::uint8_t{10},
                                                std::string_view("k"), std::uint32_t{3}),
                                      attribute);
         }},
        {"ParseAttributeKeyValue", "key.ElementCount() != 4",
         [&] {
             helper.ParseAttributeKeyValue(MakeTuple(std::uint8_t{132}, F), oneElement, attribute,
                                           bytes);
         }},
        {"ParseAttributeKeyValue (unencrypted)", "value.ElementCount() != 1",
         [&] { helper.ParseAttributeValue(twoElements, bytes); }},
        {"ParseAttributeKeyValue (encrypted)", "value.ElementCount() != 2",
         [&] { helper.ParseAttributeValue(oneElement, out); }},
        {"ParseAttributeKeyValue (encrypted)", "value.ElementCount() != 2",
         [&] {
             FsEntryAttribute other;
             helper.ParseAttributeKeyValue(key, oneElement, other, out);
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.condition);
        const std::string report = ParseFailure(c.parse);
        EXPECT_TRUE(Contains(report, c.label)) << report;
        EXPECT_TRUE(Contains(report, c.condition)) << report;
    }
    EXPECT_EQ(attribute, (FsEntryAttribute{L, "before", 9}));
    EXPECT_EQ(AsText(bytes), "kept");
    EXPECT_EQ(std::get<FileId>(out), L);
}

TEST_F(V3AttributeRecordsTest, ElementsTheEncodingWouldCutAreRefused)
{
    const std::string limit(65535, 'v');
    const std::string over(65536, 'v');
    const struct
    {
        const char* what;
        std::function<Tuple()> make;
        const char* refusal; // nullptr: stored whole
    } cases[] = {
        {"plain at the limit", [&] { return helper.MakeAttributeValue(Bytes(limit)); }, nullptr},
        {"plain over", [&] { return helper.MakeAttributeValue(Bytes(over)); },
         "Attribute value of 65536 bytes exceeds the 65535 bytes that filespace version 3 can "
         "store"},
        {"ciphertext at the limit", [&] { return helper.MakeAttributeValue(Iv, Bytes(limit)); },
         nullptr},
        {"ciphertext over", [&] { return helper.MakeAttributeValue(Iv, Bytes(over)); },
         "Attribute ciphertext of 65536 bytes exceeds the 65535 bytes that filespace version 3 "
         "can store"},
        {"IV over", [&] { return helper.MakeAttributeValue(over, Bytes("c")); },
         "Attribute IV of 65536 bytes exceeds the 65535 bytes that filespace version 3 can "
         "store"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.refusal != nullptr)
        {
            EXPECT_EQ(ThrownMessage<InvalidArgumentException>(c.make), c.refusal);
            continue;
        }
        const Tuple value = c.make();
        const MemRange last = value.Get(value.Count() - 1).AsMemRange();
        EXPECT_EQ(AsText(last), limit);
    }
}

// The encrypting wrapper over the version-3 helper: values keyed with the entry's forward key
// round-trip, and a value too large to store is refused before a record exists to be written.
TEST_F(V3AttributeRecordsTest, EncryptingWrapperStoresWholeValuesOrNone)
{
    TestCryptoContext context;
    context.fwdKeys[L] = SecureString(32, 'f');
    const FileAttributeKvHelperWrapper wrapper(&context, std::make_unique<NullDataStreamReader>());

    const std::string value(65535, 'x');
    const Tuple stored = wrapper.MakeAttributeValue(L, Bytes(value));
    EXPECT_EQ(context.fwdLookups, 1);
    EXPECT_EQ(stored.Count(), 2u);
    EXPECT_EQ(TupleTest::BytesOf(stored).find(std::string(64, 'x')), std::string::npos);
    MutableBuffer read;
    wrapper.ParseAttributeValue(stored, L, read);
    EXPECT_EQ(Text(read), value);

    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { wrapper.MakeAttributeValue(L, Bytes(value + "y")); }),
              "Attribute ciphertext of 65536 bytes exceeds the 65535 bytes that filespace "
              "version 3 can store");
}

} // namespace
} // namespace V3AttributeRecordsTestLocal
