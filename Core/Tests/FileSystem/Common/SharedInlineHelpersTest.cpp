// The small helpers other subsystems share: entry-type names, access-flag sets and their text,
// the notification sums of the statistics record, and the RSA forwarders over a real key.

#include "Common/FileSystem/FsEntryTypeToString.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/Permissions.h"
#include "FileSystem/Client/Interfaces/FileSystemPerformance.h"
#include "FileSystem/Common/RsaCryptoForwarders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace SharedInlineHelpersTestLocal {

// The type is a whole byte, so the table takes both neighbours of the named range, 0 and 5, and
// the upper limit 255. An unknown type gives an empty string rather than an exception.
TEST(SharedInlineHelpersTest, EntryTypesHaveNamesOnlyFromOneToFour)
{
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, ""}, {1, "File"}, {2, "Dir"}, {3, "Link"}, {4, "DataStream"}, {5, ""}, {255, ""},
    };
    for (const auto& [type, name] : cases)
    {
        // The cast makes a failure print a number; a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(FsEntryTypeToString(type), name) << int(type);
    }
}

TEST(SharedInlineHelpersTest, FlagSetsBuildCombineAndGrant)
{
    // Flags are bit numbers, not masks: Read is 1 and Write is 2, so the value is 2 + 4 = 6.
    EXPECT_EQ((Permissions{Permissions::Read, Permissions::Write}).Value(), 6u);
    // FromByte takes the byte as the finished mask instead: 0xA5 holds flags 0, 2, 5 and 7.
    EXPECT_EQ(Permissions::FromByte(0xA5).Value(), 0xA5u);
    EXPECT_TRUE(Permissions::FromByte(0).IsEmpty());
    // The unary plus turns each lambda into a plain function pointer. Without it the two closures
    // have different types and the braced list cannot be deduced.
    for (const auto& build : {+[] { Permissions{8}; }, +[] { Permissions{1, 200}; }})
    {
        try
        {
            build();
            // Reached when nothing was thrown. It records the failure without leaving the loop, so
            // the second case still runs.
            ADD_FAILURE() << "flag above 7 accepted";
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_STREQ(error.what(), "bitset set argument out of range");
        }
    }

    Permissions set{Permissions::Read};
    set.Add(Permissions::Write);
    EXPECT_EQ(set.Value(), 6u);
    // Flags run from 0 to 7, so 8 is the first one refused.
    EXPECT_THROW(set.Add(8), std::out_of_range);
    EXPECT_EQ(set.Value(), 6u) << "a refused flag changes nothing";
    const Permissions full{Permissions::Full};
    EXPECT_EQ(set.Union(full).Value(), 7u);
    EXPECT_EQ(set.Value(), 6u) << "the union leaves its operands";

    struct Grant
    {
        Permissions held;
        Permissions required;
        bool allowed;
    };
    const Permissions read{Permissions::Read};
    const Permissions readWrite{Permissions::Read, Permissions::Write};
    // Full is flag 0, a bit of its own: 1 and 6 share no bits, yet full grants readWrite and even
    // the unnamed flag 7. Without it every required flag must be held, so read alone does not
    // grant readWrite. An empty requirement is granted even to an empty set.
    const Grant grants[] = {
        {full, readWrite, true},
        {full, Permissions{7}, true},
        {read, read, true},
        {read, readWrite, false},
        {readWrite, read, true},
        {Permissions{}, Permissions{}, true},
        {read, Permissions{}, true},
        {Permissions{}, read, false},
        {Permissions{3}, Permissions{3}, true},
    };
    for (const Grant& grant : grants)
    {
        EXPECT_EQ(grant.held.Grants(grant.required), grant.allowed)
            << grant.held.Value() << " for " << grant.required.Value();
    }
}

TEST(SharedInlineHelpersTest, AccessTextNamesTheNamedFlagsInOrder)
{
    // The text follows the flag numbers, not the order of construction: Write before Read still
    // gives "read, write". Full does not absorb the others, so flags 0, 1 and 2 give three names.
    const std::pair<Permissions, const char*> cases[] = {
        {Permissions{}, ""},
        {Permissions{Permissions::Full}, "full"},
        {Permissions{Permissions::Write, Permissions::Read}, "read, write"},
        {Permissions{0, 1, 2}, "full, read, write"},
        // Flags without a name add nothing, not even a separator.
        {Permissions{3, 7}, ""},
        {Permissions{2, 5}, "write"},
    };
    for (const auto& [set, text] : cases)
    {
        EXPECT_EQ(AccessFlagsToString(set), text) << set.Value();
    }
}

TEST(SharedInlineHelpersTest, NotificationSumsKeepTheCountersWidthsAndAddOnlyTheBlock)
{
    FileSystemPerformance record;
    record.notifPendingByKind.fill(std::numeric_limits<std::uint32_t>::max() / 10);
    // Index 10 is the last of the eleven kinds, which leaves ten with the filled value.
    record.notifPendingByKind[10] = 20;
    for (std::size_t kind = 0; kind < FileSystemPerformance::NotificationKinds; ++kind)
    {
        // 2^40 has no bits in the low 32, so a sum cut to 32 bits would come out as 0.
        record.notifProcessedByKind[kind] = std::uint64_t{1} << 40;
    }
    // Ten times 429496729 plus 20 is 2^32 + 14: the sum wraps as a 32-bit counter.
    EXPECT_EQ(record.TotalPending(), 14u);
    EXPECT_EQ(record.TotalProcessed(), 11 * (std::uint64_t{1} << 40));
    EXPECT_EQ(FileSystemPerformance().TotalProcessed(), 0u);

    FileSystemPerformance other;
    other.notifActive = 3;
    other.notifProcessedByKind[2] = 5;
    other.notifPendingByKind[10] = std::numeric_limits<std::uint32_t>::max();
    // These two lie outside the notification block; they are non-zero here so that an Add that
    // copied them would show in the record.
    other.totalReads = 9;
    other.actorBlock[0] = 4;
    // Unsigned wrap again: the maximum plus 3 is 2, and the pending 20 plus the maximum is 19.
    record.notifActive = std::numeric_limits<std::uint32_t>::max();
    record.Add(other);
    EXPECT_EQ(record.notifActive, 2u);
    EXPECT_EQ(record.notifProcessedByKind[2], (std::uint64_t{1} << 40) + 5);
    EXPECT_EQ(record.notifPendingByKind[10], 19u);
    EXPECT_EQ(record.notifPendingByKind[0], std::numeric_limits<std::uint32_t>::max() / 10);
    EXPECT_EQ(record.totalReads, 0u);
    EXPECT_EQ(record.actorBlock[0], 0u);
}

TEST(SharedInlineHelpersTest, RsaForwardersReachTheHelperOfThePrivateKey)
{
    const auto generated = MakeRsaCryptoHelper(FilespaceVersion::V6);
    const std::string privateKey = generated->ExportKeys().second;
    const auto fromText = MakeRsaCryptoHelperFromPrivateKey(privateKey, FilespaceVersion::V6);
    const auto fromSecure = MakeRsaCryptoHelperFromPrivateKey(
        SecureString(privateKey.begin(), privateKey.end()), FilespaceVersion::V6);
    // The padding follows the filespace version, not the key: the same key text gives Oaep for V6
    // and Pkcs1 for V4.
    EXPECT_EQ(fromText->GetEncryptionPadding(), RsaEncryptionPadding::Oaep);
    EXPECT_EQ(
        MakeRsaCryptoHelperFromPrivateKey(privateKey, FilespaceVersion::V4)->GetEncryptionPadding(),
        RsaEncryptionPadding::Pkcs1);

    // What one helper encrypts the other decrypts: both hold the same key.
    EXPECT_EQ(RsaDecrypt(*fromSecure, RsaEncrypt(*fromText, "secret bytes")), "secret bytes");
    // Long enough to need several RSA blocks. The expected count depends on the key size and the
    // padding's overhead as well as on this length.
    const Tuple plain = MakeTuple(std::string(500, 'x'));
    const Tuple blocks = RsaEncryptToTuple(*fromText, plain);
    EXPECT_EQ(blocks.Count(), 3u) << "500 bytes and a header under OAEP";
    const Tuple back = RSACryptoBase::DecryptFromTuple(*generated, blocks);
    // Both strings are built with explicit sizes, so a zero byte in the data does not end the
    // comparison early.
    EXPECT_EQ(std::string(back.GetData(), back.GetSize()),
              std::string(plain.GetData(), plain.GetSize()));

    EXPECT_THROW(MakeRsaCryptoHelperFromPrivateKey(std::string("not a key"), FilespaceVersion::V6),
                 CryptoException);
}

} // namespace SharedInlineHelpersTestLocal
