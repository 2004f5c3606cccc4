/*
 * Pins how permission masks and share records behave as values. A mask is built from flag numbers
 * or raw bits, then compared, queried, joined and printed; the last test fills a whole share and
 * checks that changes to a copied list do not reach the list it was taken from. The tests share no
 * state.
 */
#include "FileSystem/Auth/ShareAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ShareAccessTestLocal {

TEST(ShareAccessTest, PermissionsFromFlagNumbers)
{
    // The flag numbers are bit positions: Read alone is 0b10, so Read and Write together give
    // 0b110. The braced list of flags must build the same mask as the vector.
    const Permissions readWrite(std::vector<std::uint8_t>{Permissions::Read, Permissions::Write});
    EXPECT_EQ(readWrite.GetBits(), 0b110u);
    EXPECT_TRUE(readWrite.Has(Permissions::Write));
    EXPECT_FALSE(readWrite.Has(Permissions::Full));
    EXPECT_EQ((Permissions{Permissions::Read, Permissions::Write}), readWrite);
    for (const auto& build :
         std::vector<std::function<void()>>{[] { Permissions{8}; },
                                            [] {
                                                // The valid 1 ahead of the 8 shows that one bad
                                                // number fails the whole construction.
                                                Permissions(std::vector<std::uint8_t>{1, 8});
                                            }})
    {
        try
        {
            build();
            ADD_FAILURE() << "flag 8 was accepted";
        }
        catch (const std::out_of_range& error)
        {
            EXPECT_STREQ(error.what(), "bitset set argument out of range");
        }
    }
}

// The granted field travels as 64 bits; only its low byte is the flag mask.
TEST(ShareAccessTest, GrantedPermissionsCompareByTheirLowByte)
{
    ShareAccess::Access access;
    access.permissions = Permissions::FromBits(0xFF00u | 0b10u);
    EXPECT_EQ(access.permissions, Permissions{Permissions::Read});
    EXPECT_TRUE(access.permissions.Grants(Permissions{Permissions::Read}));
    EXPECT_FALSE(access.permissions.Grants(Permissions{Permissions::Write}));
    std::ostringstream text;
    // The printed order does not follow the operands: Read stands on the left, yet "full" comes
    // first.
    text << (access.permissions | Permissions{Permissions::Full});
    EXPECT_EQ(text.str(), "full, read");
}

TEST(ShareAccessTest, CopiedListIsIndependent)
{
    ShareAccess share;
    share.id = FileId(NodeId(1u), 2);
    share.name = "team";
    share.access.key = SecureString("key material");
    share.access.furtherValue = 7;
    share.principals.push_back({boost::uuids::uuid{{1}}, Permissions{Permissions::Read}});
    const ShareAccessList original = {share};
    ShareAccessList copy = original;
    copy[0].name = "other";
    // Written in place, so a key buffer shared between the copies would show up in the original.
    copy[0].access.key[0] = 'K';
    copy[0].principals[0].permissions = Permissions{Permissions::Full};
    copy.push_back(share);
    ASSERT_EQ(original.size(), 1u);
    EXPECT_EQ(original[0].name, "team");
    EXPECT_EQ(original[0].access.key, SecureString("key material"));
    EXPECT_EQ(original[0].access.furtherValue, 7u);
    EXPECT_EQ(original[0].principals[0].permissions, Permissions{Permissions::Read});
}

} // namespace ShareAccessTestLocal
