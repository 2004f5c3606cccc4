/*
 * Tests the read-mostly calls of a started file-system actor: sorted and prefetch listings, tree
 * and metadata lookups, lockable siblings, future ids, pinned roots, templates, conflicted copies
 * and share follow-ups. A test builds entries through the world helper, calls the actor through
 * one of its interfaces or runs code inside it, and then compares results with the ids the helper
 * returned. Side effects are read from the shared logs of the file store and the locking actor, so
 * tests clear a log after their own setup where that setup would show up in it.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/SharesNotificationHandlerBase.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace FsQueriesTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using Kind = PinnedEntryInfo::Kind;
using path = boost::filesystem::path;

const Permissions Write{Permissions::Write};

std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    return names;
}

// Records what the actor asks of its shares handler.
class RecordingSharesHandler : public SharesNotificationHandlerBase
{
public:
    explicit RecordingSharesHandler(std::vector<std::string>& calls)
        : calls(calls)
    {}
    bool IsShareRelevant(const FsNotification&) override { return false; }
    void OnRemoteUpdatesShareMoved(const FileId& id, const FileId& parentA,
                                   const FileId& parentB) override
    {
        calls.push_back("moved " + id.ToString() + " " + parentA.ToString() + " " +
                        parentB.ToString());
    }
    void ScheduleFullUpdate() override { calls.push_back("full"); }
    void ScheduleUpdate(const ShareAccessList&) override { calls.push_back("list"); }

private:
    std::vector<std::string>& calls;
};

class FsQueriesTest : public testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a world
    // that did not start.
    void SetUp() override { ASSERT_TRUE(w.Start()); }

    // Filters a copy, so the log itself stays complete for later checks.
    std::vector<std::string> FileStoreCalls()
    {
        std::vector<std::string> calls = w.world.log->Calls();
        // Lookups of metadata are not what these tests watch.
        calls.erase(std::remove(calls.begin(), calls.end(), "FileStore.GetFileMetadata"),
                    calls.end());
        return calls;
    }

    FsEntriesWorld w;
};

TEST(FsQueriesSortTest, NamesSortByTheirUnsignedBytes)
{
    std::vector<FsEntry> entries(6);
    // Digits compare as bytes, so "a10" comes before "a2" ('1' is 0x31, '2' is 0x32), and "B"
    // (0x42) comes before "a" (0x61). The accented name starts with 0xC3, which is 195 unsigned
    // and sorts last; as a signed char it would be -61 and sort first.
    const std::vector<std::string> names = {"b", "\xc3\xa9t\xc3\xa9", "a2", "B", "a10", "a"};
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        entries[i].name = names[i];
    }
    FsEntriesWorld w;
    ASSERT_TRUE(w.Start());
    w.Do([&](ProbedFileSystemActor& actor) { actor.SortDirEntries(&entries); });
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"B", "a", "a10", "a2", "b", "\xc3\xa9t\xc3\xa9"}));
}

TEST_F(FsQueriesTest, PrefetchListsOnlyFilesInByteOrderUpToTheMaximum)
{
    const FsManager::EntryKey dir = w.Dir("p");
    FileId ids[4];
    // Created out of order on purpose: the sorted order B, a10, a2, c corresponds to ids 1, 3, 2,
    // 0, which neither creation order nor a case-blind sort would give.
    const char* files[] = {"c", "B", "a2", "a10"};
    for (int i = 0; i < 4; ++i)
    {
        ids[i] = w.File(std::string("p/") + files[i]).fileId;
    }
    w.Dir("p/sub");
    w.Link("p/l", "p/c");
    const auto prefetch = [&](std::uint32_t maxCount) {
        return w.world.Call(&FileSystemInternal::ReadDirForPrefetch, dir.fileId, maxCount,
                            std::uint32_t{123});
    };
    // A maximum of 0 means no limit. The cut to two below is made after sorting, so it keeps the
    // first two names and not the first two files created.
    EXPECT_EQ(prefetch(0), (std::vector<FileId>{ids[1], ids[3], ids[2], ids[0]}));
    EXPECT_EQ(prefetch(2), (std::vector<FileId>{ids[1], ids[3]}));
    EXPECT_EQ(prefetch(9), prefetch(0));
    // The plain listing has six entries, the four files plus the subdirectory and the link, so it
    // is the prefetch that leaves those two out.
    EXPECT_EQ(w.Do([](ProbedFileSystemActor& actor) { return actor.ListDir("p"); }).size(), 6u);

    const FsManager::EntryKey empty = w.Dir("empty");
    // With write alone the listing is refused even for an empty directory, so the permission check
    // does not depend on finding an entry.
    w.Grant({FsEntriesWorld::RootShare(Write)});
    EXPECT_EQ(ThrownMessage<AuthorizationException>([&] {
                  w.world.Call(&FileSystemInternal::ReadDirForPrefetch, empty.fileId,
                               std::uint32_t{0}, std::uint32_t{0});
              }),
              "Authorization exception.");
}

TEST_F(FsQueriesTest, TreeQueriesFollowThePathManager)
{
    const FsManager::EntryKey d = w.Dir("d");
    const FsManager::EntryKey f = w.File("d/f");
    // The root has no parent, which is reported as a nil id and not as an error.
    EXPECT_TRUE(w.world.Call(&FileSystemInternal::GetEntryParentId, FileId::Root(), 0u).IsNil());
    EXPECT_EQ(w.world.Call(&FileSystemInternal::GetEntryParentId, f.fileId, 0u), d.fileId);
    EXPECT_EQ(w.world.Call(&FileSystemExtended::GetEntryPath, f.fileId, 0u), path("d/f"));
    // The entry comes first, the subtree's root second.
    EXPECT_TRUE(w.world.Call(&FileSystemExtended::IsInSubtree, f.fileId, d.fileId));
    EXPECT_TRUE(w.world.Call(&FileSystemExtended::IsInSubtree, f.fileId, FileId::Root()));
    EXPECT_FALSE(w.world.Call(&FileSystemExtended::IsInSubtree, d.fileId, f.fileId));
    // An entry is not in its own subtree, and the root is no exception.
    EXPECT_FALSE(w.world.Call(&FileSystemExtended::IsInSubtree, d.fileId, d.fileId));
    EXPECT_FALSE(w.world.Call(&FileSystemExtended::IsInSubtree, FileId::Root(), FileId::Root()));

    const PreloadDirEntriesResult listing =
        w.world.Call(&FileSystemInternal::ReadDirForPinning, d.fileId, 0u);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].entry.fileId, f.fileId);
    // The listing also hands out the key of the entry's record, the same one the manager returned
    // when the file was created.
    EXPECT_EQ(listing.entries[0].key, f.fwdKey);
}

TEST_F(FsQueriesTest, AnEncryptedEntryHasNoNameAndTheLiveSnapshot)
{
    const FsManager::EntryKey f = w.File("f");
    const FsEntryResult result =
        w.world.Call(&FileSystemInternal::GetEncryptedEntry, f.fileId, std::uint32_t{5});
    EXPECT_EQ(result.entry.fileId, f.fileId);
    // The link id field is filled with the file id as well, so it cannot be relied on here to find
    // the entry's link.
    EXPECT_EQ(result.entry.linkId, f.fileId);
    EXPECT_EQ(result.entry.name, "");
    EXPECT_EQ(result.entry.snapshotId, -1);
    EXPECT_EQ(result.entry.type, FsEntry::Type::File);
    EXPECT_EQ(result.entry.size, FsEntriesWorld::SomeMetadata().size);

    FileMetadata metadata;
    EXPECT_TRUE(w.world.Call(&FileSystemInternal::GetFileMetadata, f.fileId, &metadata));
    EXPECT_EQ(metadata, FsEntriesWorld::SomeMetadata());
    // An id without metadata is answered with false, not with an exception.
    EXPECT_FALSE(
        w.world.Call(&FileSystemInternal::GetFileMetadata, FileId(NodeId(9u), 9), &metadata));
}

TEST_F(FsQueriesTest, LockableSiblingsAreTheOtherFilesWithALockingExtension)
{
    w.Dir("d");
    const FsManager::EntryKey self = w.File("d/self.indd");
    // The extension is set as "indd", so this name also shows that the match ignores letter case.
    const FsManager::EntryKey x = w.File("d/x.INDD");
    w.File("d/y.txt");
    // A directory is listed too when its name ends in the extension: the name decides, not the
    // entry type. Asked about itself, though, the directory gets an empty list, although two
    // matching files lie beside it.
    const FsManager::EntryKey sub = w.Dir("d/sub.indd");
    w.Do(
        [](ProbedFileSystemActor& actor) { actor.lockingExtensions.SetExtensions("indd", false); });

    std::vector<FileId> siblings =
        w.world.Call(&FileSystemInternal::ListLockableSiblings, self.fileId);

    // Both sides are sorted because the order of the siblings is not part of what is tested.
    std::sort(siblings.begin(), siblings.end());
    std::vector<FileId> expected{x.fileId, sub.fileId};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(siblings, expected);
    EXPECT_TRUE(w.world.Call(&FileSystemInternal::ListLockableSiblings, sub.fileId).empty());
    EXPECT_THROW(w.world.Call(&FileSystemInternal::ListLockableSiblings, FileId(NodeId(9u), 9)),
                 InvalidPathException);
}

TEST_F(FsQueriesTest, FutureFileIdsLookAheadWithoutTakingAnyId)
{
    EXPECT_TRUE(w.world.Call(&FileSystemInternal::GenerateFutureFileIds, std::uint64_t{0}).empty());
    const std::vector<FileId> first =
        w.world.Call(&FileSystemInternal::GenerateFutureFileIds, std::uint64_t{3});
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[1], FileId(first[0].ToVersion() + 1));
    EXPECT_EQ(first[2], FileId(first[1].ToVersion() + 1));
    // Asking again gives the same three ids, so nothing was reserved by the first call. The ids
    // are a forecast: a file created in between takes the first one, as the last check shows.
    EXPECT_EQ(w.world.Call(&FileSystemInternal::GenerateFutureFileIds, std::uint64_t{3}), first);
    // The next entry made takes the first of them.
    EXPECT_EQ(w.File("f").fileId, first[0]);
}

TEST_F(FsQueriesTest, PullDataBarrierRefreshesADirectoryOrInvalidatesFiles)
{
    const FsManager::EntryKey d = w.Dir("d");
    w.File("d/f");
    w.Dir("d/sub");
    const FsManager::EntryKey a = w.File("a");
    const FsManager::EntryKey b = w.File("b");
    // Creating the entries above may have left calls in the log, and the checks below compare the
    // whole log.
    w.world.log->entries.clear();
    const auto barrier = [&](const std::vector<FileId>& ids) {
        w.world.Call(&FileSystemInternal::ImposePullDataBarrier, ids);
    };
    // The recorded ids belong to the file store actor, so they are read by code that runs inside
    // that actor.
    const auto invalidated = [&] {
        return ActorsTest::RunInActor<RecordingFileStore>(
            w.world.system, w.world.fileStore,
            [](RecordingFileStore& store) { return store.lastInvalidated; });
    };

    barrier({});
    // The first id decides what happens. Here it is unknown, so the call does nothing, even though
    // a known file follows it.
    barrier({FileId(NodeId(9u), 9), a.fileId});
    EXPECT_TRUE(FileStoreCalls().empty());
    EXPECT_TRUE(w.world.lockingLog->calls.empty());

    barrier({a.fileId, b.fileId});
    // Invalidations still pending are awaited first, and then both files are invalidated in a
    // single call, the 2 being the number of ids.
    EXPECT_EQ(FileStoreCalls(), (std::vector<std::string>{"FileStore.AwaitAllPendingInvalidates",
                                                          "FileStore.InvalidateCache(2)"}));
    EXPECT_EQ(invalidated(), (std::vector<FileId>{a.fileId, b.fileId}));
    EXPECT_EQ(w.world.lockingLog->calls, (std::vector<std::string>{"Sync()"}));

    // A directory first: it is refreshed from the hub before anything else, and a refresh
    // that fails (this store has no hub link) leaves the barriers and the invalidation undone,
    // whatever ids follow.
    w.world.log->entries.clear();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  barrier({d.fileId, a.fileId});
              }),
              "The metadata cache has no hub link to fetch through");
    EXPECT_TRUE(FileStoreCalls().empty());
    // This log was not cleared, so the one call in it is the Sync() from the barrier on the two
    // files.
    EXPECT_EQ(w.world.lockingLog->calls.size(), 1u);
}

TEST_F(FsQueriesTest, PinnedRootsAsSeenThroughTheRootPoint)
{
    const FileId x(NodeId(1u), 1);
    const FileId y(NodeId(1u), 2);
    const FileId z(NodeId(1u), 3);
    const FileId v(NodeId(1u), 4);
    const std::vector<PinnedEntryInfo> pinned = {
        {"/a/b", x, Kind::Ordinary},
        {"/A", y, Kind::Ordinary},
        {"/A/B/C", z, Kind::NotAccessible},
        {"/X", v, Kind::Ordinary},
    };
    // Seen through "/A/B", the pin on "/a/b" matches without regard to case and takes the root
    // point's spelling. The pin on "/A" lies above the root point and gives two rows: an
    // artificial one at the root point, and its own path as not accessible. "/A/B/C" lies below
    // and keeps its kind, while "/X" lies outside and becomes not accessible. The rows follow the
    // order of the input.
    EXPECT_EQ(ProbedFileSystemActor::PinnedRootsThroughRootPoint(pinned, "/A/B"),
              (std::vector<PinnedEntryInfo>{
                  {"/A/B", x, Kind::Ordinary},
                  {"/A/B", y, Kind::Artificial},
                  {"/A", y, Kind::NotAccessible},
                  {"/A/B/C", z, Kind::NotAccessible},
                  {"/X", v, Kind::NotAccessible},
              }));
    // An empty root point hides nothing, so the list comes back unchanged.
    EXPECT_EQ(ProbedFileSystemActor::PinnedRootsThroughRootPoint(pinned, ""), pinned);
    // Nothing is pinned while no pinning manager serves the file system.
    EXPECT_TRUE(w.world.Call(&FileSystemExtended::GetPinnedRootsInfo).empty());
}

TEST_F(FsQueriesTest, EntriesAreMadeAgainFromTheirTemplates)
{
    const FsManager::EntryKey source = w.File("source");
    w.world.Call(&FileSystem::SetAttribute, path("source"), SetAttrParams{"user.tag", 0, 0, 0},
                 MemRange(std::string_view("v")));
    FileMetadataTemplate entryTemplate =
        w.world.Call(&FileMetadataTemplateProviderBase::GetTemplate, source.fileId);
    const FileMetadataTemplate again =
        w.world.Call(&FileMetadataTemplateProviderBase::GetTemplate, source.fileId);
    EXPECT_EQ(entryTemplate.path, again.path);

    // The template's own path exists: refused before anything is written.
    w.world.log->entries.clear();
    // The source file still exists at this point, so the creation has to fail on the path check,
    // before the file store is called.
    EXPECT_THROW(
        w.world.Call(&EntryCreatorFromMetaTemplate::CreateEntryFromTemplate, entryTemplate),
        FileExistsException);
    EXPECT_TRUE(FileStoreCalls().empty());

    // The entry is deleted directly in the manager, so the path cache is dropped by hand;
    // otherwise a cached path might still resolve to the deleted entry.
    w.Do([&](ProbedFileSystemActor& actor) {
        actor.fileSystemManager->DeleteEntry(source.linkId, FsEntry::Type::File);
        actor.pathManager->InvalidatePathCache();
    });
    const FileHandle handle =
        w.world.Call(&EntryCreatorFromMetaTemplate::CreateEntryFromTemplate, entryTemplate);
    EXPECT_EQ(handle.snapshotId, -1);
    EXPECT_EQ(handle.type, FsEntry::Type::File);
    EXPECT_NE(handle.handleNumber, 0u);
    // The log was last cleared before the refused attempt, so this single call covers both
    // attempts: the refused one added nothing.
    EXPECT_EQ(FileStoreCalls(), (std::vector<std::string>{"FileStore.CreateFromMetadata"}));
    const FsEntry made = w.world.Call(&FileSystem::GetEntry, path("source"), GetFlags::Type{0});
    EXPECT_EQ(made.fileId, handle.fileId);
    EXPECT_EQ(made.size, FsEntriesWorld::SomeMetadata().size);
    // The attribute was set on the old entry and returns with the template; 1 is the size of its
    // value "v".
    EXPECT_EQ(w.world.Call(&FileSystem::ListAttributes, path("source")),
              (ListAttrResult{{"user.tag", 1}}));
}

// The losing side of a conflict on a file's record comes back as the record of a source file of
// its own, under a new id, holding the record handed in: nothing is named beside the original
// until its bytes are copied, and nothing is written until the caller writes the record. A file
// whose entry is gone has nothing to be named after.
TEST(FsConflictedCopyTest, ALosingSideIsHeldUnderASourceOfItsOwn)
{
    // The key layout depends on the filespace version, so each version gets its own world and its
    // own layout helper to read the keys with.
    for (const FilespaceVersion version : {FilespaceVersion::V10, FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.GetValue());
        FsEntriesWorld w(version);
        ASSERT_TRUE(w.Start());
        w.Dir("folder");
        const FsManager::EntryKey original = w.File("folder/report");
        const Tuple record = MakeTuple(std::uint64_t{42}, std::string("their layout"));
        const TransactionUpdates held =
            w.world.Call(&ConflictedCopies::MakeConflictedCopy, original.fileId, record);
        ASSERT_EQ(held.size(), 1u);
        const auto layout = CreateLayoutKvHelper(version);
        // The update must be keyed as a file's root pointer record, and the id inside that key
        // must be a new one, or writing it would hit the original's record.
        ASSERT_TRUE(layout->IsRootPointerKey(held.front().key));
        EXPECT_NE(layout->GetFileId(held.front().key), original.fileId);
        // Starting from a copy of the actual update limits the comparison to the three fields set
        // below: a Put, holding the record handed in, with a default version. The key was checked
        // above.
        KeyValueUpdate expected = held.front();
        expected.kind = KeyStoreOperation::Put;
        expected.value = record;
        expected.version = Version();
        // The updates are compared in their text form, so a failure prints both in readable form.
        EXPECT_EQ(FormatKeyValueUpdate(held.front()), FormatKeyValueUpdate(expected));
        EXPECT_THROW(w.world.Call(&FileSystem::GetEntry, path("folder/report_conflicted"),
                                  GetFlags::Type{0}),
                     InvalidPathException);

        w.Do([&](ProbedFileSystemActor& actor) {
            actor.fileSystemManager->DeleteEntry(original.linkId, FsEntry::Type::File);
            actor.pathManager->InvalidatePathCache();
        });
        // With the entry gone the call returns no updates instead of throwing.
        EXPECT_TRUE(
            w.world.Call(&ConflictedCopies::MakeConflictedCopy, original.fileId, record).empty());
    }
}

TEST_F(FsQueriesTest, ShareFollowUpsReachTheSharesHandlerOnlyForEntriesThatStillExist)
{
    const FsManager::EntryKey d = w.Dir("d");
    std::vector<std::string> calls;
    w.Do([&](ProbedFileSystemActor& actor) {
        actor.sharesHandler = std::make_unique<RecordingSharesHandler>(calls);
        actor.OnShareEntryChanged(d.fileId);
        // No entry has this id, so the change is dropped and "full" is recorded once, for the
        // directory.
        actor.OnShareEntryChanged(FileId(NodeId(9u), 9));
        // The move is passed on with both parent ids as given, although 1:77 is not an entry this
        // test created. The existence that matters here is that of the moved entry.
        actor.OnShareMoved(d.fileId, FileId::Root(), FileId(NodeId(1u), 77));
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"full", "moved " + d.fileId.ToString() + " " +
                                                           FileId::Root().ToString() + " 1:77"}));
}

} // namespace FsQueriesTestLocal
