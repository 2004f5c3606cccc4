/*
 * Pins down the tuple layout that stores who may access which file, along with the index that
 * looks the same grants up by file. The tests build keys for one or two principals and files and
 * pass them through the key space choice, the index entry maker, the range builders and the value
 * accessors. The filespace version ties these together, since it selects the key space and a key
 * in another key space gets no index entry. Expected index keys and neighbouring records are
 * spelled out as raw tuples, so a change to the stored layout fails here even if writer and reader
 * change together.
 */
#include "FileSystem/Auth/AccessEntryKeys.h"

#include "Common/ScopedFilespaceVersion.h"

#include <boost/uuid/uuid_generators.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AccessEntryKeysTestLocal {

using namespace Auth;

// Alice and Bob differ only in the last digit, and Doc and Other are consecutive numbers on one
// node, so a range that reaches one neighbour too far is caught.
const boost::uuids::uuid Alice =
    boost::uuids::string_generator()("11111111-0000-0000-0000-000000000001");
const boost::uuids::uuid Bob =
    boost::uuids::string_generator()("11111111-0000-0000-0000-000000000002");
const FileId Doc(NodeId(3u), 7);
const FileId Other(NodeId(3u), 8);

// Both ends count as inside: a key that compares equal to begin or end belongs to the range.
bool Within(const ConstTuple& key, const TupleRange& range)
{
    return key.Compare(range.begin, true) >= 0 && key.Compare(range.end, true) <= 0;
}

std::string AsText(MutableBuffer bytes)
{
    // The length is passed explicitly, so the bytes need no terminator and a zero byte would not
    // cut the text short.
    return std::string(static_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

TEST(AccessEntryKeysTest, KeySpaceFollowsTheFilespaceVersion)
{
    // The key space changes between V6 and V7: versions 3 and 6 give 6, while 7 and the latest
    // give 16.
    for (const auto& [version, expected] :
         std::vector<std::pair<FilespaceVersion, std::uint8_t>>{{FilespaceVersion::V3, 6},
                                                                {FilespaceVersion::V6, 6},
                                                                {FilespaceVersion::V7, 16},
                                                                {FilespaceVersion::Latest, 16}})
    {
        EXPECT_EQ(GetAuthKeySpace(version), expected) << version;
    }
}

TEST(AccessEntryKeysTest, IndexEntryOnlyForAccessEntriesOfTheVersionsKeySpace)
{
    struct Case
    {
        const char* what;
        Tuple key;
        FilespaceVersion version;
        bool indexed;
    };
    // Key space and record kind must both fit. Kinds 1 and 3 in key space 6 are refused, and so is
    // kind 2 in key space 7. The last key has one element, so there is no kind to look at.
    const std::vector<Case> cases = {
        {"entry at 6", MakeAccessEntryKey(6, Alice, Doc), FilespaceVersion::V6, true},
        {"entry at 7", MakeAccessEntryKey(16, Alice, Doc), FilespaceVersion::V7, true},
        {"v6 key space under 7", MakeAccessEntryKey(6, Alice, Doc), FilespaceVersion::V7, false},
        {"principal record", MakeTuple(std::uint8_t{6}, std::uint8_t{1}, Alice),
         FilespaceVersion::V6, false},
        {"membership record", MakeTuple(std::uint8_t{6}, std::uint8_t{3}, Alice, Bob),
         FilespaceVersion::V6, false},
        {"other key space", MakeTuple(std::uint8_t{7}, std::uint8_t{2}, Alice, Doc),
         FilespaceVersion::V6, false},
        {"key space alone", MakeTuple(std::uint8_t{6}), FilespaceVersion::V6, false},
    };
    for (const Case& c : cases)
    {
        const KeyValue entry = MakeAuthIndexEntry(c.key, c.version);
        if (!c.indexed)
        {
            // A refusal is reported as an empty key and value, not as an exception. The checks
            // further down need a real key, hence the continue.
            EXPECT_TRUE(entry.key.IsEmpty()) << c.what;
            EXPECT_TRUE(entry.value.IsEmpty()) << c.what;
            continue;
        }
        // The index key puts the file before the principal, which keeps all entries of one file
        // together for a range scan.
        EXPECT_EQ(entry.key.Compare(MakeTuple(std::uint8_t{129}, Doc, Alice)), 0) << c.what;
        // The key carries everything, so the value is a tuple without elements.
        EXPECT_EQ(entry.value.Count(), 0u) << c.what;
        EXPECT_EQ(GetKeyPrincipalId(entry.key), Alice) << c.what;
    }
}

TEST(AccessEntryKeysTest, BuilderFiltersIndexKeysAndReadsTheCurrentVersion)
{
    // The builder function takes no version, so the current one has to be set before it is called
    // and stay set until the end of the test.
    const ScopedFilespaceVersion version(FilespaceVersion::V7);
    const MetaStoreIndexBuilder index = AuthIndexBuilder::GetBuilderFunc();
    // The filter accepts keys of the index itself (129), not the access entries they are derived
    // from.
    EXPECT_TRUE(index.filter(MakeTuple(std::uint8_t{129}, Doc, Alice)));
    EXPECT_FALSE(index.filter(MakeAccessEntryKey(16, Alice, Doc)));
    EXPECT_FALSE(index.filter(MakeTuple(std::uint8_t{130})));

    const Tuple v7Key = MakeAccessEntryKey(16, Alice, Doc);
    const Tuple v6Key = MakeAccessEntryKey(6, Alice, Doc);
    const Tuple value = MakeTuple(std::uint8_t{1});
    EXPECT_FALSE(index.builder(ConstKeyValue{v7Key, value}).key.IsEmpty());
    EXPECT_TRUE(index.builder(ConstKeyValue{v6Key, value}).key.IsEmpty());
}

TEST(AccessEntryKeysTest, RangesEncloseExactlyTheirKeys)
{
    const std::uint8_t ks = 16;
    const Tuple aliceDoc = MakeAccessEntryKey(ks, Alice, Doc);
    const Tuple bobDoc = MakeAccessEntryKey(ks, Bob, Doc);
    const Tuple principalRecord = MakeTuple(ks, std::uint8_t{1}, Alice);
    const Tuple scramRecord = MakeTuple(ks, std::uint8_t{7}, Alice);
    const Tuple otherSpace = MakeAccessEntryKey(6, Alice, Doc);
    const Tuple indexDoc = MakeTuple(std::uint8_t{129}, Doc, Alice);
    const Tuple indexOther = MakeTuple(std::uint8_t{129}, Other, Alice);

    struct Case
    {
        const char* what;
        TupleRange range;
        std::vector<bool>
            expected; // aliceDoc bobDoc principal scram otherSpace indexDoc indexOther
    };
    // The key space range also holds the principal and scram records, of kinds 1 and 7, which the
    // entries range must leave out on either side.
    const std::vector<Case> cases = {
        {"key space", GetAuthKeySpaceRange(ks), {true, true, true, true, false, false, false}},
        {"entries", GetAccessEntriesRange(ks), {true, true, false, false, false, false, false}},
        {"alice",
         GetPrincipalAccessRange(ks, Alice),
         {true, false, false, false, false, false, false}},
        {"index", GetAuthIndexKeySpaceRange(), {false, false, false, false, false, true, true}},
        {"index of doc", GetAuthIndexRange(Doc), {false, false, false, false, false, true, false}},
    };
    // The order must match the flags in each case's expected list, because the loop uses one
    // position for both. A key added here needs a flag in every case.
    const std::vector<const Tuple*> keys = {&aliceDoc,   &bobDoc,   &principalRecord, &scramRecord,
                                            &otherSpace, &indexDoc, &indexOther};
    for (const Case& c : cases)
    {
        for (std::size_t i = 0; i < keys.size(); ++i)
        {
            EXPECT_EQ(Within(*keys[i], c.range), c.expected[i]) << c.what << " key " << i;
        }
    }
    // The separate begin and end makers must give the same bounds as the combined range.
    EXPECT_EQ(
        MakePrincipalAccessRangeBegin(ks, Alice).Compare(GetPrincipalAccessRange(ks, Alice).begin),
        0);
    EXPECT_EQ(
        MakePrincipalAccessRangeEnd(ks, Alice).Compare(GetPrincipalAccessRange(ks, Alice).end), 0);
}

TEST(AccessEntryKeysTest, KeyAndValueRoundTrip)
{
    const Tuple key = MakeAccessEntryKey(6, Alice, Doc);
    EXPECT_TRUE(IsAccessEntryKey(6, key));
    EXPECT_FALSE(IsAccessEntryKey(16, key));
    EXPECT_EQ(GetKeyPrincipalId(key), Alice);
    EXPECT_EQ(GetAccessEntryFileId(key), Doc);

    const std::string shareKey = "share-key";
    const std::string second = "second";
    // Without a second share key the value has four elements. It is not const because the setters
    // below change it in place.
    Tuple four = MakeAccessEntryValue("docs", MemRange(shareKey.data(), shareKey.size()),
                                      Permissions{Permissions::Read}, std::nullopt);
    EXPECT_EQ(four.Count(), 4u);
    EXPECT_EQ(GetShareName(four), "docs");
    EXPECT_EQ(AsText(GetShareKey(four)), shareKey);
    EXPECT_FALSE(GetSecondShareKey(four));
    EXPECT_EQ(GetSharePermissions(four), Permissions{Permissions::Read});

    const Tuple five = MakeAccessEntryValue("", MemRange(shareKey.data(), shareKey.size()),
                                            Permissions{}, MemRange(second.data(), second.size()));
    ASSERT_TRUE(GetSecondShareKey(five));
    EXPECT_EQ(AsText(*GetSecondShareKey(five)), second);
    // A second key of length zero still counts as present, unlike nullopt, so a reader can tell
    // the two apart.
    const Tuple emptySecond = MakeAccessEntryValue("", MemRange(shareKey.data(), shareKey.size()),
                                                   Permissions{}, MemRange(second.data(), 0));
    ASSERT_TRUE(GetSecondShareKey(emptySecond));
    EXPECT_EQ(GetSecondShareKey(emptySecond)->GetSize(), 0u);

    SetShareName(four, "renamed");
    SetSharePermissions(four, Permissions{Permissions::Full, Permissions::Write});
    EXPECT_EQ(GetShareName(four), "renamed");
    EXPECT_EQ(GetSharePermissions(four), (Permissions{Permissions::Full, Permissions::Write}));
    // Replacing the name and the permissions must leave the share key between them intact.
    EXPECT_EQ(AsText(GetShareKey(four)), shareKey);
}

TEST(AccessEntryKeysTest, PermissionsKeepTheLowEightBits)
{
    const std::string shareKey = "k";
    Tuple value =
        MakeAccessEntryValue("", MemRange(shareKey.data(), 1), Permissions{}, std::nullopt);
    // Element 3 holds the permission bits. Of 0x1F02 only the low byte, 0x02, is kept.
    value.Set(3, TupleElement::FromUInt64(0x1F02));
    EXPECT_EQ(GetSharePermissions(value).GetBits(), 0x02u);
    // 0x100 has nothing in its low eight bits, so it reads as no permissions at all.
    value.Set(3, TupleElement::FromUInt64(0x100));
    EXPECT_TRUE(GetSharePermissions(value).IsEmpty());
}

} // namespace AccessEntryKeysTestLocal
