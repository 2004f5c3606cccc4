/*
 * Checks how the version-3 file-system manager turns creations, deletions, moves and shares into
 * path records, and how it reads those records back. Most tests run on a fixture whose store
 * counts commits and whose key context is filled by hand; they snapshot the path records and the
 * commit count, call the manager, then compare both. The two chain tests build their own manager
 * over a key context that starts with the root's key alone, so the other keys have to come out of
 * the stored backward records. The last test turns the difference between two snapshots into
 * remote updates and feeds them to the manager's notification code. Keys wrap from parent to
 * child, so a parent's key must be reachable before a child is created or read.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "Crypto/CryptoException.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "MetaStore/Common/MetaStoreRemoteUpdate.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/FileMetadataTemplate.h"
#include "Metadata/FileSystemInternalTable.h"
#include "Metadata/FileSystemStoredProcs.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/FsNotification.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/ManagerStoreTestSupport.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"
#include "Metadata/V3/FileSystemManager.h"
#include "Metadata/V3/RawFileSystemManager.h"
#include "Metadata/V4/DirReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileSystemManagerTestLocal {

using namespace MetadataTest;

namespace {

using V3::PathKvHelper;
using Type = FsEntry::Type;
using Records = std::map<std::string, std::string>;

// Fills all sixteen bytes with one value, so equal arguments give equal ids and different ones
// give different ids: Principal(1) granted twice is the same principal.
boost::uuids::uuid Principal(std::uint8_t fill)
{
    boost::uuids::uuid uuid;
    std::fill(uuid.begin(), uuid.end(), fill);
    return uuid;
}

// The in-memory store with a count of its commits.
class CountingStore : public TupleKeyStore
{
public:
    // The batch belongs to the inner store, which is also the one that commits it. Filling a batch
    // counts for nothing; only Commit moves the counter.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return inner.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        // Counted before the inner store runs, so an attempt that throws would count too. An
        // unchanged counter therefore shows that no commit was even tried.
        ++commits;
        inner.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        return inner.GetIterator(query);
    }
    void Flush() override {}

    // Tests compare this with a value saved just before the call under test, because their own
    // setup commits raise it as well.
    int commits = 0;

private:
    TupleMemKeyStore inner;
};

// Hands out node 1's ids from 100 on, or the ids a test queues.
class ScriptedIds : public FileIdGeneratorBase
{
public:
    void Start() override {}
    void Stop() override {}
    // Queued ids go first and leave the counter alone; once the queue is empty, numbering goes on
    // where it stopped. The first counters are 100, 101, 102, so the 900th generated id would be
    // 999, the counter tests use for an id that has no records. A test on this generator must stay
    // below that many entries.
    FileId GenerateFileId(const ::EntryKey&) override
    {
        if (!queued.empty())
        {
            const FileId id = queued.front();
            queued.pop_front();
            return id;
        }
        return FileId(NodeId(1u), next++);
    }
    // A pure step on the given id: it neither takes from the queue nor moves the generator's own
    // counter.
    FileId NextFileId(const FileId& id) override
    {
        return FileId(id.GetNodeId(), id.GetCounter() + 1);
    }

    std::deque<FileId> queued;
    std::uint64_t next = 100;
};

// A version-3 filespace: the manager over the store with a crypto context that knows the root's
// key and learns each created entry's key, as the key chain would from its backward record.
class V3FileSystemManagerTest : public ::testing::Test
{
protected:
    // The root is not made through Create, so its key has to be planted here before the first
    // entry is made under it. The generator must be attached before any creation as well.
    V3FileSystemManagerTest()
    {
        context.fwdKeys[FileId::Root()] = context.GenerateKey();
        manager.Start(&ids);
    }
    // Runs before the members are destroyed, so the manager is stopped while the generator, the
    // context and the store still exist.
    ~V3FileSystemManagerTest() override { manager.Stop(); }

    // Creates through the manager and then hands the new key to the context, which lets later
    // calls work below the new entry. If the manager throws, nothing is registered. The target is
    // passed on for whatever type is asked.
    FsManager::EntryKey Create(const FileId& parent, const std::string& name, Type type,
                               std::optional<std::string> target = std::nullopt)
    {
        CreateEntryParams params;
        params.type = type;
        params.parentId = parent;
        params.name = name;
        params.linkTarget = std::move(target);
        FsManager::EntryKey created = manager.Create(params);
        // A type that makes nothing comes back with a nil id and an empty key; registering that
        // would put a useless key under the nil id.
        if (!created.fileId.IsNil())
        {
            context.fwdKeys[created.fileId] = created.fwdKey;
        }
        return created;
    }

    // Takes only the id and type from the two entry keys, so a test can pass a made-up key to move
    // an entry that does not exist. Without a replaced entry, the replaced fields keep their
    // defaults.
    void Move(const FileId& from, const std::string& srcName, const FileId& to,
              const std::string& dstName, const FsManager::EntryKey& moved,
              const FsManager::EntryKey* replaced = nullptr)
    {
        FileSystemManagerBase::MoveEntryParams params;
        params.srcParentId = from;
        params.dstParentId = to;
        params.entryId = moved.fileId;
        params.entryType = moved.type;
        if (replaced != nullptr)
        {
            params.replacedId = replaced->fileId;
            params.replacedType = replaced->type;
        }
        // The names go in as whole paths whose directories do not exist in the store. The tests
        // then find the entry under the last component alone: "/other/renamed" is stored as
        // "renamed", and the parent ids decide the directories.
        params.srcName = "/some/path/" + srcName;
        params.dstName = "/other/" + dstName;
        manager.MoveEntry(params);
    }

    // Every record of the path space, key to value, as hexadecimal text.
    Records PathRecords() const
    {
        // A text copy stays as it was when the store changes later, so two snapshots can be
        // compared whole: equal maps mean no record was added, removed or rewritten, and the sizes
        // give the number of records gained or lost.
        Records records;
        const auto iterator =
            store.GetIterator(KeyRangeQuery::FromRange(PathKvHelper::PathSpaceRange()));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            records[Hex(iterator->GetKey())] = Hex(iterator->GetValue());
        }
        return records;
    }

    // The parent and name the entry's backward record gives, decrypted.
    std::pair<FileId, std::string> Location(const FileId& id)
    {
        FileId parent;
        std::string name;
        // Goes by id through the backward record, whereas Find goes by parent and name through the
        // forward record. Tests use both to see that the two records agree. A failed lookup is
        // reported here, but the pair is still returned.
        EXPECT_TRUE(manager.TryGetEntryInfo(id, FsEntryHints(), &parent, &name));
        return {parent, name};
    }

    // An absent name gives an empty optional, which compares unequal to any id, so a test can
    // compare the result directly without checking it first.
    std::optional<FileId> Find(const FileId& parent, const std::string& name)
    {
        FileId id;
        if (!manager.TryGetEntryInfoByName(parent, name, nullptr, nullptr, &id, nullptr, nullptr))
        {
            return std::nullopt;
        }
        return id;
    }

    // These two come first among the members, so both versions are in force before the manager and
    // the wrapper are built and stay so until those are destroyed. Keep them at the top.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    CountingStore store;
    // Shared by the manager and the wrapper, so records a test parses or forges through the
    // wrapper use the same keys as the manager's own.
    TestCryptoContext context;
    ScriptedIds ids;
    // The null third argument is the directory reader. QueryDir works without one, while ReadDir
    // throws; the chain tests pass a real reader. The store, context and ids are declared earlier
    // and so outlive the manager.
    V3::FileSystemManager manager{store, &context, nullptr, NodeId(1u)};
    V3::PathKvHelperWrapper wrapper{&context};
};

// A file and a directory are two records, a link three, each in one commit; the records read
// back through the manager and through the raw layout.
TEST_F(V3FileSystemManagerTest, CreateWritesEachEntrysRecordsInOneCommit)
{
    // Made before the loop so that its own records and commit are already part of the first
    // baseline.
    const FsManager::EntryKey dir = Create(FileId::Root(), "dir", Type::Directory);
    const struct
    {
        Type type;
        const char* name;
        std::size_t records;
    } cases[] = {{Type::File, "file", 2}, {Type::Directory, "sub", 2}, {Type::Link, "link", 3}};
    for (const auto& entry : cases)
    {
        SCOPED_TRACE(entry.name);
        // Both baselines are taken anew in each pass because the records of earlier passes stay:
        // the three passes add 2, 2 and 3 records, seven in all.
        const std::size_t before = PathRecords().size();
        const int commits = store.commits;
        // The link target is given for all three types. The file and the directory still gain only
        // two records, so a target adds none to them.
        const FsManager::EntryKey created = Create(dir.fileId, entry.name, entry.type, "../t");
        EXPECT_EQ(store.commits, commits + 1);
        EXPECT_EQ(PathRecords().size(), before + entry.records);
        EXPECT_FALSE(created.fileId.IsNil());
        // In this layout an entry has one id, which serves as both link id and file id.
        EXPECT_EQ(created.linkId, created.fileId);
        EXPECT_EQ(created.type, entry.type);
        EXPECT_EQ(created.fwdKey.size(), 32u);

        EXPECT_EQ(Location(created.fileId), std::make_pair(dir.fileId, std::string(entry.name)));
        std::string stored;
        LinkId link;
        FileId file;
        Type type{};
        ASSERT_TRUE(manager.TryGetEntryInfoByName(dir.fileId, entry.name, &stored, &link, &file,
                                                  &type, nullptr));
        EXPECT_EQ(stored, entry.name);
        EXPECT_EQ(file, created.fileId);
        EXPECT_EQ(link, created.fileId);
        EXPECT_EQ(type, entry.type);
        // The backward record carries the entry's key wrapped under the parent's.
        const auto bwd = store.GetIterator(MakeSingleKeyQuery(PathKvHelper::MakeBwdKey(file)));
        // Must stop the test here on failure, since the lines below read the iterator's key and
        // value.
        ASSERT_TRUE(bwd->IsValid());
        FsManager::EntryKey parsed;
        FileId parent;
        std::string name;
        // Unwrapping needs the parent's key, which the fixture registered when it created the
        // directory. Getting the child's own key back shows which key wrapped it.
        wrapper.ParseBwdKeyValue(bwd->GetKey(), bwd->GetValue(), parsed, parent, name);
        EXPECT_EQ(parsed.fwdKey, created.fwdKey);
        EXPECT_EQ(parent, dir.fileId);
    }
    std::string target;
    ASSERT_TRUE(manager.TryGetLinkTarget(*Find(dir.fileId, "link"), &target));
    EXPECT_EQ(target, "../t");
    const QueryDirResult listing = manager.QueryDir(dir.fileId);
    ASSERT_EQ(listing.size(), 3u);
    std::vector<std::string> names;
    for (const QueryDirItem& item : listing)
    {
        names.push_back(item.name);
        EXPECT_EQ(item.linkId, item.fileId);
    }
    // Forward records are keyed by a hash of the name, so the listing does not come in
    // alphabetical order and has to be sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"file", "link", "sub"}));
}

// Types 0 and 5 make nothing; a data stream and a template are refused by this version; an id
// that already has a backward record is refused before anything is written.
TEST_F(V3FileSystemManagerTest, CreationsThatWriteNothing)
{
    const FsManager::EntryKey file = Create(FileId::Root(), "file", Type::File);
    const Records before = PathRecords();
    const int commits = store.commits;
    for (const std::uint8_t type : {0, 5})
    {
        SCOPED_TRACE(int(type));
        // The result is empty in all its fields instead of an exception, unlike the refusals
        // below, so a caller has to look at the id to learn that nothing was made.
        const FsManager::EntryKey none = Create(FileId::Root(), "x", static_cast<Type>(type));
        EXPECT_TRUE(none.fileId.IsNil());
        EXPECT_TRUE(none.linkId.IsNil());
        EXPECT_EQ(static_cast<int>(none.type), 0);
        EXPECT_TRUE(none.fwdKey.empty());
    }
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                  [&] { Create(FileId::Root(), "x", Type::DataStream); }),
              "DataStream type is not available in filespace version <= 7");
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                  [&] { manager.CreateFromTemplate(FileMetadataTemplate(), FileId::Root()); }),
              "This method should only be used with the latest filespace version.");
    // Makes the generator hand out the existing file's id again. The name "again" is free, so the
    // id alone can be the reason for the refusal.
    ids.queued.push_back(file.fileId);
    EXPECT_EQ(
        ThrownMessage<InvalidStateException>([&] { Create(FileId::Root(), "again", Type::File); }),
        "Duplicating id: ");
    EXPECT_EQ(PathRecords(), before);
    // Checked beside the records because a commit that rewrote equal values, or an empty one,
    // would leave the snapshot unchanged.
    EXPECT_EQ(store.commits, commits);
}

// A creation told to refuse a taken name refuses it as the path resolver's check would and writes
// nothing then; this store's batches cannot check, so the manager looks the name up itself before
// it fills the batch.
TEST_F(V3FileSystemManagerTest, ACreationRefusingATakenNameRefusesItAndWritesNothing)
{
    ASSERT_TRUE(manager.RefusesTakenNames());
    Create(FileId::Root(), "file", Type::File);
    Create(FileId::Root(), "dir", Type::Directory);
    Create(FileId::Root(), "link", Type::Link, std::string("file"));
    // A link is reported as a file, so only a directory has its own message. The free name comes
    // last and shows that the flag does not get in the way of an ordinary creation.
    const struct
    {
        const char* name;
        const char* outcome;
    } cases[] = {
        {"file", "There is a file already present."},
        {"dir", "There is a directory already present."},
        {"link", "There is a file already present."},
        {"free", "ok"},
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.name);
        const Records before = PathRecords();
        const int commits = store.commits;
        // Built by hand because the fixture's Create does not set the refusal flag. The context
        // therefore does not learn the new entry's key, which is fine here as nothing is created
        // below it.
        CreateEntryParams params;
        params.type = Type::File;
        params.parentId = FileId::Root();
        params.name = item.name;
        params.refuseTakenName = true;
        std::string outcome = "ok";
        try
        {
            manager.Create(params);
        }
        catch (const std::exception& error)
        {
            // The exception may arrive in a wrapper that carries its message in GetWhat; any other
            // exception is read through what(). This local name hides the fixture's wrapper member
            // inside the handler.
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
            outcome = wrapper != nullptr ? wrapper->GetWhat() : error.what();
        }
        EXPECT_EQ(outcome, item.outcome);
        if (outcome == "ok")
        {
            EXPECT_TRUE(Find(FileId::Root(), item.name));
            EXPECT_EQ(store.commits, commits + 1);
        }
        else
        {
            EXPECT_EQ(PathRecords(), before);
            EXPECT_EQ(store.commits, commits);
        }
    }
}

TEST_F(V3FileSystemManagerTest, DeletionRemovesTheEntrysRecords)
{
    const FsManager::EntryKey dir = Create(FileId::Root(), "dir", Type::Directory);
    // Taken after the directory exists, so it holds the directory's own records. Equality further
    // down means that the file's two records and the link's three are all gone.
    const Records empty = PathRecords();
    const FsManager::EntryKey file = Create(dir.fileId, "file", Type::File);
    const FsManager::EntryKey link = Create(dir.fileId, "link", Type::Link, "file");
    // The link names this file as its target, yet deleting the file leaves the link in place: a
    // target is only text, not a reference that ties the two entries together.
    manager.DeleteEntry(file.fileId, Type::File);
    EXPECT_FALSE(Find(dir.fileId, "file"));
    EXPECT_FALSE(manager.EntryExists(file.fileId));
    EXPECT_TRUE(manager.EntryExists(link.fileId));
    // False means the entry was not shared and has been deleted; true means it is shared and was
    // left alone. The caller has to act on a true result, because nothing was removed.
    EXPECT_FALSE(manager.DeleteEntryUnlessShared(link.fileId, Type::Link));
    EXPECT_EQ(PathRecords(), empty);
    // Deleting by an id whose records are already gone throws; it does not pass as a harmless
    // repeat.
    EXPECT_EQ(
        ThrownMessage<InvalidKeyException>([&] { manager.DeleteEntry(file.fileId, Type::File); }),
        "Invalid key.");

    // A shared entry is kept for its grants to go first.
    const FsManager::EntryKey shared = Create(dir.fileId, "shared", Type::File);
    manager.ShareGranted(shared.fileId, Principal(1));
    EXPECT_TRUE(manager.DeleteEntryUnlessShared(shared.fileId, Type::File));
    EXPECT_TRUE(Find(dir.fileId, "shared"));
}

// A rename into another directory keeps the entry's key, its shares and a link's target; a
// move onto an existing entry replaces it in the move's own commit, and a move that fails
// changes nothing, the entry it would have replaced included.
TEST_F(V3FileSystemManagerTest, MovesAndMovesOntoAnExistingEntry)
{
    const FsManager::EntryKey a = Create(FileId::Root(), "a", Type::Directory);
    const FsManager::EntryKey b = Create(FileId::Root(), "b", Type::Directory);
    const FsManager::EntryKey link = Create(a.fileId, "link", Type::Link, "/target/path");
    // Granted before the move, so that the share list has something to lose if the move rebuilt
    // the backward record without it.
    manager.ShareGranted(link.fileId, Principal(3));

    int commits = store.commits;
    Move(a.fileId, "link", b.fileId, "renamed", link);
    EXPECT_EQ(store.commits, commits + 1);
    EXPECT_FALSE(Find(a.fileId, "link"));
    EXPECT_EQ(Find(b.fileId, "renamed"), link.fileId);
    EXPECT_EQ(Location(link.fileId), std::make_pair(b.fileId, std::string("renamed")));
    std::string target;
    ASSERT_TRUE(manager.TryGetLinkTarget(link.fileId, &target));
    EXPECT_EQ(target, "/target/path");
    std::vector<boost::uuids::uuid> principals;
    EXPECT_TRUE(manager.GetSharedTo(link.fileId, &principals));
    EXPECT_EQ(principals, std::vector<boost::uuids::uuid>{Principal(3)});

    const FsManager::EntryKey source = Create(a.fileId, "source", Type::File);
    const FsManager::EntryKey existing = Create(b.fileId, "existing", Type::File);
    // An id without records, so the move fails on its source while the entry to be replaced is
    // real. Had the replacement been deleted in a step of its own, the snapshot comparison below
    // would show it.
    FsManager::EntryKey missing;
    missing.fileId = FileId(NodeId(1u), 999);
    missing.type = Type::File;
    const Records before = PathRecords();
    commits = store.commits;
    EXPECT_EQ(ThrownMessage<InvalidKeyException>(
                  [&] { Move(a.fileId, "gone", b.fileId, "existing", missing, &existing); }),
              "Invalid key.");
    EXPECT_EQ(PathRecords(), before);
    EXPECT_EQ(store.commits, commits);
    EXPECT_TRUE(manager.EntryExists(existing.fileId));

    Move(a.fileId, "source", b.fileId, "existing", source, &existing);
    // Still measured from the count saved before the failed move, which added nothing. Deleting
    // the replaced entry and moving the source together make the one commit.
    EXPECT_EQ(store.commits, commits + 1);
    EXPECT_EQ(Find(b.fileId, "existing"), source.fileId);
    EXPECT_FALSE(manager.EntryExists(existing.fileId));
    EXPECT_FALSE(Find(a.fileId, "source"));
    // Source and replaced file had two records each, four together; the surviving entry has two,
    // hence two fewer.
    EXPECT_EQ(PathRecords().size(), before.size() - 2);
}

// Shares live in the backward record's list, written beside the forward record rebuilt from it.
TEST_F(V3FileSystemManagerTest, SharingWritesOnlyChangesOfTheList)
{
    const FsManager::EntryKey file = Create(FileId::Root(), "file", Type::File);
    const FileId unknown(NodeId(1u), 999);
    // Starts with an entry in it to tell two results apart: for the root the list is left
    // untouched, for an unshared file it is cleared. Both return false.
    std::vector<boost::uuids::uuid> principals{Principal(9)};
    EXPECT_FALSE(manager.GetSharedTo(FileId::Root(), &principals));
    EXPECT_EQ(principals, std::vector<boost::uuids::uuid>{Principal(9)});
    EXPECT_FALSE(manager.GetSharedTo(file.fileId, &principals));
    EXPECT_TRUE(principals.empty());

    int commits = store.commits;
    manager.ShareGranted(file.fileId, Principal(1));
    manager.ShareGranted(file.fileId, Principal(1));
    manager.ShareGranted(file.fileId, Principal(2));
    manager.ShareGranted(FileId::Root(), Principal(1));
    // Four calls, two commits: repeating a grant and granting on the root write nothing, while the
    // first grants to principals 1 and 2 write once each.
    EXPECT_EQ(store.commits, commits + 2);
    EXPECT_TRUE(manager.GetSharedTo(file.fileId, &principals));
    EXPECT_EQ(principals, (std::vector<boost::uuids::uuid>{Principal(1), Principal(2)}));
    // Granting rewrites the forward record too, so the name must still lead to the same file
    // afterwards.
    EXPECT_EQ(Find(FileId::Root(), "file"), file.fileId);

    commits = store.commits;
    // Three revocations that change nothing: a principal that is not in the list, an id without
    // records, and the root. The unknown id is passed over here, while granting to it or asking
    // for its shares throws, as the loop below shows.
    manager.ShareRevoked(file.fileId, Principal(7), false);
    manager.ShareRevoked(unknown, Principal(1), true);
    manager.ShareRevoked(FileId::Root(), Principal(1), true);
    EXPECT_EQ(store.commits, commits);
    manager.ShareRevoked(file.fileId, Principal(1), false);
    EXPECT_TRUE(manager.GetSharedTo(file.fileId, &principals));
    EXPECT_EQ(principals, std::vector<boost::uuids::uuid>{Principal(2)});
    manager.ShareRevoked(file.fileId, Principal(2), true);
    EXPECT_FALSE(manager.GetSharedTo(file.fileId, &principals));

    // The calls are kept as functions so that each runs inside ThrownMessage and its exception is
    // caught there.
    for (const auto& call :
         std::vector<std::function<void()>>{[&] { manager.GetSharedTo(unknown, &principals); },
                                            [&] { manager.ShareGranted(unknown, Principal(1)); },
                                            [&] { manager.GetParentId(unknown); }})
    {
        EXPECT_EQ(ThrownMessage<InvalidKeyException>(call), "Invalid key.");
    }

    // A backward record whose forward record is lost cannot be shared.
    const FsManager::EntryKey lost = Create(FileId::Root(), "lost", Type::File);
    // Goes around the manager to remove the forward record alone, a state its own operations do
    // not leave, since they write or delete both records in one commit.
    auto batch = store.CreateWriteBatch();
    batch->Delete(wrapper.MakeFwdKey(FileId::Root(), "lost"));
    store.Commit(batch);
    EXPECT_EQ(ThrownMessage<InternalErrorException>(
                  [&] { manager.ShareGranted(lost.fileId, Principal(1)); }),
              "Missing FWD key for shared entry");
}

// Names are compared once their invalid UTF-8 is replaced, as they are hashed; a forward record
// whose name does not hash to its key fails the listing.
TEST_F(V3FileSystemManagerTest, NameLookupsListingsAndParents)
{
    const FsManager::EntryKey dir = Create(FileId::Root(), "dir", Type::Directory);
    // The byte e9 at the end of a string is not valid UTF-8. The name is nevertheless stored and
    // returned with its original bytes.
    const FsManager::EntryKey odd = Create(dir.fileId, "caf\xe9", Type::File);
    std::string stored;
    FileId id;
    // Another invalid byte, ff, finds the same entry: both are replaced before hashing, so
    // "caf\xe9" and "caf\xff" lead to one key. Two such names therefore cannot stand side by side
    // in a directory, whereas plain "cafe" is a different name.
    ASSERT_TRUE(manager.TryGetEntryInfoByName(dir.fileId, "caf\xff", &stored, nullptr, &id, nullptr,
                                              nullptr));
    EXPECT_EQ(stored, "caf\xe9");
    EXPECT_EQ(id, odd.fileId);
    stored = "untouched";
    EXPECT_FALSE(
        manager.TryGetEntryInfoByName(dir.fileId, "cafe", &stored, nullptr, &id, nullptr, nullptr));
    // A lookup that finds nothing leaves its output arguments alone, so a caller must go by the
    // return value and not by what the variables hold.
    EXPECT_EQ(stored, "untouched");

    // The root is its own parent, so a loop that climbs by GetParentId has to stop at the root id
    // instead of waiting for a nil one.
    EXPECT_EQ(manager.GetParentId(FileId::Root()), FileId::Root());
    EXPECT_EQ(manager.GetParentId(odd.fileId), dir.fileId);
    EXPECT_TRUE(manager.HasAccessToParent(odd.fileId));
    // Access to the parent depends on its key being available in the context. The records stay the
    // same throughout; the key is put back right after the check.
    context.fwdKeys.erase(dir.fileId);
    EXPECT_FALSE(manager.HasAccessToParent(odd.fileId));
    context.fwdKeys[dir.fileId] = dir.fwdKey;
    FileId parent = FileId::Root();
    EXPECT_FALSE(
        manager.TryGetEntryInfo(FileId(NodeId(1u), 999), FsEntryHints(), &parent, nullptr));
    EXPECT_EQ(parent, FileId::Root());

    const FsManager::EntryKey empty = Create(FileId::Root(), "empty", Type::Directory);
    EXPECT_TRUE(manager.QueryDir(empty.fileId).empty());
    // The record of "x" under the key of "y".
    Create(empty.fileId, "x", Type::File);
    const auto record =
        store.GetIterator(MakeSingleKeyQuery(wrapper.MakeFwdKey(empty.fileId, "x")));
    ASSERT_TRUE(record->IsValid());
    auto batch = store.CreateWriteBatch();
    // Only the value is copied, so the record says "x" while its key carries the hash for "y". The
    // genuine record of "x" is still there, yet the whole listing fails; the bad entry is not
    // skipped.
    batch->Put(wrapper.MakeFwdKey(empty.fileId, "y"), record->GetValue());
    store.Commit(batch);
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { manager.QueryDir(empty.fileId); }),
              "HMAC mismatch.");
    // The forged record is still in place, so this message shows that the absent reader is what
    // stops ReadDir.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { manager.ReadDir(empty.fileId); }),
              "The file-system manager has no directory reader.");
}

// With the filespace's own key chain, which climbs the backward records through the raw manager:
// a client that knows only the root's key finds, lists and opens what another wrote, so every
// entry's key was wrapped under its own parent's key.
TEST(V3FileSystemManagerChainTest, EntriesWrittenUnderOneContextOpenUnderAColdOne)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    TupleMemKeyStore store;
    V3::RawFileSystemManager raw(store);
    AESCrypto crypto;
    ShareAccess root;
    root.id = FileId::Root();
    root.access.key = crypto.GenerateKey();
    root.access.permissions = Permissions{Permissions::Full};
    // Each call gives a fresh context that knows the root's key and nothing else. The root access
    // is captured by reference and must be filled in before the first call; the raw manager is
    // held by pointer and must outlive the contexts.
    const auto makeContext = [&] {
        auto context = std::make_unique<FsCryptoContext>(std::vector<ShareAccess>{root},
                                                         std::make_unique<AESCrypto>(), 1000);
        context->SetRawFileSystemManager(&raw);
        return context;
    };
    ScriptedIds ids;

    // Declared outside the block so that the id and key survive the writer and can be compared
    // with what the reader works out.
    FsManager::EntryKey link;
    {
        const auto context = makeContext();
        V3::FileSystemManager writer(store, context.get(), nullptr, NodeId(1u));
        writer.Start(&ids);
        // Unlike the fixture's Create, this registers no keys. Creating "b" needs the key of "a",
        // which the context has to unwrap from the backward record of "a" with the root's key.
        const auto create = [&](const FileId& parent, const std::string& name, Type type) {
            CreateEntryParams params;
            params.type = type;
            params.parentId = parent;
            params.name = name;
            params.linkTarget = "../" + name;
            return writer.Create(params);
        };
        const FsManager::EntryKey a = create(FileId::Root(), "a", Type::Directory);
        const FsManager::EntryKey b = create(a.fileId, "b", Type::Directory);
        link = create(b.fileId, "c", Type::Link);
        create(b.fileId, "d", Type::File);
        writer.Stop();
    }

    // The writer and its context are gone by now, so no key they held in memory can help: whatever
    // this context knows beyond the root comes from the store.
    const auto context = makeContext();
    FileSystemInternalTable fileSystem;
    // Sizes come from this in-memory table, not from the path records. The 7 set here is what the
    // listing must show for the link.
    fileSystem.files[link.fileId] = FileMetadata{7, 1, 2, {}};
    // Not started, since it only reads and needs no id generator. It also runs under another node
    // id than the writer.
    V3::FileSystemManager reader(store, context.get(),
                                 std::make_unique<V4::DirReader>(-1, NodeId(2u), context.get(),
                                                                 nullptr, nullptr, &fileSystem,
                                                                 &raw, nullptr, ActorRef()),
                                 NodeId(2u));
    FileId a;
    FileId b;
    FileId c;
    // Looked up from the root downwards, as each step yields the parent id for the next. A failed
    // step ends the test, because the following lookup would have no id to work with.
    ASSERT_TRUE(
        reader.TryGetEntryInfoByName(FileId::Root(), "a", nullptr, nullptr, &a, nullptr, nullptr));
    ASSERT_TRUE(reader.TryGetEntryInfoByName(a, "b", nullptr, nullptr, &b, nullptr, nullptr));
    ASSERT_TRUE(reader.TryGetEntryInfoByName(b, "c", nullptr, nullptr, &c, nullptr, nullptr));
    EXPECT_EQ(c, link.fileId);
    std::vector<std::string> names;
    for (const QueryDirItem& item : reader.QueryDir(b))
    {
        names.push_back(item.name);
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"c", "d"}));
    // The reader has to climb from "c" over "b" and "a" to the root and unwrap on the way back
    // down; one key wrapped under the wrong parent would break the chain.
    EXPECT_EQ(reader.GetAccessData(c).key, link.fwdKey);
    // The whole listing of the directory reader over the raw records, with each entry's key.
    const DirListing listing = reader.ReadDir(b);
    ASSERT_EQ(listing.entries.size(), 2u);
    for (const DirListingItem& item : listing.entries)
    {
        SCOPED_TRACE(item.entry.name);
        EXPECT_TRUE(item.entry.name == "c" || item.entry.name == "d");
        EXPECT_EQ(item.key.size(), 32u);
        // Only the link has a row in the size table, so only its size is checked. For "d" the name
        // and the key length have to do.
        if (item.entry.fileId == link.fileId)
        {
            EXPECT_EQ(item.entry.name, "c");
            EXPECT_EQ(item.entry.size, 7u);
            EXPECT_EQ(item.key, link.fwdKey);
        }
    }
    std::string target;
    ASSERT_TRUE(reader.TryGetLinkTarget(c, &target));
    EXPECT_EQ(target, "../c");
}

// The listing the file system pages through, over the client store actor as the file-system
// actor has it: the store's paging procedure knows nothing of the path records, so a directory
// of a few hundred entries asked for a few entries at a time comes back whole in one page, each
// entry once and in the order of its forward records, and that page says that none follows.
TEST(V3FileSystemManagerChainTest, APageOfADirectoryHoldsEveryEntryOnceInOrderAndIsTheLast)
{
    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    ManagerStore store(FilespaceVersion::V3);
    // The procedures are registered on the client actor before the manager is built, so they are
    // in place when the first page is asked for.
    store.client.OnActor([&](ClientMetaStoreActor& actor) {
        FileSystemStoredProcs::Register(actor, store.helper, NodeId(1u), false);
    });
    V3::RawFileSystemManager raw(store.Store());
    AESCrypto crypto;
    ShareAccess root;
    root.id = FileId::Root();
    root.access.key = crypto.GenerateKey();
    root.access.permissions = Permissions{Permissions::Full};
    FsCryptoContext context({root}, std::make_unique<AESCrypto>(), 1000);
    context.SetRawFileSystemManager(&raw);
    FileMetadataKvHelper metadataHelper(store.helper);
    FileAttributeKvHelperWrapper attributeHelper(&context,
                                                 std::make_unique<NullDataStreamReader>());
    FileSystemInternalTable fileSystem;
    ScriptedIds ids;
    V3::FileSystemManager manager(
        store.Store(), &context,
        std::make_unique<V4::DirReader>(-1, NodeId(1u), &context, &metadataHelper, &attributeHelper,
                                        &fileSystem, &raw, store.helper.get(), store.client.actor),
        NodeId(1u));
    // Calls to the manager go through OnOwner from here on, from Start to Stop, so that they all
    // run where the store expects its owner.
    store.OnOwner([&] { manager.Start(&ids); });

    // Far more than the limit of 7 asked for below, so a page cut at the limit could not be
    // mistaken for the whole directory.
    constexpr int Entries = 300;
    const FileId dir = store.OnOwner([&] {
        CreateEntryParams params;
        params.type = Type::Directory;
        params.parentId = FileId::Root();
        params.name = "big";
        const FileId made = manager.Create(params).fileId;
        for (int index = 0; index < Entries; ++index)
        {
            // Type and size are both derived from the index, so the name alone tells what to
            // expect: "entry 40" is a directory of size 40, "entry 57" a file of size 57. Of the
            // 300 entries, 30 are directories.
            params.type = index % 10 == 0 ? Type::Directory : Type::File;
            params.parentId = made;
            params.name = "entry " + std::to_string(index);
            const FileId child = manager.Create(params).fileId;
            fileSystem.files[child] = FileMetadata{static_cast<std::uint64_t>(index), 1, 2, {}};
        }
        return made;
    });
    // QueryDir walks the forward records, so its order serves as the reference for the page. The
    // names are left unsorted on purpose, unlike in the fixture's listing test.
    std::vector<std::string> inKeyOrder;
    for (const QueryDirItem& item : store.OnOwner([&] { return manager.QueryDir(dir); }))
    {
        inKeyOrder.push_back(item.name);
    }
    ASSERT_EQ(inKeyOrder.size(), std::size_t(Entries));

    // This layout hands out no cursor: the first page is the whole directory and is the last.
    const ReadDirResult page = store.OnOwner([&] { return manager.ReadDirPartial(dir, {}, 7); });
    std::vector<std::string> paged;
    for (const FsEntry& entry : page.entries)
    {
        paged.push_back(entry.name);
        // The prefix "entry " is six characters long, so the rest is the index: "entry 57" gives
        // 57, the size put into the table.
        EXPECT_EQ(entry.size, std::stoul(entry.name.substr(6))) << entry.name;
        EXPECT_EQ(entry.type, entry.name.back() == '0' ? Type::Directory : Type::File)
            << entry.name;
    }
    // Comparing whole sequences covers order, gaps and repeats at once; 300 names equal to 300
    // reference names leave no room for an entry listed twice.
    EXPECT_EQ(paged, inKeyOrder);
    EXPECT_TRUE(page.cursor.IsEmpty());

    // No limit and a cursor this layout never handed out are refused, and the directory stays.
    const Tuple foreign = PathKvHelper::MakeBwdKey(dir);
    // Each row breaks one rule only: the first has an acceptable empty cursor with a limit of 0,
    // the second a good limit with the foreign cursor.
    const struct
    {
        Tuple cursor;
        std::uint64_t limit;
        const char* message;
    } refused[] = {{Tuple(), 0, "ReadDir needs an entry limit above 0."},
                   {foreign, 7, "ReadDir cursor is not an entry key of the directory."}};
    for (const auto& request : refused)
    {
        SCOPED_TRACE(request.message);
        // The throw happens inside the OnOwner call, so the exception must come out of it with its
        // type and message intact to be caught here.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                      store.OnOwner([&] {
                          return manager.ReadDirPartial(dir, request.cursor, request.limit);
                      });
                  }),
                  request.message);
    }
    EXPECT_EQ(store.OnOwner([&] { return manager.QueryDir(dir); }).size(), std::size_t(Entries));
    // Stopped before the locals go out of scope, as the manager still refers to the generator, the
    // context and the store.
    store.OnOwner([&] { manager.Stop(); });
}

// A rename this manager wrote, handed back as another node's transaction would bring it (the
// records that changed, with their previous values), is told as one move.
TEST_F(V3FileSystemManagerTest, ARenameItWroteComesBackAsOneMove)
{
    const FsManager::EntryKey a = Create(FileId::Root(), "a", Type::Directory);
    const FsManager::EntryKey file = Create(FileId::Root(), "old", Type::File);
    // Keeps the records themselves beside their hexadecimal keys: the text serves for comparing
    // and finding, while the updates below need real tuples.
    const auto rawRecords = [this] {
        std::map<std::string, std::pair<Tuple, Tuple>> records;
        const auto iterator =
            store.GetIterator(KeyRangeQuery::FromRange(PathKvHelper::PathSpaceRange()));
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            records[Hex(iterator->GetKey())] = {
                Tuple::Concat(ConstTuple(), iterator->GetKey().GetMemRange()),
                Tuple::Concat(ConstTuple(), iterator->GetValue().GetMemRange())};
        }
        return records;
    };
    const auto before = rawRecords();
    Move(FileId::Root(), "old", a.fileId, "new", file);
    const auto after = rawRecords();

    MetaStoreTransaction updates;
    for (const auto& [hex, record] : after)
    {
        const auto old = before.find(hex);
        // Same key and same value means the move did not touch the record, as with those of
        // directory "a". Passing it on would report a change that did not happen.
        if (old != before.end() && Hex(old->second.second) == Hex(record.second))
        {
            continue;
        }
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->kind = 1;
        update->key = record.first;
        update->value = record.second;
        // A record that is new after the move has no previous value; one that was rewritten in
        // place carries the old one.
        if (old != before.end())
        {
            update->previousValue = old->second.second;
        }
        updates.push_back(update);
    }
    // The first loop sees only keys that exist afterwards, so records that the move deleted have
    // to be gathered from the earlier snapshot. They carry a previous value and no new one.
    for (const auto& [hex, record] : before)
    {
        if (after.count(hex) == 0)
        {
            auto update = std::make_shared<MetaStoreRemoteUpdate>();
            update->kind = 2;
            update->key = record.first;
            update->previousValue = record.second;
            updates.push_back(update);
        }
    }
    // The move leaves three changes: a forward record under the new parent and name, the backward
    // record rewritten under its unchanged key, and the old forward record deleted.
    ASSERT_EQ(updates.size(), 3u);
    const auto filter = manager.GetNotificationFilter();
    for (const auto& update : updates)
    {
        // The filter has to accept all three keys, the deleted one included; without one of them
        // the move could not be put together from its parts. This runs first because
        // GetNotifications empties the list.
        EXPECT_TRUE(filter(update->key));
    }

    const auto notifications = manager.GetNotifications(updates, nullptr);
    ASSERT_EQ(notifications.size(), 1u);
    const auto& moved = NotificationAs<PathMovedNotification>(*notifications[0]);
    EXPECT_EQ(moved.fileId, file.fileId);
    // The notification gives the name the entry had before the move, not "new"; a receiver that
    // wants the current name has to get it elsewhere.
    EXPECT_EQ(moved.name, "old");
    EXPECT_EQ(moved.oldParentId, FileId::Root());
    EXPECT_EQ(moved.newParentId, a.fileId);
    // GetNotifications takes the updates it has dealt with out of the caller's list. An empty list
    // shows that all three went into the one move and none is left over as a separate creation or
    // deletion.
    EXPECT_TRUE(updates.empty());
}

} // namespace
} // namespace V3FileSystemManagerTestLocal
