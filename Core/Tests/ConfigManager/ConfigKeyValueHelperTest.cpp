/*
 * Checks how ConfigKeyValueHelper turns an encryption kind, node id, section and name into an
 * ordered tuple key, and how it reads those parts back. The order of the elements decides which
 * keys a scan covers, so the tests compare keys with the ranges for a kind, a node and a section.
 * Further tests cover refused kinds, the text form of a setting and list values.
 */
#include "ConfigManager/ConfigKeyValueHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConfigKeyValueHelperTestLocal {

using Config::ConfigKeyValueHelper;
using Encryption = Config::SettingDefinition::Encryption;

namespace {

// A kind made from its number. Keys can be built with it and it survives serialization, but it has
// no ranges and does not count as encrypted.
constexpr Encryption ServerOnly = static_cast<Encryption>(3);
const std::vector<Encryption> AllKinds = {Encryption::ClientSide, Encryption::ClientAndServerSide,
                                          ServerOnly, Encryption::None, Encryption::ServerSide};

// Both ends are inclusive, so a key equal to range.end counts as inside.
bool InRange(const TupleRange& range, const ConstTuple& key)
{
    return range.begin.Compare(key) <= 0 && key.Compare(range.end) <= 0;
}

} // namespace

TEST(ConfigKeyValueHelperTest, KeyHasTheStoredLayoutAndReadsBack)
{
    const Tuple key = ConfigKeyValueHelper::MakeKey(Encryption::None, 42, "Section", "name");
    // 7, kind, node id, section text, name text in the fixed encoding.
    const std::string expected("\x02\x07"
                               "\x02\x04"
                               "\x03\x2a\x00\x00\x00"
                               "\x01\x07\x00Section\x00"
                               "\x01\x04\x00name\x00",
                               28);
    EXPECT_EQ(expected, std::string(key.GetData(), key.GetSize()));
    EXPECT_EQ(Encryption::None, ConfigKeyValueHelper::GetEncryption(key));
    EXPECT_EQ(42u, static_cast<uint32_t>(ConfigKeyValueHelper::GetNodeId(key)));
    EXPECT_EQ("Section", ConfigKeyValueHelper::GetSection(key));
    EXPECT_EQ("name", ConfigKeyValueHelper::GetName(key));
}

// The section "System" is stored as an Empty element instead of text, and GetSection turns it back
// into the name. The match is case-sensitive: "system" remains ordinary text and lies outside the
// range of "System".
TEST(ConfigKeyValueHelperTest, SystemSectionIsTheEmptyMarkerAndSortsFirst)
{
    const Tuple system = ConfigKeyValueHelper::MakeKey(Encryption::ClientSide, 0, "System", "x");
    EXPECT_EQ(TupleElementType::Empty, system.Get(3).GetType());
    EXPECT_EQ("System", ConfigKeyValueHelper::GetSection(system));

    const Tuple lower = ConfigKeyValueHelper::MakeKey(Encryption::ClientSide, 0, "system", "x");
    EXPECT_EQ(TupleElementType::Text, lower.Get(3).GetType());
    EXPECT_EQ("system", ConfigKeyValueHelper::GetSection(lower));

    const Tuple first = ConfigKeyValueHelper::MakeKey(Encryption::ClientSide, 0, "A", "x");
    // The marker sorts before any text, so system settings precede section "A" within the same
    // kind and node.
    EXPECT_LT(system.Compare(first), 0);

    const TupleRange systemRange =
        ConfigKeyValueHelper::GetSectionRange(Encryption::ClientSide, 0, "System");
    EXPECT_TRUE(InRange(systemRange, system));
    EXPECT_FALSE(InRange(systemRange, lower));
}

TEST(ConfigKeyValueHelperTest, InvalidKindsAreRefused)
{
    // The same bad number gives two messages: one when a key is made, the other when a stored kind
    // is read.
    for (const uint8_t value : {0, 6, 255})
    {
        const auto kind = static_cast<Encryption>(value);
        EXPECT_EQ("Invalid setting encryption " + std::to_string(value),
                  ThrownMessage<InternalErrorException>(
                      [&] { ConfigKeyValueHelper::MakeKey(kind, 1, "S", "n"); }));
        EXPECT_EQ("Invalid config scope " + std::to_string(value),
                  ThrownMessage<InternalErrorException>(
                      [&] { ConfigKeyValueHelper::DeserializeEncryption(value); }));
    }
    for (const auto kind : AllKinds)
    {
        EXPECT_EQ(kind, ConfigKeyValueHelper::DeserializeEncryption(
                            ConfigKeyValueHelper::SerializeEncryption(kind)));
    }

    // Assembled by hand, because MakeKey refuses kind 0 and could not produce such a key.
    const Tuple stored =
        MakeTuple(uint8_t(7), uint8_t(0), uint32_t(0), std::string("S"), std::string("n"));
    EXPECT_EQ("Invalid config scope 0", ThrownMessage<InternalErrorException>(
                                            [&] { ConfigKeyValueHelper::GetEncryption(stored); }));
    // Has three elements, while the name is the fifth, so the failure comes from the tuple access
    // and not from the kind check.
    const Tuple shortKey = MakeTuple(uint8_t(7), uint8_t(4), uint32_t(0));
    EXPECT_THROW(ConfigKeyValueHelper::GetName(shortKey), std::out_of_range);
}

// Builds a key for each pairing of the five kinds with three nodes and tests it against the ranges
// of the other kinds and nodes as well as its own. A key of kind None on node 1, for example, must
// lie in the None range but outside the range of None on node 0.
TEST(ConfigKeyValueHelperTest, KeysFallInsideTheirKindsRangesOnly)
{
    // The last value is the largest 32-bit id: a range end computed as node + 1 would wrap to 0
    // there.
    const std::vector<NodeId> nodes = {0, 1, 0xFFFFFFFFu};
    for (const auto kind : AllKinds)
    {
        for (const NodeId node : nodes)
        {
            const Tuple key = ConfigKeyValueHelper::MakeKey(kind, node, "Sec", "name");
            EXPECT_TRUE(InRange(ConfigKeyValueHelper::GetAllSettingsRange(), key));
            for (const auto other : AllKinds)
            {
                // This kind is skipped as a range because asking for one throws. It still takes
                // part as a key, which must fall outside the ranges of the other kinds.
                if (other == ServerOnly)
                {
                    continue;
                }
                const bool same = other == kind;
                // ServerSide has no range over the whole kind, though its node and section ranges
                // exist and are tested below.
                if (other != Encryption::ServerSide)
                {
                    EXPECT_EQ(same, InRange(ConfigKeyValueHelper::GetEncryptionRange(other), key));
                }
                for (const NodeId otherNode : nodes)
                {
                    const bool sameNode = same && otherNode == node;
                    EXPECT_EQ(sameNode,
                              InRange(ConfigKeyValueHelper::GetNodeRange(other, otherNode), key));
                    EXPECT_EQ(sameNode, InRange(ConfigKeyValueHelper::GetSectionRange(
                                                    other, otherNode, "Sec"),
                                                key));
                    // "Se" is a prefix of "Sec", so a section range has to match the whole name,
                    // even for the same kind and node.
                    EXPECT_FALSE(InRange(
                        ConfigKeyValueHelper::GetSectionRange(other, otherNode, "Se"), key));
                }
            }
        }
    }
}

TEST(ConfigKeyValueHelperTest, RangesOfKindsWithoutThemAreRefused)
{
    EXPECT_THROW(ConfigKeyValueHelper::GetEncryptionRange(ServerOnly), InvalidArgumentException);
    EXPECT_THROW(ConfigKeyValueHelper::GetEncryptionRange(Encryption::ServerSide),
                 InvalidArgumentException);
    EXPECT_THROW(ConfigKeyValueHelper::GetNodeRange(ServerOnly, 0), InvalidArgumentException);
    // Kind 0 raises InvalidArgumentException here, unlike MakeKey, which answers it with
    // InternalErrorException.
    EXPECT_THROW(ConfigKeyValueHelper::GetSectionRange(static_cast<Encryption>(0), 0, "S"),
                 InvalidArgumentException);
}

// The flag passed in decides whether the value is shown; the same setting prints both ways.
// Callers therefore have to derive it from the kind, for which IsEncrypted gives the answer.
TEST(ConfigKeyValueHelperTest, FormatSettingHidesEncryptedValues)
{
    const Config::Setting setting("Sec.secret", std::string("hunter2"));
    EXPECT_EQ("Sec.secret: <encrypted>",
              ConfigKeyValueHelper::FormatSetting("Sec.secret", true, setting));
    EXPECT_EQ("Sec.secret: hunter2",
              ConfigKeyValueHelper::FormatSetting("Sec.secret", false, setting));

    EXPECT_TRUE(ConfigKeyValueHelper::IsEncrypted(Encryption::ClientSide));
    EXPECT_TRUE(ConfigKeyValueHelper::IsEncrypted(Encryption::ClientAndServerSide));
    EXPECT_TRUE(ConfigKeyValueHelper::IsEncrypted(Encryption::ServerSide));
    EXPECT_FALSE(ConfigKeyValueHelper::IsEncrypted(Encryption::None));
    EXPECT_FALSE(ConfigKeyValueHelper::IsEncrypted(ServerOnly));
}

// An empty item keeps its place as an empty text, so positions match the input. An empty list
// becomes a tuple without elements.
TEST(ConfigKeyValueHelperTest, ListValueHoldsOneTextPerItem)
{
    const Tuple list = ConfigKeyValueHelper::MakeListValue({"a", "", "ccc"});
    ASSERT_EQ(3u, list.Count());
    EXPECT_EQ("a", list.Get(0).TextAsString());
    EXPECT_EQ("", list.Get(1).TextAsString());
    EXPECT_EQ("ccc", list.Get(2).TextAsString());
    EXPECT_EQ(0u, ConfigKeyValueHelper::MakeListValue({}).Count());
}

} // namespace ConfigKeyValueHelperTestLocal
