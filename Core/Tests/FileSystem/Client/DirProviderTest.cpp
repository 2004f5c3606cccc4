/*
 * Builds a small directory tree, narrows a user to chosen shares of it, and checks what a path
 * resolver then shows. The fixture's constructor makes the tree, Share takes an access record for
 * a directory, Restrict installs a list of such records, and the tests query the result by path,
 * by id or by listing children. One fixture serves two suites that differ in filespace version: in
 * one the shares appear at their full paths below virtual parent directories, in the other
 * directly at the root under their share names.
 */
#include "Common/LogCapture.h"
#include "FileSystem/Client/FullPathDirProvider.h"
#include "FileSystem/Client/PathResolverTestSupport.h"
#include "FileSystem/Client/ShortcutDirProvider.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace DirProviderTestLocal {

using PathResolverTest::ResolverWorld;

// a/b/s1, a/c/s2, a/c/s2/in, and s3 at the root; shares are made from the root's view, then the
// key chain is left with only the user's shares, as a user restricted to them holds it.
class DirProviderTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    DirProviderTest()
        : t(GetParam())
    {
        t.Dir("a");
        t.Dir("a/b");
        t.Dir("a/c");
        t.Dir("a/b/s1");
        t.Dir("a/c/s2");
        t.File("a/c/s2/in");
        t.Dir("s3");
    }

    // Takes the access data of an existing directory but always replaces its permissions with
    // Read, so every share starts equal and a test can later widen one to get a real difference.
    ShareAccess Share(const std::string& path, const std::string& name)
    {
        ShareAccess share;
        share.id = t.LinkOf(path);
        share.name = name;
        share.access = t.Run([&] { return t.world.manager->GetAccessData(share.id); });
        share.access.permissions = Permissions{Permissions::Read};
        return share;
    }

    // Installs the shares as the user's, in the key chain and in the resolver.
    bool Restrict(const ShareAccessList& shares)
    {
        // The result is true when the visible shares differ from those before, not when the call
        // merely succeeded.
        return t.Run([&] { return t.resolver->ResetShares(shares); });
    }

    // Lists children in the order visited. It expects directories only, so it suits the root and
    // virtual directories; on a/c/s2 the file "in" would fail the check.
    std::vector<std::pair<std::string, FileId>> Children(const FileId& directory)
    {
        return t.Run([&] {
            std::vector<std::pair<std::string, FileId>> children;
            t.resolver->VisitChildren(
                directory, [&](const std::string& name, const FileId& id, FsEntry::Type type) {
                    EXPECT_EQ(type, FsEntry::Type::Directory);
                    children.emplace_back(name, id);
                    return PathResolver::VisitCondition::Continue;
                });
            return children;
        });
    }

    ResolverWorld t;
};

using FullPathDirProviderTest = DirProviderTest;

TEST_P(FullPathDirProviderTest, SharesBuildTheTreeFromTheRootInOrder)
{
    const FileId a = t.LinkOf("a"), b = t.LinkOf("a/b"), c = t.LinkOf("a/c");
    const ShareAccessList shares = {Share("a/b/s1", "one"), Share("a/c/s2", "two")};
    EXPECT_TRUE(Restrict(shares));
    const FileId s1 = shares[0].id, s2 = shares[1].id;

    using Children = std::vector<std::pair<std::string, FileId>>;
    // The local alias hides the fixture method of the same name, hence this->. Both shares lie
    // below "a", yet it is listed once.
    EXPECT_EQ(this->Children(FileId::Root()), (Children{{"a", a}}));
    EXPECT_EQ(this->Children(a), (Children{{"b", b}, {"c", c}}));
    EXPECT_EQ(this->Children(b), (Children{{"s1", s1}}));
    t.Run([&] {
        EXPECT_TRUE(t.resolver->IsRestrictedView());
        for (const FileId& id : {FileId::Root(), a, b, c})
        {
            EXPECT_TRUE(t.resolver->IsVirtualDir(id)) << id;
        }
        // Only the ancestors of a share count as virtual directories, not the share itself.
        EXPECT_FALSE(t.resolver->IsVirtualDir(s1));
        EXPECT_EQ(t.resolver->GetEntryFullPath(s2), "a/c/s2");
        EXPECT_EQ(t.resolver->GetVisibleParentId(s1), b);
        EXPECT_FALSE(t.resolver->IsDirEmpty(FileId::Root()));
    });
    // Letter case is ignored and the stored name comes back; below a share the metadata serves.
    const auto found = t.Resolve("A/C/S2");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first.id, s2);
    // The resolved entry of a share is marked virtual even though IsVirtualDir denies it for a
    // share's id, so the two answers are not interchangeable.
    EXPECT_TRUE(found->first.isVirtual);
    EXPECT_TRUE(found->first.key.empty());
    EXPECT_EQ(found->second, "s2");
    EXPECT_FALSE(t.IdOf("a/c/s2/IN").IsNil());
    EXPECT_TRUE(t.IdOf("s3").IsNil()) << "outside the shares nothing is visible";
    // A name that a virtual directory lacks gives a nil id, not an exception.
    EXPECT_TRUE(t.IdOf("a/b/other").IsNil());
}

TEST_P(FullPathDirProviderTest, VisitStopsWhenTheVisitorSaysSo)
{
    EXPECT_TRUE(Restrict({Share("a/b/s1", "one"), Share("a/c/s2", "two")}));
    const FileId a = t.LinkOf("a");
    std::vector<std::string> seen;
    t.Run([&] {
        // "a" has the children b and c; stopping at the first must leave c unvisited.
        t.resolver->VisitChildren(a, [&](const std::string& name, const FileId&, FsEntry::Type) {
            seen.push_back(name);
            return PathResolver::VisitCondition::Stop;
        });
    });
    EXPECT_EQ(seen, std::vector<std::string>{"b"});
}

TEST_P(FullPathDirProviderTest, RootShareIsUnrestrictedAndEmptyListRestricted)
{
    const FileId a = t.LinkOf("a");
    ShareAccessList withRoot = MetadataTest::RootShares();
    withRoot.push_back(Share("a/b/s1", "one"));
    // A root share outweighs the narrower share beside it, so nothing changes against the
    // fixture's initial full view.
    EXPECT_FALSE(Restrict(withRoot)) << "the user saw the whole tree before";
    t.Run([&] {
        EXPECT_FALSE(t.resolver->IsRestrictedView());
        EXPECT_FALSE(t.resolver->IsVirtualDir(FileId::Root()));
        EXPECT_FALSE(t.resolver->IsVirtualDir(a));
    });
    EXPECT_FALSE(t.IdOf("s3").IsNil());

    // An empty list means a view with nothing in it, not the absence of a restriction; the root
    // itself still resolves.
    EXPECT_TRUE(Restrict({}));
    t.Run([&] {
        EXPECT_TRUE(t.resolver->IsRestrictedView());
        EXPECT_TRUE(t.resolver->IsVirtualDir(FileId::Root()));
        EXPECT_TRUE(t.resolver->IsDirEmpty(FileId::Root()));
    });
    EXPECT_TRUE(t.IdOf("a").IsNil());
    EXPECT_FALSE(t.IdOf("").IsNil());

    EXPECT_TRUE(Restrict(MetadataTest::RootShares())) << "granting the root changes the view";
}

TEST_P(FullPathDirProviderTest, ResetAnswersWhetherTheVisibleSharesChanged)
{
    const ShareAccessList shares = {Share("a/b/s1", "one"), Share("a/c/s2", "two")};
    EXPECT_TRUE(Restrict(shares));
    // Read after the first reset, so that the difference below counts the second one alone.
    const std::uint64_t clears = t.resolver->GetPathCacheStats().clears;
    // The same list again reports no change, but the path cache is still cleared once.
    EXPECT_FALSE(Restrict(shares));
    EXPECT_EQ(t.resolver->GetPathCacheStats().clears, clears + 1);
    ShareAccessList writable = shares;
    // Ids and names stay the same; wider permissions on one share are enough to count as a change.
    writable[1].access.permissions = Permissions{Permissions::Read, Permissions::Write};
    EXPECT_TRUE(Restrict(writable));
    EXPECT_TRUE(Restrict({shares[0]}));
}

// A share whose link the user may not read is logged by id and left out; the others stay.
TEST_P(FullPathDirProviderTest, UnreadableShareIsLoggedAndSkipped)
{
    // The bad share stands in the middle, so the last one shows that the work goes on after a
    // failure.
    ShareAccessList shares = {Share("a/b/s1", "one"), Share("s3", "bad"), Share("a/c/s2", "two")};
    // Without its backward key the key chain cannot open the share's name.
    shares[1].access.bwdKey.reset();
    LogCapture capture;
    Restrict(shares);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Could not get info for shared directory " +
                                                      shares[1].id.ToString() +
                                                      ". Virtual tree might not be fully "
                                                      "constructed."));
    EXPECT_EQ(t.IdOf("a/b/s1"), t.Run([&] { return shares[0].id; }));
    EXPECT_FALSE(t.IdOf("a/c/s2").IsNil());
    // Both remaining shares lie below "a"; s3 would have been a second child of the root.
    EXPECT_EQ(Children(FileId::Root()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Versions, FullPathDirProviderTest,
                         ::testing::Values(FilespaceVersion::V10, FilespaceVersion::V11),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores in these
                             // suffixes.
                             return "V" + std::to_string(info.param.GetValue());
                         });

using ShortcutDirProviderTest = DirProviderTest;

TEST_P(ShortcutDirProviderTest, SharesAreListedAtTheRootByName)
{
    const ShareAccessList shares = {Share("a/b/s1", "One"), Share("a/c/s2", "two"),
                                    Share("s3", "two")};
    EXPECT_TRUE(Restrict(shares));
    const auto found = t.Resolve("One");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first.id, shares[0].id);
    EXPECT_TRUE(found->first.isVirtual);
    // Unlike in the full-path suite, where the resolved share's key is empty.
    EXPECT_EQ(found->first.key, shares[0].access.key) << "the share's key material";
    EXPECT_EQ(t.IdOf("two"), shares[1].id) << "the first share of a name";
    EXPECT_FALSE(t.IdOf("two/in").IsNil());
    t.Run([&] {
        // The full path is the share's name, with no trace of a/c.
        EXPECT_EQ(t.resolver->GetEntryFullPath(shares[1].id), "two");
        // s3 is hidden behind the earlier "two" when resolved by name, but stays a share root and
        // is still listed, which makes three children.
        EXPECT_TRUE(t.resolver->IsShareRoot(shares[2].id));
    });
    EXPECT_EQ(Children(FileId::Root()).size(), 3u);
}

// gtest keeps the suites apart by name although both aliases are one class, so this version runs
// only the tests above.
INSTANTIATE_TEST_SUITE_P(Versions, ShortcutDirProviderTest, ::testing::Values(FilespaceVersion(5)),
                         [](const auto& info) {
                             return "V" + std::to_string(info.param.GetValue());
                         });

} // namespace DirProviderTestLocal
