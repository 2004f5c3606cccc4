/*
 * Checks a path manager that works over an in-memory metadata store: path lookup, parent questions
 * by id, cached parents, tree walks and share visibility. The tests build a small tree, mostly by
 * path through PathWorld, and compare the answers with the keys returned on creation. Calls into
 * the path manager pass through Do, so they run on the store's owner fiber, and Get is GetEntry
 * wrapped that way. The cache tests compare differences between two stats snapshots, so an extra
 * lookup between the snapshots, even one inside a helper, can change the expected numbers.
 */
#include "FileSystem/Client/PathManager.h"

#include "Common/ThrownMessage.h"
#include "FileSystem/Client/PathManagerTestSupport.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"
#include "Metadata/FileAttributeManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace PathManagerTestLocal {

using namespace PathManagerTest;

class PathManagerTest : public testing::Test
{
protected:
    // gtest constructs the fixture anew for each test, so no tree or cached path carries over. The
    // world has the default filespace version 10, where link ids equal file ids; several tests
    // compare the two directly.
    PathWorld w;
};

TEST_F(PathManagerTest, PathsAreNormalisedAndLookedUpWithoutLetterCase)
{
    const auto a = w.Dir("a");
    const auto b = w.Dir("a/Mixed");
    const auto f = w.File("a/Mixed/f.txt");

    const FsEntry root = w.Get("/");
    EXPECT_TRUE(root.isRoot);
    EXPECT_EQ(root.type, FsEntry::Type::Directory);
    EXPECT_EQ(root.name, "");
    EXPECT_EQ(root.fileId, FileId::Root());
    EXPECT_EQ(root.linkId, FileId::Root());
    // The empty path is another spelling of the root. Make relies on it, since the parent path of
    // a top-level name such as "a" is empty.
    EXPECT_EQ(w.Get("").fileId, FileId::Root());

    // Different spellings must reach one entry, and the name handed back is the stored one, not
    // the one asked for: "A/MIXED" yields "Mixed".
    const struct
    {
        std::string path;
        FileId id;
        std::string name;
    } found[] = {
        {"a", a.fileId, "a"},
        {"//A//", a.fileId, "a"},
        {"/a/.", a.fileId, "a"},
        {"A/MIXED", b.fileId, "Mixed"},
        {"/a/mixed/F.TXT", f.fileId, "f.txt"},
    };
    for (const auto& [path, id, name] : found)
    {
        const FsEntry entry = w.Get(path);
        EXPECT_EQ(entry.fileId, id) << path;
        EXPECT_EQ(entry.linkId, id) << path;
        EXPECT_EQ(entry.name, name) << path;
        EXPECT_EQ(entry.snapshotId, PathWorld::Snapshot) << path;
        EXPECT_FALSE(entry.isRoot) << path;
        EXPECT_FALSE(entry.isVirtual) << path;
    }
    EXPECT_EQ(w.Get("a/mixed").type, FsEntry::Type::Directory);
    EXPECT_EQ(w.Get("a/mixed/f.txt").type, FsEntry::Type::File);

    // "." is a name like any other once the final "/." is dropped; a file cannot stand inside a
    // path.
    for (const std::string path : {"//a/./", "a/./mixed", "a/..", "missing", "a/mixed/f.txt/x"})
    {
        EXPECT_EQ(ThrownMessage<InvalidPathException>([&] { w.Get(path); }), "The path is invalid.")
            << path;
    }
}

TEST_F(PathManagerTest, UnicodeNamesAreFoundByTheirSimpleLowerCase)
{
    const auto dotted = w.File("\xC4\xB0stanbul"); // İstanbul
    // The literal is split because a hex escape takes in all the hex digits that follow it:
    // written as one literal, the final "e" would become part of the escape after "Stra".
    const auto sharp = w.File("Stra\xC3\x9F"
                              "e");                                // Straße
    const auto sigma = w.File("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"); // ΟΔΟΣ
    // The byte FF never occurs in well-formed UTF-8, so this name cannot be decoded as it stands.
    const auto invalid = w.File("bad\xFF");

    EXPECT_EQ(w.Get("\xC4\xB0STANBUL").fileId, dotted.fileId);
    EXPECT_EQ(w.Get("istanbul").fileId, dotted.fileId);
    EXPECT_EQ(w.Get("\xC4\xB0stanbul").name, "\xC4\xB0stanbul");
    EXPECT_EQ(w.Get("STRA\xC3\x9F"
                    "E")
                  .fileId,
              sharp.fileId);
    // Simple case mapping: sharp s is not "ss", capital sigma is never the final form.
    EXPECT_THROW(w.Get("STRASSE"), InvalidPathException);
    EXPECT_EQ(w.Get("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83").fileId, sigma.fileId);
    // The last letter here is the final sigma, U+03C2. It is already lower case and stays itself,
    // while the stored capital folds to U+03C3, so the two names differ.
    EXPECT_THROW(w.Get("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"), InvalidPathException);
    // An ill-formed byte reads as '?' on both sides.
    EXPECT_EQ(w.Get("BAD\xFF").fileId, invalid.fileId);
    // The '?' serves the comparison only; the stored name comes back with its original byte.
    EXPECT_EQ(w.Get("bad\xFF").name, "bad\xFF");
}

TEST_F(PathManagerTest, LinksAndAttributesFollowTheFlags)
{
    const auto target = w.File("t");
    // The target is spelled "T" although the entry is "t": following the link ignores letter case,
    // while ReadLink below returns the text exactly as it was stored.
    const auto link = w.Make(FsEntry::Type::Link, "l", "T");
    EXPECT_EQ(w.Get("l").fileId, link.fileId);
    EXPECT_EQ(w.Get("l").type, FsEntry::Type::Link);
    EXPECT_EQ(w.Get("L", QueryPathFlags::FollowLink).fileId, target.fileId);

    // Attributes come only when asked for.
    w.Do([&] {
        // The attribute manager is built, used and destroyed inside one Do, so all its work on the
        // store happens on the owner fiber.
        FileAttributeManager attributes(
            &w.world.store.Store(), std::make_unique<DefaultSystemVisibilityProvider>(),
            w.world.attributes.get(), std::make_unique<NullDataStreamReader>(),
            std::make_unique<NullDataStreamWriter>(), NodeId(7u));
        SetAttrParams params;
        params.name = "user.tag";
        // Length 1 leaves out the literal's terminating null, so the value read back equals the
        // string "v".
        attributes.SetAttribute(target.linkId, target.fileId, params, MemRange("v", 1), {});
    });
    EXPECT_TRUE(w.Get("t").attributes.empty());
    const std::vector<FsEntry::Attrib> expected = {FsEntry::Attrib("user.tag", "v")};
    EXPECT_EQ(w.Get("T", QueryPathFlags::WithAttributes).attributes, expected);
    // With both flags the attributes come from the target: the tag was set on t, and nothing was
    // set on the link.
    EXPECT_EQ(w.Get("l", QueryPathFlags::FollowLink | QueryPathFlags::WithAttributes).attributes,
              expected);

    FsPath::EntryKey key;
    key.id = link.fileId;
    key.linkId = link.linkId;
    key.type = FsEntry::Type::Link;
    EXPECT_EQ(w.Do([&] { return w.paths->ReadLink(key); }), "T");
    // The ids still name the link. Changing the type in the key is enough to make ReadLink refuse,
    // so callers must pass a key with the right type.
    key.type = FsEntry::Type::File;
    EXPECT_THROW(w.Do([&] { return w.paths->ReadLink(key); }), InvalidPathException);
}

// FindEntry is GetEntry without the throw for a path that does not resolve: the same entry for
// every path that does, empty for every one where GetEntry throws InvalidPathException, and every
// other error thrown as GetEntry throws it.
TEST_F(PathManagerTest, FindEntryAnswersAsGetEntryAndIsEmptyWhereItThrowsInvalidPath)
{
    w.Dir("a");
    w.File("a/f");
    w.Make(FsEntry::Type::Link, "to-f", "a/f");
    w.Make(FsEntry::Type::Link, "dangling", "a/gone");
    w.Make(FsEntry::Type::Link, "loop", "loop");
    // The flags decide the two answers for "dangling": unfollowed, the link itself is an entry and
    // is found; followed, its target a/gone does not exist and the result is empty.
    const struct
    {
        std::string path;
        QueryPathFlags::Type flags;
        bool found;
    } cases[] = {
        {"", 0, true},
        {"A/F", 0, true},
        {"a/f", QueryPathFlags::WithAttributes, true},
        {"to-f", 0, true},
        {"to-f", QueryPathFlags::FollowLink, true},
        {"dangling", 0, true},
        {"dangling", QueryPathFlags::FollowLink, false},
        {"a/missing", 0, false},
        {"missing/f", 0, false},
        {"a/f/x", 0, false},
        {"a/..", 0, false},
    };
    for (const auto& [path, flags, found] : cases)
    {
        // The init-captures are needed because before C++20 a lambda cannot portably capture a
        // structured binding by its name.
        const std::optional<FsEntry> entry =
            w.Do([&, &path = path, &flags = flags] { return w.paths->FindEntry(path, flags); });
        // ASSERT stops the test on a mismatch, so the comparisons below never dereference an empty
        // optional.
        ASSERT_EQ(entry.has_value(), found) << path << " " << static_cast<int>(flags);
        if (!found)
        {
            EXPECT_THROW(w.Get(path, flags), InvalidPathException) << path;
            continue;
        }
        const FsEntry expected = w.Get(path, flags);
        EXPECT_EQ(entry->fileId, expected.fileId) << path;
        EXPECT_EQ(entry->linkId, expected.linkId) << path;
        EXPECT_EQ(entry->type, expected.type) << path;
        EXPECT_EQ(entry->name, expected.name) << path;
        EXPECT_EQ(entry->isRoot, expected.isRoot) << path;
        EXPECT_EQ(entry->attributes, expected.attributes) << path;
    }
    // A link loop is not an unresolved path: FindEntry passes this exception on instead of
    // answering empty.
    EXPECT_THROW(w.Do([&] { return w.paths->FindEntry("loop", QueryPathFlags::FollowLink); }),
                 SymlinkTooDeepException);
}

TEST_F(PathManagerTest, IsInSubtreeFollowsTheMetadataParents)
{
    const auto a = w.Dir("a");
    const auto b = w.Dir("a/b");
    const auto c = w.File("a/b/c");
    const auto x = w.Dir("x");
    const FileId root = FileId::Root();
    // Containment is strict. For c at a/b/c the ancestors b, a and the root answer true, but a
    // directory is not inside itself, and neither is the root.
    const struct
    {
        FileId subtree;
        FileId entry;
        bool inside;
    } cases[] = {
        {a.fileId, c.fileId, true},  {b.fileId, c.fileId, true},  {a.fileId, b.fileId, true},
        {root, c.fileId, true},      {root, a.fileId, true},      {a.fileId, a.fileId, false},
        {root, root, false},         {c.fileId, root, false},     {b.fileId, a.fileId, false},
        {x.fileId, c.fileId, false}, {c.fileId, b.fileId, false},
    };
    for (const auto& [subtree, entry, inside] : cases)
    {
        EXPECT_EQ(w.Do([&] { return w.paths->IsInSubtree(subtree, entry); }), inside)
            << subtree << " " << entry;
    }
    EXPECT_EQ(w.Do([&] { return w.paths->GetParentId(c.fileId); }), b.fileId);
    // The root has no parent, which is reported as a default-constructed id rather than as an
    // exception.
    EXPECT_EQ(w.Do([&] { return w.paths->GetParentId(root); }), FileId());
    EXPECT_EQ(w.Do([&] { return w.paths->GetEntryParentId(root); }), FileId());
    EXPECT_EQ(w.Do([&] { return w.paths->GetEntryPath(c.fileId); }), "a/b/c");
    EXPECT_EQ(w.Do([&] { return w.paths->GetEntryById(c.fileId); }).name, "c");
    // No entry has this id. Unlike the parent questions for the root, a lookup by an unknown id
    // throws.
    EXPECT_THROW(w.Do([&] { return w.paths->GetEntryById(FileId(NodeId(9u), 999)); }),
                 InvalidPathException);
}

TEST_F(PathManagerTest, DeletingANonEmptyDirectoryThrowsAndChangesNothing)
{
    w.Dir("a");
    w.Dir("a/b");
    w.File("a/b/c");
    w.Dir("a/bc");
    const FsEntry b = w.Get("a/b");
    // Cache a/b and a/bc as parents.
    w.Get("a/b/c");
    // The lookup fails on its last name, yet its parent a/bc was resolved by then and stays
    // cached.
    EXPECT_THROW(w.Get("a/bc/x"), InvalidPathException);
    const PathCacheStats before = w.Do([&] { return w.paths->GetCacheStats(); });

    EXPECT_EQ(
        ThrownMessage<DirNotEmptyException>([&] { w.Do([&] { w.paths->DeleteEntry(b, "A/B"); }); }),
        "The directory is not empty.");
    EXPECT_EQ(w.Get("a/b/c").name, "c");
    const PathCacheStats after = w.Do([&] { return w.paths->GetCacheStats(); });
    // The refused delete must come before any cache change; the entry still exists, so its cached
    // path is still right.
    EXPECT_EQ(after.invalidated, before.invalidated);
    // The one hit is the lookup of a/b/c just above, which found its parent a/b in the cache.
    EXPECT_EQ(after.hits, before.hits + 1) << "a/b stayed cached";

    const FsEntry bc = w.Get("a/bc");
    const FsEntry c = w.Get("a/b/c");
    EXPECT_TRUE(w.Do([&] { return w.paths->IsDirEmpty(bc); }));
    EXPECT_FALSE(w.Do([&] { return w.paths->IsDirEmpty(b); }));
    EXPECT_THROW(w.Do([&] { return w.paths->IsDirEmpty(c); }), NotDirException);
}

TEST_F(PathManagerTest, DeleteAndMoveDropCachedPathsWhateverTheirLetterCase)
{
    w.Dir("a");
    w.Dir("a/b");
    w.Dir("a/bc");
    const FsEntry b = w.Get("a/b");
    // This lookup caches the parent a, and the two failing lookups below cache a/b and a/bc.
    w.Get("a/b");
    EXPECT_THROW(w.Get("a/b/x"), InvalidPathException);
    EXPECT_THROW(w.Get("a/bc/x"), InvalidPathException);
    const PathCacheStats before = w.Do([&] { return w.paths->GetCacheStats(); });

    // DeleteEntry is given the path in another letter case and with outer slashes, and must still
    // match the cached a/b. The metadata entry itself remains, as the DirExistsException for "A/B"
    // and the last lookup below show.
    w.Do([&] { w.paths->DeleteEntry(b, "/A/B/"); });
    PathCacheStats stats = w.Do([&] { return w.paths->GetCacheStats(); });
    EXPECT_EQ(stats.invalidated, before.invalidated + 1) << "a/b dropped, a/bc kept";
    // The lookup still throws for x, but it takes its parent a/bc from the cache, which the hit
    // below proves.
    EXPECT_THROW(w.Get("a/bc/x"), InvalidPathException);
    EXPECT_EQ(w.Do([&] { return w.paths->GetCacheStats(); }).hits, stats.hits + 1);

    // A new baseline, so that the move is measured apart from the delete and the lookups before
    // it.
    stats = w.Do([&] { return w.paths->GetCacheStats(); });
    const FsEntry bc = w.Get("a/bc");
    // Drops the cached source a/bc, one path. The following calls can go on using "a/bc" as their
    // source, since the entry is not renamed in the metadata here.
    w.Do([&] { w.paths->MoveEntry(bc, "A/BC", "a/d", false); });
    EXPECT_EQ(w.Do([&] { return w.paths->GetCacheStats(); }).invalidated, stats.invalidated + 1);

    // A move onto its own name, in another letter case, passes; onto another entry it does not.
    w.Do([&] { w.paths->MoveEntry(bc, "a/bc", "A/BC", false); });
    EXPECT_THROW(w.Do([&] { w.paths->MoveEntry(bc, "a/bc", "a/B", false); }), DirExistsException);
    EXPECT_THROW(w.Do([&] { w.paths->PrepareCreatePath("A/B", false); }), DirExistsException);
    // With true an existing name is accepted. The result is the link id of the parent a, under
    // which the caller would create the entry, not the id of a/b.
    EXPECT_EQ(w.Do([&] { return w.paths->PrepareCreatePath("A/B", true); }), w.Get("a").linkId);
    EXPECT_EQ(w.Do([&] { return w.paths->PrepareCreatePath("a/new", false); }), w.Get("a").linkId);

    w.Do([&] { w.paths->InvalidatePathCache(); });
    stats = w.Do([&] { return w.paths->GetCacheStats(); });
    EXPECT_EQ(stats.clears, before.clears + 1);
    w.Get("a/b");
    // After the clear the parent a has to be resolved again, which counts as one miss.
    EXPECT_EQ(w.Do([&] { return w.paths->GetCacheStats(); }).misses, stats.misses + 1);
}

// Names in the walk's order, each with its depth.
std::vector<std::string>
Walk(PathWorld& w, const std::function<void(PathManager&, const PathManager::Visitor&)>& visit)
{
    std::vector<std::string> names;
    // The whole visit runs in one Do, callbacks included. The callback must therefore not call Do
    // or Get itself; it just checks the entry and copies its name out.
    w.Do([&] {
        visit(*w.paths, [&](FsEntry* entry) {
            EXPECT_EQ(entry->snapshotId, PathWorld::Snapshot);
            EXPECT_EQ(entry->linkId, entry->fileId);
            names.push_back(entry->name);
        });
    });
    return names;
}

TEST_F(PathManagerTest, VisitChildrenGoesDepthFirstParentsBeforeChildren)
{
    w.Dir("a");
    w.Dir("a/b");
    w.File("a/b/c");
    w.Dir("a/b/d");
    w.File("a/b/d/e");

    // The expected order from the listings themselves: each directory, then its subtree, before
    // the next sibling.
    std::vector<std::string> expected;
    // A lambda cannot refer to itself by name in its own initialiser, so the recursion goes
    // through a std::function captured by reference.
    std::function<void(const std::string&)> list = [&](const std::string& path) {
        const FsEntry directory = w.Get(path);
        std::vector<QueryDirItem> items =
            w.Do([&] { return w.world.manager->QueryDir(directory.linkId); });
        for (const QueryDirItem& item : items)
        {
            // The name is added before the descent, which puts a parent ahead of its children.
            // Whether c or d comes first under b is left to the listing.
            expected.push_back(item.name);
            if (item.type == FsEntry::Type::Directory)
            {
                list(path + "/" + item.name);
            }
        }
    };
    list("a");
    // The four names are b, c, d and e. Without this check, two empty lists would compare equal
    // and the test would prove nothing.
    ASSERT_EQ(expected.size(), 4u);

    EXPECT_EQ(Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("A", true, v); }), expected);
    std::vector<std::string> fromRoot = {"a"};
    fromRoot.insert(fromRoot.end(), expected.begin(), expected.end());
    EXPECT_EQ(Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("/", true, v); }), fromRoot);
    EXPECT_EQ(Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("a", false, v); }),
              std::vector<std::string>{"b"});
    const FileId b = w.Get("a/b").fileId;
    // The overload by id starts at b and, without recursion, visits its two children c and d but
    // not e.
    EXPECT_EQ(Walk(w, [&](PathManager& p, auto& v) { p.VisitChildren(b, false, v); }).size(), 2u);
    // A missing start path, and below a file as the start, visit nothing and do not throw.
    EXPECT_TRUE(
        Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("a/missing", true, v); }).empty());
    EXPECT_TRUE(
        Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("a/b/c", true, v); }).empty());
}

// From filespace version 11 a directory's children lie under its link id, not its file id.
TEST(PathManagerLinkIdTest, ARecursiveWalkDescendsUnderLinkIds)
{
    PathWorld w(FilespaceVersion::V11);
    const auto a = w.Dir("a");
    // Precondition of the test: if the two ids were equal, a walk descending by file id would pass
    // unnoticed.
    ASSERT_NE(a.linkId, a.fileId);
    w.Dir("a/b");
    w.File("a/b/c");
    // Each directory here has one child, so the order is fixed and can be written out.
    EXPECT_EQ(Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("", true, v); }),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Walk(w, [](PathManager& p, auto& v) { p.VisitChildren("A", true, v); }),
              (std::vector<std::string>{"b", "c"}));
    // GetEntry is called directly because this already runs inside Do; Get would enter Do a second
    // time.
    EXPECT_FALSE(w.Do([&] { return w.paths->IsDirEmpty(w.paths->GetEntry("a/b", 0)); }));
}

// A recursive walk would nest frames per level on the 64 KiB fiber stack the path manager runs
// on; its guard page would end the process.
TEST_F(PathManagerTest, AVeryDeepTreeIsWalkedWithoutDeepeningTheStack)
{
    constexpr int Depth = 400;
    LinkId parent = FileId::Root();
    for (int level = 0; level < Depth; ++level)
    {
        // Creates each level straight under the previous link id, which avoids resolving an ever
        // longer path for 400 levels.
        parent =
            w.world.Create(FsEntry::Type::Directory, parent, "d" + std::to_string(level)).linkId;
    }
    const std::vector<std::string> names =
        Walk(w, [](PathManager& p, auto& v) { p.VisitChildren(FileId::Root(), true, v); });
    ASSERT_EQ(names.size(), static_cast<std::size_t>(Depth));
    // The tree is a single chain, so the first and last names, d0 and d399, show that the walk
    // reached the bottom in order.
    EXPECT_EQ(names.front(), "d0");
    EXPECT_EQ(names.back(), "d" + std::to_string(Depth - 1));
}

TEST_F(PathManagerTest, TheShareVisibilityAnswers)
{
    w.Dir("a");
    w.Dir("a/b");
    const auto s1 = w.Dir("a/b/s1");
    w.Dir("a/c");
    const auto s2 = w.Dir("a/c/s2");
    const FileId root = FileId::Root();

    // The world starts with a share of the root, so the whole tree is visible, nothing is virtual,
    // and the list holds that one share.
    EXPECT_FALSE(w.Do([&] { return w.paths->IsShareOnlyView(); }));
    EXPECT_TRUE(w.Do([&] { return w.paths->IsShareRoot(root); }));
    EXPECT_FALSE(w.Do([&] { return w.paths->IsVirtualDir(root); }));
    ASSERT_EQ(w.Do([&] { return w.paths->GetShares(); }).size(), 1u);

    const ShareAccessList shares = {w.ShareOf(s1, Permissions{Permissions::Full}),
                                    w.ShareOf(s2, Permissions{Permissions::Read})};
    // True reports that the visible shares changed. From here on the root and the directories
    // leading to s1 and s2 are virtual: they can be passed through but are not shared themselves.
    EXPECT_TRUE(w.Do([&] { return w.paths->ResetSharesVisibility(shares); }));
    EXPECT_TRUE(w.Do([&] { return w.paths->IsShareOnlyView(); }));
    EXPECT_TRUE(w.Do([&] { return w.paths->IsVirtualDir(root); }));
    EXPECT_TRUE(w.Do([&] { return w.paths->IsShareRoot(s1.fileId); }));
    EXPECT_FALSE(w.Do([&] { return w.paths->IsShareRoot(root); }));
    EXPECT_EQ(w.Do([&] { return w.paths->GetShares(); }).size(), 2u);
    EXPECT_EQ(w.Do([&] { return w.paths->GetVisibleShares(); }).size(), 2u);
    const FsEntry a = w.Get("A");
    EXPECT_TRUE(a.isVirtual);
    EXPECT_EQ(w.Do([&] { return w.paths->GetEntryParentId(a.fileId); }), root);
    EXPECT_EQ(w.Get("a/b/S1").fileId, s1.fileId);

    // The shares were set just before and nothing has changed since, so a refresh reports false.
    EXPECT_FALSE(w.Do([&] { return w.paths->RefreshSharesVisibility(); }));
    const PathCacheStats stats = w.Do([&] { return w.paths->GetCacheStats(); });
    // Going back to the root share changes what paths may resolve to, so cached paths cannot be
    // kept: the stats show one more clear.
    EXPECT_TRUE(w.Do([&] {
        return w.paths->ResetSharesVisibility(
            {PathWorld::RootShare(Permissions{Permissions::Full})});
    }));
    EXPECT_EQ(w.Do([&] { return w.paths->GetCacheStats(); }).clears, stats.clears + 1);
    EXPECT_FALSE(w.Do([&] { return w.paths->IsShareOnlyView(); }));
    EXPECT_FALSE(w.Get("a").isVirtual);
}

} // namespace PathManagerTestLocal
