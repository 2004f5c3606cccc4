/*
 * Moves a file once per table row while the root share grants read and write, read alone or write
 * alone, and compares the error text with the row's. The file is created before the grant is
 * narrowed, and full access comes back before the lookups, so the move is the one call that meets
 * the narrow grant.
 */
#include "FileSystem/Client/FsOpenTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace FsMoveAccessTestLocal {

using FsOpenTest::FsOpenWorld;
using FsOpenTest::Outcome;
using path = boost::filesystem::path;

// The directory a move takes an entry out of needs read and write, which a share may grant
// without full access.
TEST(FsMoveAccessTest, AMoveNeedsReadAndWriteOnItsDirectoriesNotFullAccess)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> granted;
        const char* outcome;
    };
    const std::vector<Case> cases = {
        {"read and write", {Permissions::Read, Permissions::Write}, "ok"},
        {"read only", {Permissions::Read}, "Authorization exception."},
        {"write only", {Permissions::Write}, "Authorization exception."},
    };
    FsOpenWorld w;
    ASSERT_TRUE(w.Start());
    int round = 0;
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        const std::string from = "from" + std::to_string(++round);
        const std::string to = "to" + std::to_string(round);
        w.Create(from);
        w.w.Grant({FsEntriesTest::FsEntriesWorld::RootShare(Permissions(item.granted))});
        EXPECT_EQ(Outcome([&] { w.Call(&FileSystem::Move, path(from), path(to), false); }),
                  item.outcome);
        w.w.Grant({FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})});
        // Exactly one name must exist in either outcome: a refused move keeps the source and a
        // granted one leaves no copy.
        EXPECT_NE(w.FileExists(from), w.FileExists(to));
    }
}

} // namespace FsMoveAccessTestLocal
