#include "Common/LogCapture.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/V4/BwdKvHelper.h"
#include "Metadata/KvHelpers/V4/FwdKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <optional>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace EntryRecordsTestLocal {

using namespace MetadataTest;

namespace {

const std::string Name = "nm";
const std::string CryptoKey = "k";
const std::string BwdKey = "b";
const std::string ChainKey = "c";
const std::string Target = "t";

struct Parsed
{
    MutableBuffer name;
    LinkId link;
    FileId entry;
    std::uint8_t type = 0;
    MutableBuffer cryptoKey;
    std::optional<MutableBuffer> bwdCryptoKey;
    MutableBuffer chainKey;
    MutableBuffer linkTarget;
    bool shared = false;

    // Every field, the link id included.
    void From(const NodeKvHelper::FwdBase& helper, const ConstTuple& value)
    {
        FwdEntryCryptoFields fields(&name, &entry, &type, &cryptoKey, &bwdCryptoKey, &chainKey,
                                    &linkTarget, &shared);
        fields.linkId = &link;
        helper.ParseValue(value, fields);
    }
};

class EntryRecordsTest : public ::MetadataTest::MetadataTest
{
protected:
    const NodeKvHelper::FwdBase& Fwd(FilespaceVersion version)
    {
        helpers.push_back(NodeKvHelper::Create(version));
        return helpers.back()->GetFwdHelper();
    }

    std::vector<std::unique_ptr<NodeKvHelper>> helpers;
};

TEST_F(EntryRecordsTest, ForwardAndBackwardValuesHaveTheirStoredBytes)
{
    const FwdValueParams directory(Bytes(Name), L, F, 2, Bytes(CryptoKey), Bytes(BwdKey),
                                   Bytes(ChainKey), MemRange(), false);
    const std::string pair = Join({"0F 1A", LHex, FHex});
    const struct
    {
        FilespaceVersion version;
        std::string fwd;
        std::string bwd;
        LinkId link;
    } cases[] = {
        {FilespaceVersion::V11,
         Join({"11 02 6E 6D", pair, "02 02 11 01 6B 11 01 62 11 01 63 0C 02 00"}),
         Golden("11 02 6E 6D 02 02 11 01 6B 11 01 62 11 01 63"), L},
        {FilespaceVersion::V10,
         Join({"11 02 6E 6D", FHex, "02 02 11 01 6B 11 01 62 11 01 63 0C 02 00"}),
         Golden("11 02 6E 6D 02 02 11 01 6B 11 01 62 11 01 63"), F},
        {FilespaceVersion::V4, Join({"11 02 6E 6D", FHex, "02 02 11 01 6B 0C 02 00"}),
         Golden("11 02 6E 6D 11 01 6B 02 02"), F},
    };
    const Tuple key = NodeKvHelper::FwdBase::MakeKey(L, Bytes("0123456789"));
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.version.ToString());
        const NodeKvHelper::FwdBase& helper = Fwd(testCase.version);
        const Tuple value = helper.MakeValue(directory);
        EXPECT_EQ(Hex(value), testCase.fwd);

        const KeyValue bwd = helper.MakeBwdKeyValue({key, value});
        EXPECT_EQ(Hex(bwd.key), Join({"02 02", testCase.link == L ? LHex : FHex, "02 1E", LHex,
                                      "11 08 30 31 32 33 34 35 36 37"}));
        EXPECT_EQ(Hex(bwd.value), testCase.bwd);
        EXPECT_EQ(helper.GetBwdHelper().GetType(bwd.value), 2);

        Parsed parsed;
        parsed.From(helper, value);
        EXPECT_EQ(Text(parsed.name), Name);
        EXPECT_EQ(parsed.link, testCase.link);
        EXPECT_EQ(parsed.entry, F);
        EXPECT_EQ(parsed.type, 2);
        EXPECT_EQ(Text(parsed.cryptoKey), CryptoKey);
        EXPECT_EQ(parsed.linkTarget.GetSize(), 0u);
        EXPECT_FALSE(parsed.shared);
        EXPECT_EQ(helper.GetLinkId(value), testCase.link);
        EXPECT_EQ(helper.GetEntryId(value), F);
        if (testCase.version != FilespaceVersion::V4)
        {
            ASSERT_TRUE(parsed.bwdCryptoKey.has_value());
            EXPECT_EQ(Text(*parsed.bwdCryptoKey), BwdKey);
            EXPECT_EQ(Text(parsed.chainKey), ChainKey);
        }

        MutableBuffer name;
        MutableBuffer cryptoKey;
        std::uint8_t type = 0;
        std::optional<MutableBuffer> bwdCryptoKey;
        MutableBuffer chainKey;
        helper.GetBwdHelper().ParseValue(
            bwd.value, BwdValueFields(&name, &type, &cryptoKey, &bwdCryptoKey, &chainKey));
        EXPECT_EQ(Text(name), Name);
        EXPECT_EQ(type, 2);
        EXPECT_EQ(Text(cryptoKey), CryptoKey);
        EXPECT_EQ(bwdCryptoKey.has_value(), testCase.version != FilespaceVersion::V4);
    }

    // The version-4 records of their own.
    const V4::BwdKvHelper v4;
    const Tuple v4Value = v4.MakeValue(V4::BwdValueParams(Bytes(Name), Bytes(CryptoKey), 3));
    EXPECT_EQ(Hex(v4Value), Golden("11 02 6E 6D 11 01 6B 02 03"));
    MutableBuffer name;
    MutableBuffer cryptoKey;
    v4.ParseValue(v4Value, V4::BwdValueFields(&name, &cryptoKey));
    EXPECT_EQ(Text(name) + Text(cryptoKey), Name + CryptoKey);
    EXPECT_EQ(v4.GetType(v4Value), 3);
}

TEST_F(EntryRecordsTest, LinkTargetAndBackwardCryptoKeyShareTheirElements)
{
    const std::string empty;
    const struct
    {
        const char* what;
        std::string linkTarget;
        std::optional<std::string> bwdCryptoKey;
        const char* element4;
        const char* element6;
    } cases[] = {
        {"directory", "", BwdKey, "11 01 62", "0C"},
        {"zero-length key", "", empty, "11 00", "0C"},
        {"link with a key", Target, BwdKey, "0C", "11 01 74"},
        {"plain file", "", std::nullopt, "0C", "0C"},
    };
    const NodeKvHelper::FwdBase& helper = Fwd(FilespaceVersion::V11);
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        std::optional<MemRange> bwdCryptoKey;
        if (testCase.bwdCryptoKey)
        {
            bwdCryptoKey = Bytes(*testCase.bwdCryptoKey);
        }
        const Tuple value =
            helper.MakeValue(FwdValueParams(Bytes(Name), F, 1, MemRange(), bwdCryptoKey, MemRange(),
                                            Bytes(testCase.linkTarget), true));
        EXPECT_EQ(Hex(value), Join({"11 02 6E 6D", "0F 1A", FHex, FHex, "02 01 11 00",
                                    testCase.element4, "11 00", testCase.element6, "02 01"}));
        Parsed parsed;
        parsed.bwdCryptoKey.emplace(Bytes("stale"));
        parsed.linkTarget = MutableBuffer(Bytes("stale"));
        parsed.From(helper, value);
        const bool hasKey = testCase.linkTarget.empty() && testCase.bwdCryptoKey.has_value();
        ASSERT_EQ(parsed.bwdCryptoKey.has_value(), hasKey);
        if (hasKey)
        {
            EXPECT_EQ(Text(*parsed.bwdCryptoKey), *testCase.bwdCryptoKey);
        }
        EXPECT_EQ(Text(parsed.linkTarget), testCase.linkTarget);
        EXPECT_TRUE(parsed.shared);
        // Built without a link id, the pair holds the entry id twice.
        EXPECT_EQ(helper.GetLinkId(value), F);
    }

    // The version-4 layout keeps the link target in element 4.
    const Tuple v4 = Fwd(FilespaceVersion::V4)
                         .MakeValue(V4::FwdValueParams(Bytes(Name), F, 3, Bytes(CryptoKey),
                                                       Bytes(Target), true));
    EXPECT_EQ(Hex(v4), Join({"11 02 6E 6D", FHex, "02 03 11 01 6B 11 01 74 02 01"}));
    MutableBuffer linkTarget;
    bool shared = false;
    Fwd(FilespaceVersion::V4)
        .ParseValue(
            v4, V4::FwdEntryCryptoFields(nullptr, nullptr, nullptr, nullptr, &linkTarget, &shared));
    EXPECT_EQ(Text(linkTarget), Target);
    EXPECT_TRUE(shared);
}

TEST_F(EntryRecordsTest, SetSharedChangesOnlyTheFlag)
{
    for (const FilespaceVersion version :
         {FilespaceVersion::V4, FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        const NodeKvHelper::FwdBase& helper = Fwd(version);
        Tuple value =
            helper.MakeValue(FwdValueParams(Bytes(Name), L, F, 2, Bytes(CryptoKey), Bytes(BwdKey),
                                            Bytes(ChainKey), MemRange(), false));
        const std::string before = Hex(value);
        EXPECT_FALSE(helper.IsShared(value));
        EXPECT_EQ(&helper.SetShared(value, true), &value);
        EXPECT_TRUE(helper.IsShared(value));
        const std::string after = Hex(value);
        ASSERT_EQ(after.size(), before.size());
        // The flag is the value's last byte in every layout.
        EXPECT_EQ(after.substr(0, after.size() - 2), before.substr(0, before.size() - 2));
        EXPECT_EQ(after.substr(after.size() - 2), "01");
        helper.SetShared(value, false);
        EXPECT_EQ(Hex(value), before);
    }
}

TEST_F(EntryRecordsTest, ANameOnlyParseNeverDecodesTheIdsOrTheKeyMaterial)
{
    // The name, then an id pair of garbage and a key that claims 255 bytes the value lacks.
    const Tuple value = TupleFromHex("11 02 6E 6D  0F 03 FF FF FF  02 01  11 FF 00");
    const NodeKvHelper::FwdBase& helper = Fwd(FilespaceVersion::V11);
    MutableBuffer name;
    std::uint8_t type = 0;
    helper.ParseValue(value, FwdEntryFields(&name, nullptr, nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(Text(name), Name);
    EXPECT_EQ(type, 1);

    MutableBuffer cryptoKey;
    EXPECT_THROW(helper.ParseValue(value, FwdEntryCryptoFields(&name, nullptr, nullptr, &cryptoKey,
                                                               nullptr, nullptr, nullptr, nullptr)),
                 std::out_of_range);
    // A value shorter than the wanted fields fails on the first missing one.
    bool shared = false;
    EXPECT_THROW(
        helper.ParseValue(TupleFromHex("11 02 6E 6D"),
                          FwdEntryFields(nullptr, nullptr, nullptr, nullptr, nullptr, &shared)),
        std::out_of_range);
}

TEST_F(EntryRecordsTest, MalformedOrForeignRecordsGetNoBackwardRecord)
{
    const NodeKvHelper::FwdBase& helper = Fwd(FilespaceVersion::V11);
    const Tuple good = helper.MakeValue(
        FwdValueParams(Bytes(Name), F, 1, MemRange(), std::nullopt, MemRange(), MemRange(), false));
    LogCapture capture("Metadata.PathIndex");
    const struct
    {
        const char* what;
        Tuple key;
        Tuple value;
        bool logged;
    } cases[] = {
        {"attribute", NodeKvHelper::AttrBase::MakeKey({F, "a", -1}), good, false},
        {"short key", MakeAdaptiveTuple(std::uint8_t{2}, F), good, false},
        {"short value", NodeKvHelper::FwdBase::MakeKey(F, Bytes("12345678")),
         TupleFromHex("11 02 6E 6D"), true},
        {"short name key", NodeKvHelper::FwdBase::MakeKey(F, Bytes("1234")), good, true},
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        const KeyValue bwd = helper.MakeBwdKeyValue({testCase.key, testCase.value});
        EXPECT_TRUE(bwd.key.IsEmpty());
        EXPECT_TRUE(bwd.value.IsEmpty());
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "Malformed forward record"), testCase.logged);
        capture.Clear();
    }
}

TEST_F(EntryRecordsTest, KeyParsersFillOnlyTheWantedOutputs)
{
    const Tuple fwdKey = NodeKvHelper::FwdBase::MakeKey(F, Bytes("0123456789"));
    FileId parent;
    MutableBuffer nameKey;
    NodeKvHelper::FwdBase::ParseKey(fwdKey, &parent, &nameKey);
    EXPECT_EQ(parent, F);
    EXPECT_EQ(Text(nameKey), "0123456789");
    NodeKvHelper::FwdBase::ParseKey(fwdKey, nullptr, nullptr);
    EXPECT_EQ(NodeKvHelper::FwdBase::GetParentId(fwdKey), F);
    EXPECT_EQ(NodeKvHelper::FwdBase::GetRecordKind(fwdKey), 40);
    EXPECT_EQ(NodeKvHelper::FwdBase::MemRangeToString(Bytes("0123456789")), "0123456789");

    const NodeKvHelper::FwdBase& helper = Fwd(FilespaceVersion::V11);
    const Tuple value = helper.MakeValue(FwdValueParams(
        Bytes(Name), L, F, 1, Bytes(CryptoKey), std::nullopt, Bytes(ChainKey), MemRange(), false));
    const KeyValue bwd = helper.MakeBwdKeyValue({fwdKey, value});
    FileId link;
    FileId bwdParent;
    MutableBuffer prefix;
    NodeKvHelper::BwdBase::ParseKey(bwd.key, &bwdParent, &link, &prefix);
    EXPECT_EQ(bwdParent, F);
    EXPECT_EQ(link, L);
    EXPECT_EQ(Text(prefix), "01234567");
    EXPECT_EQ(NodeKvHelper::BwdBase::GetParentId(bwd.key), F);
    EXPECT_EQ(Text(NodeKvHelper::BwdBase::GetEncryptedName(bwd.value)), Name);
    // A file's backward value holds __empty__ for the backward crypto key.
    EXPECT_EQ(Hex(bwd.value), Golden("11 02 6E 6D 02 01 11 01 6B 0C 11 01 63"));
    EXPECT_THROW(NodeKvHelper::BwdBase::ParseKey(MakeAdaptiveTuple(std::uint8_t{2}, L), &bwdParent,
                                                 nullptr, nullptr),
                 std::out_of_range);
}

TEST_F(EntryRecordsTest, KeyStackTwoStoresNarrowIds)
{
    ScopedKeyStackVersion keyStack2(KeyStackVersion::V2);
    const NodeKvHelper::FwdBase& helper = Fwd(FilespaceVersion::V4);
    const Tuple value = helper.MakeValue(
        V4::FwdValueParams(Bytes(Name), F, 1, Bytes(CryptoKey), MemRange(), false));
    EXPECT_EQ(Hex(value),
              Golden("11 02 6E 6D  05 02 01 00 00 00 00 07 00  02 01 11 01 6B 0C 02 00"));
    EXPECT_EQ(helper.GetEntryId(value), F);
    EXPECT_EQ(helper.GetLinkId(value), F);
}

} // namespace

} // namespace EntryRecordsTestLocal
