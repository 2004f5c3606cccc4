/*
 * Tests file ids, pairs of a node number and a counter, in their text form, conversion, order,
 * reserved values and hash, along with the entry key and optional id built on them. Reserved ids
 * and hashes depend on a key stack version that is global state, so those tests set it through a
 * ScopedKeyStackVersion before they call anything. The parsing tests compare whole error messages,
 * which shows which step refused the text.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileId/FileId.h"
#include "ScopedKeyStackVersion.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Goes through operator<<, so the stream output is tested apart from ToString().
template <typename T>
std::string Printed(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

TEST(FileIdTextTest, NilPrintsAsNil)
{
    EXPECT_TRUE(FileId::Nil().IsNil());
    EXPECT_TRUE(FileId().IsNil());
    EXPECT_EQ(FileId::Nil().ToString(), "<nil>");
    EXPECT_EQ(Printed(FileId::Nil()), "<nil>");
    // An id is nil only when both parts are zero; a zero in one of them is not enough.
    EXPECT_FALSE(FileId(0, 1).IsNil());
    EXPECT_FALSE(FileId(1, 0).IsNil());
    EXPECT_EQ(FileId(7, 1234).ToString(), "7:1234");
    EXPECT_EQ(Printed(FileId(0, 1)), "0:1");
}

TEST(FileIdTextTest, PrintsListsWithABlankBeforeEachId)
{
    EXPECT_EQ(Printed(std::vector<FileId>{}), "[]");
    EXPECT_EQ(Printed(std::vector<FileId>{FileId(1, 2), FileId::Nil(), FileId(3, 4)}),
              "[ 1:2 <nil> 3:4]");
}

TEST(FileIdTextTest, ParsesAsVersionsDo)
{
    EXPECT_EQ(FileId::FromString("12:34"), FileId(12, 34));
    EXPECT_EQ(FileId::FromString(" 12 : 34 "), FileId(12, 34));
    // The nil id parses from 0:0, although it prints as "<nil>".
    EXPECT_EQ(FileId::FromString("0:0"), FileId::Nil());
    // The largest values that fit: 32 bits for the node and 64 for the counter.
    EXPECT_EQ(FileId::FromString("4294967295:18446744073709551615"),
              FileId(4294967295u, UINT64_MAX));
    // Empty text and text without a colon are refused with a message about a FileId. Text that has
    // a colon but is otherwise wrong gets the message of the version parser.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { FileId::FromString(""); }),
              "Empty FileId");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { FileId::FromString("1234"); }),
              "Invalid FileId: 1234");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { FileId::FromString("1:2:3"); }),
              "Invalid Version: 1:2:3");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] { FileId::FromString("x:2"); }),
              "Invalid Version: x:2");
}

TEST(FileIdTest, ConvertsToAndFromVersion)
{
    const FileId id(Version(5, 6));
    EXPECT_EQ(id.GetNodeId(), 5u);
    EXPECT_EQ(id.GetCounter(), 6u);
    EXPECT_EQ(id.ToVersion(), Version(5, 6));
    // Value() has the counter first and the node second, the reverse of the constructor. The order
    // of ids still goes by node first, so 1:100 is less than 2:0.
    EXPECT_EQ(id.Value().first, 6u);
    EXPECT_EQ(id.Value().second, 5u);
    EXPECT_LT(FileId(1, 100), FileId(2, 0));
    EXPECT_LT(FileId(2, 1), FileId(2, 2));
}

// The ids expected while one key stack version is current.
struct ReservedCase
{
    KeyStackVersion keyStack;
    FileId root;
    FileId snapshotsDir;
    FileId auditDir;
};

TEST(FileIdReservedTest, DependOnTheCurrentKeyStack)
{
    // Reserved ids have counter 0 and a node counted down from the root's. Under V0 and V2 index 3
    // gives 65535 - 3 = 65532; under V3 it gives 4294967294 - 3 = 4294967291. The V3 root lies one
    // below the largest 32-bit number.
    const std::vector<ReservedCase> cases = {
        {KeyStackVersion::V0, FileId(65535, 0), FileId(65532, 0), FileId(65530, 0)},
        {KeyStackVersion::V2, FileId(65535, 0), FileId(65532, 0), FileId(65530, 0)},
        {KeyStackVersion::V3, FileId(4294967294u, 0), FileId(4294967291u, 0),
         FileId(4294967289u, 0)},
    };
    for (const ReservedCase& reserved : cases)
    {
        SCOPED_TRACE("key stack " + reserved.keyStack.ToString());
        // Must come before the calls below: Root() and the Is checks take no version and use the
        // current one.
        ScopedKeyStackVersion keyStack(reserved.keyStack);
        EXPECT_EQ(FileId::Root(), reserved.root);
        EXPECT_EQ(FileId::SnapshotsDir(), reserved.snapshotsDir);
        EXPECT_EQ(FileId::AuditDir(), reserved.auditDir);
        EXPECT_EQ(FileId::MakeReserved(0), reserved.root);
        EXPECT_EQ(FileId::MakeReserved(3, reserved.keyStack), reserved.snapshotsDir);

        EXPECT_TRUE(reserved.root.IsRoot());
        EXPECT_TRUE(reserved.snapshotsDir.IsSnapshotsDir());
        EXPECT_TRUE(reserved.auditDir.IsAuditDir());
        EXPECT_FALSE(reserved.root.IsAuditDir());
        EXPECT_FALSE(reserved.auditDir.IsRoot());
        // The node alone does not make a root; the counter has to be 0 as well.
        EXPECT_FALSE(FileId(reserved.root.GetNodeId(), 1).IsRoot());
        EXPECT_FALSE(FileId::Nil().IsRoot());
    }
}

TEST(FileIdReservedTest, ChecksUseTheKeyStackOfTheMomentOfTheCall)
{
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    EXPECT_FALSE(FileId(4294967295u, 0).IsRoot());
    EXPECT_FALSE(FileId(65535, 0).IsRoot());
    // Changes the version while the scoped object is alive. The answers for the same ids swap, so
    // nothing is remembered from the earlier calls.
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    EXPECT_TRUE(FileId(65535, 0).IsRoot());
    EXPECT_FALSE(FileId(4294967294u, 0).IsRoot());
}

TEST(FileIdHashTest, PacksNodeAboveCounter)
{
    {
        ScopedKeyStackVersion keyStack(KeyStackVersion::V2);
        EXPECT_EQ(FileId(1, 5).Hash(), (std::uint64_t{1} << 48) | 5);
        // Under V2 the hash keeps the low 16 bits of the node above the low 48 of the counter:
        // 0x12345 becomes 0x2345 and 0xAB000000000005 becomes 5. Different ids can therefore share
        // a hash, and equality has to tell them apart.
        EXPECT_EQ(FileId(0x12345, 0xAB000000000005u).Hash(), (std::uint64_t{0x2345} << 48) | 5);
    }
    ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    EXPECT_EQ(FileId(1, 5).Hash(), (std::uint64_t{1} << 32) | 5);
    // Under V3 both halves have 32 bits, so the node fits whole and the counter 0x700000005 is cut
    // to 5.
    EXPECT_EQ(FileId(0xFFFFFFFFu, 0x700000005u).Hash(), 0xFFFFFFFF00000005u);

    std::unordered_set<FileId> ids = {FileId(1, 5), FileId(5, 1), FileId(1, 5)};
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(ids.contains(FileId(5, 1)));
}

TEST(EntryKeyTest, ComparesParentAndNameBytes)
{
    EXPECT_EQ((EntryKey{FileId(1, 2), "a"}), (EntryKey{FileId(1, 2), "a"}));
    EXPECT_NE((EntryKey{FileId(1, 2), "a"}), (EntryKey{FileId(1, 3), "a"}));
    EXPECT_NE((EntryKey{FileId(1, 2), "a"}), (EntryKey{FileId(1, 2), "A"}));
    // The explicit length keeps the zero byte in the name. A comparison that stopped there would
    // take both names for "a".
    EXPECT_NE((EntryKey{FileId(1, 2), std::string("a\0b", 3)}), (EntryKey{FileId(1, 2), "a"}));
    EXPECT_TRUE(EntryKey::Empty().parent.IsNil());
    EXPECT_TRUE(EntryKey::Empty().name.empty());
    // Each call returns the same object, not a fresh one.
    EXPECT_EQ(&EntryKey::Empty(), &EntryKey::Empty());
}

TEST(OptionalFileIdTest, IsSetOnlyForANonNilId)
{
    EXPECT_FALSE(OptionalFileId().IsSet());
    EXPECT_TRUE(OptionalFileId().Get().IsNil());
    // Nil itself stands for "not set", so an optional cannot hold nil as a set value.
    EXPECT_FALSE(OptionalFileId(FileId::Nil()).IsSet());
    const OptionalFileId set(FileId(3, 4));
    EXPECT_TRUE(set.IsSet());
    EXPECT_EQ(set.Get(), FileId(3, 4));
}

} // namespace
