/*
 * Checks the path resolver on its own: which key a path leads to, how links are followed and
 * limited, which creates, moves and deletes are refused, and when a resolved parent may be kept in
 * the cache. The tests work on a small tree in a ResolverWorld, and IdOf, which follows links,
 * gives a nil id for a path that does not resolve. Calls such as DeletePath on the resolver check
 * the path and drop cached parents but leave the entry in the metadata, while Move and Delete on
 * the world change the tree. The last test puts a forwarding manager under a second resolver to
 * interrupt a walk midway.
 */
#include "FileSystem/Client/PathResolver.h"

#include "Common/ThrownMessage.h"
#include "FileSystem/Client/PathResolverTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace PathResolverTestLocal {

using PathResolverTest::ResolverWorld;
using Type = FsEntry::Type;

// a/ b/ c/ d   a/bc/ x   f   a/B2 (a file)
class PathResolverTreeTest : public ::testing::Test
{
protected:
    // The directory a/bc begins with the text "a/b" without lying below it. The cache tests need
    // it to tell a path prefix from a mere string prefix.
    PathResolverTreeTest()
    {
        t.Dir("a");
        t.Dir("a/b");
        t.Dir("a/b/c");
        t.File("a/b/c/d");
        t.Dir("a/bc");
        t.File("a/bc/x");
        t.File("f");
    }

    // Returns a copy, so a snapshot kept as "before" does not move with later lookups.
    PathCacheStats Stats() { return t.resolver->GetPathCacheStats(); }

    ResolverWorld t;
};

TEST_F(PathResolverTreeTest, PathTable)
{
    const FileId a = t.IdOf("a");
    const FileId b = t.IdOf("a/b");
    const FileId d = t.IdOf("a/b/c/d");
    // The ids become the expected values below. A nil one would mean that the setup failed, not
    // that resolving did.
    ASSERT_FALSE(a.IsNil());
    ASSERT_FALSE(b.IsNil());
    ASSERT_FALSE(d.IsNil());
    struct Case
    {
        const char* path;
        // Empty means that the path must not resolve; the stored name and type of such a case are
        // then not looked at.
        std::optional<FileId> id;
        const char* storedName;
        Type type;
    };
    // The unresolved cases cover a file used as a parent ("f/x"), a missing last name, a missing
    // parent, and "." and ".." inside a path, which are not interpreted.
    const std::vector<Case> cases = {
        {"", FileId::Root(), "", Type::Directory},
        {"/", FileId::Root(), "", Type::Directory},
        {"a", a, "a", Type::Directory},
        {"/a", a, "a", Type::Directory},
        {"A", a, "a", Type::Directory},
        {"A/B", b, "b", Type::Directory},
        {"/a/B/C/D", d, "d", Type::File},
        {"a/b/c/d/e", std::nullopt, "", Type::File},
        {"f/x", std::nullopt, "", Type::File},
        {"a/missing", std::nullopt, "", Type::File},
        {"missing/b", std::nullopt, "", Type::File},
        {"a/./b", std::nullopt, "", Type::File},
        {"a/../a", std::nullopt, "", Type::File},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const auto found = t.Resolve(c.path);
        // Both sides must agree before going on: the id of the case is dereferenced below whenever
        // something was found.
        ASSERT_EQ(found.has_value(), c.id.has_value());
        if (found)
        {
            EXPECT_EQ(found->first.id, *c.id);
            EXPECT_EQ(found->first.type, c.type);
            // For "A/B" the stored name "b" is expected, not the spelling in the path.
            EXPECT_EQ(found->second, c.storedName);
            EXPECT_FALSE(found->first.isVirtual);
        }
    }
}

TEST_F(PathResolverTreeTest, RootCannotBeCreatedOrDeleted)
{
    // The root has no name and no parent to act under, so both of its spellings are refused, even
    // for a delete with the matching type.
    for (const char* root : {"", "/"})
    {
        t.Run([&] {
            EXPECT_THROW(t.resolver->CreatePath(root, false), InvalidPathException);
            EXPECT_THROW(t.resolver->CreatePathCommon(root), InvalidPathException);
            EXPECT_THROW(t.resolver->DeletePath(root, Type::Directory), InvalidPathException);
        });
    }
}

TEST_F(PathResolverTreeTest, CreateRefusesAnyExistingNameAndABadParent)
{
    t.Run([&] {
        EXPECT_THROW(t.resolver->CreatePath("a", false), DirExistsException);
        EXPECT_THROW(t.resolver->CreatePath("A", false), DirExistsException);
        // The exception follows the type of the existing entry, not the type to be created: f is a
        // file, so the file variant is thrown.
        EXPECT_THROW(t.resolver->CreatePath("F", false), FileExistsException);
        EXPECT_THROW(t.resolver->CreatePath("a/B/c/D", false), FileExistsException);
        // With true the existing name is accepted, and the result is the id of the parent, here
        // the root, not that of a.
        EXPECT_EQ(t.resolver->CreatePath("a", true), FileId::Root());
        EXPECT_EQ(ThrownMessage<InvalidPathException>(
                      [&] { t.resolver->CreatePath("missing/x", false); }),
                  "The path is invalid.");
        // A parent that exists but is a file gives a different exception from a missing parent, so
        // callers can tell the two apart.
        EXPECT_EQ(ThrownMessage<NotDirException>([&] { t.resolver->CreatePath("f/x", false); }),
                  "This is not a directory.");
        EXPECT_THROW(t.resolver->DeletePath("missing/x", Type::File), InvalidPathException);
    });
    EXPECT_EQ(t.IdOf("a/new"), FileId());
}

TEST_F(PathResolverTreeTest, MoveOntoItsOwnNamePassesOntoAnotherFails)
{
    const FileId b = t.IdOf("a/b");
    t.Run([&] {
        // The target a/B finds b itself, the entry being moved, so a change of letter case alone
        // is no conflict.
        EXPECT_NO_THROW(t.resolver->MovePath(b, Type::Directory, "a/b", "a/B", false));
        EXPECT_THROW(t.resolver->MovePath(b, Type::Directory, "a/b", "a/bc", false),
                     DirExistsException);
        EXPECT_THROW(t.resolver->MovePath(b, Type::Directory, "a/b", "f", false),
                     FileExistsException);
        // The same target was refused just above; the last argument alone lets the move go onto an
        // existing entry.
        EXPECT_NO_THROW(t.resolver->MovePath(b, Type::Directory, "a/b", "f", true));
    });
}

TEST_F(PathResolverTreeTest, ParentIsCachedMissThenHit)
{
    const PathCacheStats before = Stats();
    t.IdOf("a");
    // The whole struct is compared: looking up a top-level name must not count as a hit, a miss or
    // a failure.
    EXPECT_EQ(Stats(), before) << "a top-level name has no parent to cache";
    ASSERT_FALSE(t.IdOf("a/b/c/d").IsNil());
    // One miss for the whole path, not one per component: the cache is asked once, for the
    // complete parent a/b/c.
    EXPECT_EQ(Stats().misses, before.misses + 1);
    EXPECT_EQ(Stats().hits, before.hits);
    ASSERT_FALSE(t.IdOf("A/B/C/D").IsNil());
    EXPECT_EQ(Stats().hits, before.hits + 1) << "the cache key ignores letter case";
    EXPECT_TRUE(t.IdOf("missing/x").IsNil());
    EXPECT_TRUE(t.IdOf("missing/x").IsNil());
    // Had the first failure been cached, the second lookup would not count as another one. A
    // parent that is created later can thus be found at once.
    EXPECT_EQ(Stats().failures, before.failures + 2) << "failures are not cached";
}

// Deleting a directory drops the cached keys at and below it, whatever the letter case of the
// path it is deleted by; a sibling sharing its name as a prefix stays.
TEST_F(PathResolverTreeTest, DeletingADirectoryDropsItsSubtreeOnly)
{
    // The second round can use the same tree because DeletePath leaves the metadata as it is; the
    // clear at its start gives both rounds an empty cache.
    for (const char* deleted : {"a/b", "A/B"})
    {
        SCOPED_TRACE(deleted);
        t.resolver->ClearPathCache();
        ASSERT_FALSE(t.IdOf("a/b/c/d").IsNil()); // caches a/b/c
        ASSERT_FALSE(t.IdOf("a/b/c").IsNil());   // caches a/b
        ASSERT_FALSE(t.IdOf("a/bc/x").IsNil());  // caches a/bc
        const PathCacheStats before = Stats();
        t.Run([&] { t.resolver->DeletePath(deleted, Type::Directory); });
        // The two dropped paths are a/b and a/b/c.
        EXPECT_EQ(Stats().invalidated, before.invalidated + 2);
        ASSERT_FALSE(t.IdOf("a/bc/x").IsNil());
        // The hit shows that a/bc survived: matching has to stop at a path separator, since "a/bc"
        // also begins with "a/b".
        EXPECT_EQ(Stats().hits, before.hits + 1);
        t.Run([&] { t.resolver->DeletePath("a/bc/x", Type::File); });
        // Only directories serve as cached parents, so deleting the file x leaves a/bc cached and
        // the count unchanged.
        EXPECT_EQ(Stats().invalidated, before.invalidated + 2) << "a file drops nothing";
    }
}

// A directory moved away and replaced by another of the same name: the cache must not serve the
// old one, whether the path was cached directly or through a link to its parent.
TEST_F(PathResolverTreeTest, MovedDirectoryIsNotServedFromTheCache)
{
    t.Link("l", "/a");
    const FileId oldD = t.IdOf("a/b/c/d");
    // This fills the cache through the link as well, with a parent spelled l/b/c that really is
    // a/b/c.
    ASSERT_EQ(t.IdOf("l/b/c/d"), oldD);
    ASSERT_EQ(t.IdOf("L/B/C/D"), oldD);
    // The path l/b/c does not begin with a/b, so dropping paths by their text alone would leave it
    // behind and the lookup through l would still return the old d.
    t.Move("A/B", "a/old");
    t.Dir("a/b");
    t.Dir("a/b/c");
    const FileId newD = t.File("a/b/c/d").fileId;
    // Guards the comparisons below: with equal ids, a stale answer could not be told from a fresh
    // one.
    ASSERT_NE(newD, oldD);
    EXPECT_EQ(t.IdOf("a/b/c/d"), newD);
    EXPECT_EQ(t.IdOf("l/b/c/d"), newD);
    // The old directory was moved, not deleted, so its file keeps its id and is reached by the new
    // path.
    EXPECT_EQ(t.IdOf("a/old/c/d"), oldD);
}

TEST_F(PathResolverTreeTest, LinkTargetsResolveFromTheRoot)
{
    // Without a leading slash the target is still taken from the root: a/rel leads to a/b, not to
    // a/a/b.
    t.Link("a/rel", "a/b");
    t.Link("a/abs", "/a/b");
    t.Link("a/top", "/f");
    t.Link("a/dangling", "nowhere");
    const FileId b = t.IdOf("a/b");
    EXPECT_EQ(t.IdOf("a/rel"), b);
    EXPECT_EQ(t.IdOf("a/abs"), b);
    EXPECT_EQ(t.IdOf("a/rel/c/d"), t.IdOf("a/abs/c/d"));
    EXPECT_EQ(t.IdOf("a/top"), t.IdOf("f"));
    EXPECT_TRUE(t.IdOf("a/dangling").IsNil());
    // A dangling link in the parent position also gives no result instead of an exception.
    EXPECT_TRUE(t.IdOf("a/dangling/x").IsNil());
    // Flags 0 leave the last link unfollowed, so the key is that of the link, which is what
    // ReadLink needs.
    const auto unfollowed = t.Resolve("a/rel", 0);
    ASSERT_TRUE(unfollowed);
    EXPECT_EQ(unfollowed->first.type, Type::Link);
    EXPECT_EQ(t.Run([&] { return t.resolver->ReadLink(unfollowed->first); }), "a/b");
}

// p1 -> p2 -> ... -> p17 -> d, and d/x.
TEST(PathResolverLinkLimitTest, LastComponentAndParentWalkLimits)
{
    ResolverWorld t;
    t.Dir("d");
    const FileId x = t.File("d/x").fileId;
    const FileId d = t.IdOf("d");
    for (int i = 1; i <= 17; ++i)
    {
        // Each link points to the next one, which is made after it, so a target need not exist
        // when its link is created. The last one, p17, leads to the directory d.
        t.Link("p" + std::to_string(i), i == 17 ? "d" : "p" + std::to_string(i + 1));
    }
    // The last component: the first pass and 15 followed links.
    EXPECT_EQ(t.IdOf("p3"), d);
    // From p3 there are 15 links to d (p3 to p17), which still passes; from p2 there are 16, one
    // too many for a last component.
    EXPECT_EQ(ThrownMessage<SymlinkTooDeepException>([&] { t.IdOf("p2"); }),
              "Too many levels of symbolic links.");
    // A parent walk: 16 links, the 17th throws.
    EXPECT_EQ(t.IdOf("p2/x"), x);
    // From p1 the parent walk needs all 17 links, one more than the 16 that p2/x got through with.
    EXPECT_THROW(t.IdOf("p1/x"), SymlinkTooDeepException);
}

TEST(PathResolverLinkLimitTest, LinkLoopThrows)
{
    ResolverWorld t;
    // The link names itself, so following it never reaches an entry, and just the limit ends the
    // walk. Both limits are tried: as the last component and as a parent.
    t.Link("loop", "loop");
    EXPECT_THROW(t.IdOf("loop"), SymlinkTooDeepException);
    EXPECT_THROW(t.IdOf("loop/x"), SymlinkTooDeepException);
}

TEST_F(PathResolverTreeTest, IdsFullPathsAndParents)
{
    // By-id lookups take link ids (the same as the file ids up to version 10).
    const LinkId a = t.LinkOf("a");
    const LinkId b = t.LinkOf("a/b");
    const LinkId c = t.LinkOf("a/b/c");
    const LinkId d = t.LinkOf("a/b/c/d");
    // An id that belongs to no entry. The full path throws for it, while the visible parent is nil
    // and the key lookup returns false.
    const LinkId unknown(NodeId(77u), 77);
    t.Run([&] {
        EXPECT_EQ(t.resolver->GetEntryFullPath(d), "a/b/c/d");
        EXPECT_EQ(t.resolver->GetEntryFullPath(FileId::Root()), "");
        EXPECT_EQ(
            ThrownMessage<InvalidKeyException>([&] { t.resolver->GetEntryFullPath(unknown); }),
            "Invalid key.");
        EXPECT_EQ(t.resolver->GetVisibleParentId(d), c);
        EXPECT_EQ(t.resolver->GetVisibleParentId(FileId::Root()), FileId());
        EXPECT_EQ(t.resolver->GetVisibleParentId(unknown), FileId());
        EXPECT_EQ(t.resolver->GetParentId(b), a);
        FsPath::EntryKey key;
        std::string name;
        // ASSERT_TRUE returns from the enclosing function, which is the lambda here; the lines
        // after the Run would still execute.
        ASSERT_TRUE(t.resolver->GetEntryKeyById(b, &name, &key));
        EXPECT_EQ(key.linkId, b);
        EXPECT_EQ(name, "b");
        EXPECT_FALSE(t.resolver->GetEntryKeyById(unknown, &name, &key));
        EXPECT_FALSE(t.resolver->IsDirEmpty(b));
        EXPECT_FALSE(t.resolver->IsDirEmpty(c));
    });
    // This removes d from the metadata, so c, which was not empty above, now is.
    t.Delete("a/b/c/d", Type::File);
    EXPECT_TRUE(t.Run([&] { return t.resolver->IsDirEmpty(c); }));
}

// Forwards to the real manager and, before each lookup by name, runs a hook: what another
// message of the actor would do while the walk is suspended in the store.
class InterceptingManager : public FileSystemManagerBase
{
public:
    // In the initialiser the first name is the member and the one in parentheses the parameter.
    // The member is a reference, so the wrapped manager has to outlive this object.
    explicit InterceptingManager(FileSystemManagerBase& inner)
        : inner(inner)
    {}

    void Start(FileIdGeneratorBase* generator) override { inner.Start(generator); }
    void Stop() override { inner.Stop(); }
    FsManager::EntryKey Create(const CreateEntryParams& params) override
    {
        return inner.Create(params);
    }
    FsManager::EntryKey CreateFromTemplate(const FileMetadataTemplate& templateEntry,
                                           const LinkId& parentId) override
    {
        return inner.CreateFromTemplate(templateEntry, parentId);
    }
    std::vector<KeyValue> MakeEntryRecords(const CreateEntryParams& params,
                                           const SecureString& fwdKey,
                                           FsManager::EntryKey* created) override
    {
        return inner.MakeEntryRecords(params, fwdKey, created);
    }
    void MoveEntry(const MoveEntryParams& params) override { inner.MoveEntry(params); }
    void DeleteEntry(const LinkId& id, FsEntry::Type type) override { inner.DeleteEntry(id, type); }
    bool DeleteEntryUnlessShared(const LinkId& id, FsEntry::Type type) override
    {
        return inner.DeleteEntryUnlessShared(id, type);
    }
    bool TryGetEntryInfo(const LinkId& id, const FsEntryHints& hints, FileId* parentId,
                         std::string* name) override
    {
        return inner.TryGetEntryInfo(id, hints, parentId, name);
    }
    // The one method that does more than forward. The hook runs before the real lookup, so what it
    // does falls between two steps of a walk already under way.
    bool TryGetEntryInfoByName(const LinkId& parent, const std::string& name,
                               std::string* storedName, LinkId* linkId, FileId* fileId,
                               FsEntry::Type* type, std::vector<FsEntry::Attrib>* attributes,
                               NamedAttributeRecords* named = nullptr) override
    {
        // Calling an empty std::function throws, so without a hook the lookup simply goes through.
        if (beforeLookup)
        {
            beforeLookup(name);
        }
        return inner.TryGetEntryInfoByName(parent, name, storedName, linkId, fileId, type,
                                           attributes, named);
    }
    bool TryGetLinkTarget(const LinkId& id, std::string* target) override
    {
        return inner.TryGetLinkTarget(id, target);
    }
    QueryDirResult QueryDir(const LinkId& directory) override { return inner.QueryDir(directory); }
    ReadDirResult ReadDirPartial(const FileId& directory, Tuple cursor,
                                 std::uint64_t maxEntries) override
    {
        // The cursor arrives by value and is not used here again, so it can be moved on.
        return inner.ReadDirPartial(directory, std::move(cursor), maxEntries);
    }
    DirListing ReadDir(const FileId& directory) override { return inner.ReadDir(directory); }
    bool GetSharedTo(const LinkId& id, std::vector<boost::uuids::uuid>* principals) override
    {
        return inner.GetSharedTo(id, principals);
    }
    void ShareGranted(const LinkId& id, const boost::uuids::uuid& principal) override
    {
        inner.ShareGranted(id, principal);
    }
    void ShareRevoked(const LinkId& id, const boost::uuids::uuid& principal,
                      bool noShareLeft) override
    {
        inner.ShareRevoked(id, principal, noShareLeft);
    }
    void UpdateShares(const std::vector<ShareAccess>& shares) override
    {
        inner.UpdateShares(shares);
    }
    ShareAccess::Access GetAccessData(const LinkId& id) override { return inner.GetAccessData(id); }
    FileId GetParentId(const LinkId& id) override { return inner.GetParentId(id); }
    bool HasAccessToParent(const LinkId& id) override { return inner.HasAccessToParent(id); }
    std::function<bool(const ConstTuple&)> GetNotificationFilter() const override
    {
        return inner.GetNotificationFilter();
    }
    std::vector<std::unique_ptr<FsNotification>>
    GetNotifications(MetaStoreTransaction& updates, std::set<LinkId>* inFlightDeletions) override
    {
        return inner.GetNotifications(updates, inFlightDeletions);
    }

    std::function<void(const std::string&)> beforeLookup;

private:
    FileSystemManagerBase& inner;
};

// A walk overtaken by an invalidation or a clear may have read what was deleted or moved: its
// result is handed back but not cached.
TEST_F(PathResolverTreeTest, WalkOvertakenByAnInvalidationIsNotCached)
{
    InterceptingManager intercepting(*t.world.manager);
    // This resolver has its own cache and sits on the wrapper; the one in the fixture plays no
    // part. It is declared after the wrapper and so destroyed before it.
    PathResolver resolver(&intercepting, MetadataTest::RootShares());
    for (const bool clear : {false, true})
    {
        SCOPED_TRACE(clear ? "clear" : "invalidation");
        bool done = false;
        // The hook refers to the flag of its own round, and the next round installs a new hook
        // before it looks anything up.
        intercepting.beforeLookup = [&](const std::string& name) {
            // By the time "c" is looked up, the names a and b of the walk a/b/c have been read.
            // The flag makes the interruption happen once, so the second walk runs undisturbed.
            if (name == "c" && !done)
            {
                done = true;
                // The path a/x is neither above nor below a/b/c. Any invalidation during a walk
                // keeps its result out of the cache, not just one that matches.
                clear ? resolver.ClearPathCache() : resolver.InvalidateCachedSubtree("a/x");
            }
        };
        t.Run([&] {
            FsPath::EntryKey key;
            // The first round ends with a/b/c cached, so the second must begin by emptying the
            // cache. The snapshot follows, to leave this clear out of the counts.
            resolver.ClearPathCache();
            const PathCacheStats before = resolver.GetPathCacheStats();
            ASSERT_TRUE(resolver.ResolvePath("a/b/c/d", 0, &key));
            ASSERT_TRUE(resolver.ResolvePath("a/b/c/d", 0, &key));
            // Both lookups succeed and both miss: the first was overtaken and not cached, so the
            // second had to walk again.
            EXPECT_EQ(resolver.GetPathCacheStats().misses, before.misses + 2);
            EXPECT_EQ(resolver.GetPathCacheStats().hits, before.hits);
            ASSERT_TRUE(resolver.ResolvePath("a/b/c/d", 0, &key));
            // The second, undisturbed walk was cached, so the third lookup is a hit.
            EXPECT_EQ(resolver.GetPathCacheStats().hits, before.hits + 1);
        });
    }
}

} // namespace PathResolverTestLocal
