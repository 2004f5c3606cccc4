// The file-lock audit over a started file-system actor on the real client metadata store (real
// paths and kinds), the recording file-locking actor (its listing set by the test) and a
// recording telemetry client; first the audit alone, run inside the actor, then the actor's own
// AuditFileLocks with its sort.

#include "FileSystem/Locking/FileLockingAudit.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FileLockingAuditTestLocal {
namespace {

using FsActorTest::ProbedFileSystemActor;
using FsEntriesTest::FsEntriesWorld;
using KeyRangeLocking::LockType;

// The node becomes the first member of the lock owner, which the audit reports as holderNodeId.
// The second member stays 0, so two of these locks share an owner exactly when their nodes are
// equal.
FileLockEntry Lock(const FileId& id, std::uint32_t node, LockType type = LockType::ProtectedRead)
{
    return FileLockEntry{id, type, KeyRangeLocking::LockOwner{node, 0}};
}

V6::TelemetryRecord Record(const std::string& metric, std::uint32_t node, const std::string& text)
{
    return V6::TelemetryRecord{metric, MakeTuple(text), NodeId(node)};
}

// Path and kind of an audited entry in short: "a/b (2)", or "-" when neither was resolved.
std::string Where(const FileLockAuditEntry& entry)
{
    // A kind without a path gets a text of its own, so a half-resolved entry can't pass for "-" in
    // a comparison.
    if (!entry.path)
    {
        return entry.kind ? "kind without path" : "-";
    }
    // generic_string writes forward slashes on every platform, which keeps expectations such as
    // "d/inner (1)" portable. The number is the enum value of the kind: in these tests a file
    // gives 1, a directory 2, a link 3 and a data stream 4.
    return entry.path->generic_string() + " (" +
           (entry.kind ? std::to_string(static_cast<int>(*entry.kind)) : "no kind") + ")";
}

// Keeps the order of the entries, so comparing the texts also checks the order of the list.
std::vector<std::string> Where(const std::vector<FileLockAuditEntry>& entries)
{
    std::vector<std::string> texts;
    for (const FileLockAuditEntry& entry : entries)
    {
        texts.push_back(Where(entry));
    }
    return texts;
}

// Tells unresolved entries apart, since Where gives "-" for each of them.
std::vector<FileId> Ids(const std::vector<FileLockAuditEntry>& entries)
{
    std::vector<FileId> ids;
    for (const FileLockAuditEntry& entry : entries)
    {
        ids.push_back(entry.fileId);
    }
    return ids;
}

class FileLockingAuditTest : public testing::Test
{
protected:
    // The telemetry client has to exist before the file-system actor, because its reference is put
    // into the context that the actor is built from.
    FileLockingAuditTest()
    {
        // The lambda holds its own copy of the shared pointer. Test and client therefore work on
        // the same Recorded object: what a test writes to answer or failure after this point still
        // takes effect.
        telemetryClient = entries.world.system.CreateActorOf(
            entries.world.system.GetDefaultDispatcher(), "TelemetryClient", [recorded = telemetry] {
                return std::make_unique<RecordingTelemetryClient>(recorded);
            });
        // FsEntriesWorld::Start, with the telemetry client in the actor's context.
        FsActorTest::FsActorWorld& world = entries.world;
        FileSystemContext context = world.Context();
        // Must come before the creation below: the factory captures the context by value, so a
        // client set later would not reach the actor.
        context.telemetryClient = telemetryClient;
        world.actor = world.system.CreateActorOf(
            world.system.GetDefaultDispatcher(), "FileSystem",
            [context, params = FsActorTest::FsActorWorld::Params(),
             shares = ShareAccessList{FsEntriesWorld::RootShare(Permissions{Permissions::Full})}] {
                return std::make_unique<ProbedFileSystemActor>(context, params, shares,
                                                               Config::SettingList());
            });
        // Lets the new actors work through their pending messages, so that SetUp can check whether
        // the file system is running.
        world.system.RunUntilIdle();
    }

    // The check sits here and not in the constructor because a fatal gtest assertion returns from
    // its function, which a constructor doesn't allow. A failure here also skips the test body.
    void SetUp() override { ASSERT_TRUE(entries.world.IsRunning()); }

    // The audit alone, inside the actor, over the actor's path manager.
    FileLockingAuditResult Audit(ListLocksPolicy policy)
    {
        // The audit gets plain pointers to the adapter and to the actor's path manager. The
        // adapter is declared first so that it outlives the audit, and the result leaves the actor
        // by value.
        return entries.Do([&](ProbedFileSystemActor& actor) {
            FileLockingAdapter adapter(entries.world.fileLocking, FilespaceVersion::V10);
            FileLockingAudit audit(&adapter, telemetryClient, actor.pathManager.get());
            return audit.AuditFileLocks(policy);
        });
    }

    // Replaces the whole listing, which then stays in place for later audits of the same test.
    // Calls already logged are kept.
    void List(std::vector<FileLockEntry> parentLocks, std::vector<FileLockEntry> fileLocks)
    {
        entries.world.lockingLog->listing = {std::move(parentLocks), std::move(fileLocks)};
    }

    // Metric and node of each key in one telemetry read, in the order asked. The index counts from
    // 0 over the whole test, and at() throws if there was no such read.
    std::vector<std::pair<std::string, std::uint32_t>> ReadKeys(std::size_t read)
    {
        std::vector<std::pair<std::string, std::uint32_t>> keys;
        // The named local keeps the list alive during the loop; a range-for directly over
        // Reads().at(read) would not do that for a returned temporary.
        const auto reads = telemetry->Reads();
        for (const V6::TelemetryKey& key : reads.at(read))
        {
            keys.emplace_back(key.metricName, key.nodeId);
        }
        return keys;
    }

    FsEntriesWorld entries;
    std::shared_ptr<RecordingTelemetryClient::Recorded> telemetry =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorRef telemetryClient;
};

TEST_F(FileLockingAuditTest, NoLocksStillListsOnceAndReadsTheTelemetryOnceWithNoKeys)
{
    const FileLockingAuditResult result = Audit(ListLocksPolicy::Extended);
    EXPECT_TRUE(result.parentLocks.empty());
    EXPECT_TRUE(result.fileLocks.empty());
    EXPECT_EQ(entries.world.lockingLog->calls, (std::vector<std::string>{"ListLocks(1)"}));
    // Fatal, because the next line indexes the first read. Empty lists are no shortcut: telemetry
    // is still asked, with an empty key list.
    ASSERT_EQ(telemetry->Reads().size(), 1u);
    EXPECT_TRUE(telemetry->Reads()[0].empty());
}

TEST_F(FileLockingAuditTest, OneReadOfTwoKeysPerDistinctOwnerNamesEveryHolder)
{
    // Ten locks of node 5 ask for its two metrics once.
    std::vector<FileLockEntry> many;
    for (std::uint32_t counter = 1; counter <= 10; ++counter)
    {
        // Ten different files with one owner, so the two keys expected below show that keys are
        // collected per owner and not per lock.
        many.push_back(Lock(FileId(40, counter), 5, LockType::Exclusive));
    }
    List({}, many);
    telemetry->answer = {Record("ZeltoUser", 5, "alice"), Record("MachineName", 5, "studio-1")};
    const FileLockingAuditResult ten = Audit(ListLocksPolicy::None);
    EXPECT_EQ(ReadKeys(0), (std::vector<std::pair<std::string, std::uint32_t>>{
                               {"ZeltoUser", 5}, {"MachineName", 5}}));
    ASSERT_EQ(ten.fileLocks.size(), 10u);
    for (const FileLockAuditEntry& entry : ten.fileLocks)
    {
        EXPECT_EQ(entry.holderNodeId, 5u);
        EXPECT_EQ(entry.holderUserName, "alice");
        EXPECT_EQ(entry.holderMachineName, "studio-1");
        EXPECT_EQ(entry.lockType, LockType::Exclusive);
    }

    // Owners of both lists in ascending order; node 9 has no records, node 3 only a machine
    // name, a later record replaces an earlier one and other metrics are skipped.
    List({Lock(FileId(41, 1), 9)}, {Lock(FileId(41, 2), 3), Lock(FileId(41, 3), 7)});
    telemetry->answer = {Record("MachineName", 3, "old"), Record("UTCTime", 7, "noon"),
                         Record("ZeltoUser", 7, "bob"), Record("MachineName", 3, "desk-3"),
                         Record("MachineName", 7, "desk-7")};
    const FileLockingAuditResult mixed = Audit(ListLocksPolicy::None);
    // Index 1, as the first audit made read 0. The owners were listed as 9, 3, 7 and are asked as
    // 3, 7, 9, two keys each, the user name before the machine name.
    EXPECT_EQ(ReadKeys(1),
              (std::vector<std::pair<std::string, std::uint32_t>>{{"ZeltoUser", 3},
                                                                  {"MachineName", 3},
                                                                  {"ZeltoUser", 7},
                                                                  {"MachineName", 7},
                                                                  {"ZeltoUser", 9},
                                                                  {"MachineName", 9}}));
    ASSERT_EQ(mixed.parentLocks.size(), 1u);
    ASSERT_EQ(mixed.fileLocks.size(), 2u);
    const FileLockAuditEntry& unknown = mixed.parentLocks[0];
    EXPECT_EQ(unknown.holderNodeId, 9u);
    // "UNKNOWN" stands for a node without any usable record. Node 3 has a machine name, so its
    // missing user name is left empty instead.
    EXPECT_EQ(unknown.holderMachineName, "UNKNOWN");
    EXPECT_EQ(unknown.holderUserName, "UNKNOWN");
    EXPECT_EQ(mixed.fileLocks[0].holderNodeId, 3u);
    EXPECT_EQ(mixed.fileLocks[0].holderMachineName, "desk-3");
    EXPECT_EQ(mixed.fileLocks[0].holderUserName, "");
    EXPECT_EQ(mixed.fileLocks[1].holderUserName, "bob");
    EXPECT_EQ(mixed.fileLocks[1].holderMachineName, "desk-7");
}

TEST_F(FileLockingAuditTest, OnlyResolvedDirectoriesOfTheFileListMoveToTheParentLocks)
{
    const FileId file = entries.File("a").fileId;
    const FileId dir = entries.Dir("d").fileId;
    const FileId inner = entries.File("d/inner").fileId;
    const FileId link = entries.Link("l", "a").fileId;
    const FileId parent = entries.Dir("p").fileId;
    // One lock in the parent list and four in the file list, of which d is the one directory. The
    // link is expected under its own path "l", not that of its target "a".
    List({Lock(parent, 2)}, {Lock(file, 2), Lock(dir, 2), Lock(inner, 2), Lock(link, 2)});

    struct Case
    {
        ListLocksPolicy policy;
        std::vector<std::string> parents;
        std::vector<std::string> files;
    };
    // Without ResolvePaths no kind is known, so d stays among the four file locks. With it, d is
    // appended behind p, and the remaining three keep their listed order.
    const std::vector<Case> cases = {
        {ListLocksPolicy::None, {"-"}, {"-", "-", "-", "-"}},
        {ListLocksPolicy::Extended, {"-"}, {"-", "-", "-", "-"}},
        {ListLocksPolicy::ResolvePaths, {"p (2)", "d (2)"}, {"a (1)", "d/inner (1)", "l (3)"}},
        {ListLocksPolicy::Extended | ListLocksPolicy::ResolvePaths,
         {"p (2)", "d (2)"},
         {"a (1)", "d/inner (1)", "l (3)"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.policy));
        // The log grows over the cases, so it is emptied to compare the single call of this one.
        entries.world.lockingLog->calls.clear();
        const FileLockingAuditResult result = Audit(c.policy);
        // The whole policy reaches the listing.
        EXPECT_EQ(entries.world.lockingLog->calls,
                  (std::vector<std::string>{"ListLocks(" +
                                            std::to_string(static_cast<int>(c.policy)) + ")"}));
        EXPECT_EQ(Where(result.parentLocks), c.parents);
        EXPECT_EQ(Where(result.fileLocks), c.files);
    }
}

// The actor's path manager, except that the entries it is given read as data streams: this world
// has no way to make a real one.
class StreamMarkingPathManager : public PathManager
{
public:
    StreamMarkingPathManager(FileSystemManagerBase* manager, std::vector<FileId> streams)
        : PathManager(
              PathManagerParams{
                  -1, manager, {FsEntriesWorld::RootShare(Permissions{Permissions::Full})}},
              false)
        , streams(std::move(streams))
    {}

    // The base class does the real lookup and an exception from it passes through. For a listed id
    // just the type is changed, so path and id stay those of the real entry.
    FsEntry GetEntryById(const FileId id) override
    {
        FsEntry entry = PathManager::GetEntryById(id);
        if (std::find(streams.begin(), streams.end(), id) != streams.end())
        {
            entry.type = FsEntry::Type::DataStream;
        }
        return entry;
    }

private:
    std::vector<FileId> streams;
};

TEST_F(FileLockingAuditTest, ALockedDataStreamStaysAmongTheFileLocks)
{
    const FileId stream = entries.File("s").fileId;
    const FileId dir = entries.Dir("d").fileId;
    List({}, {Lock(stream, 2), Lock(dir, 2)});
    const FileLockingAuditResult result = entries.Do([&](ProbedFileSystemActor& actor) {
        FileLockingAdapter adapter(entries.world.fileLocking, FilespaceVersion::V10);
        // Built over the running actor's file-system manager, so it resolves the real entries. It
        // is declared before the audit, which keeps a pointer to it.
        StreamMarkingPathManager paths(actor.fileSystemManager.get(), {stream});
        FileLockingAudit audit(&adapter, telemetryClient, &paths);
        return audit.AuditFileLocks(ListLocksPolicy::ResolvePaths);
    });
    // The stream, kind 4, stays, while the real directory in the same list moves. That shows the
    // kinds did come from this path manager.
    EXPECT_EQ(Where(result.fileLocks), (std::vector<std::string>{"s (4)"}));
    EXPECT_EQ(Where(result.parentLocks), (std::vector<std::string>{"d (2)"}));
}

TEST_F(FileLockingAuditTest, AnEntryGoneSinceTheListingStaysAFileLockWithoutPath)
{
    const FileId kept = entries.File("kept").fileId;
    const FileId gone = entries.File("gone").fileId;
    // The id was taken while the file existed, so the lock now names an entry that can't be
    // resolved any more.
    entries.world.Call(&FileSystem::Delete, boost::filesystem::path("gone"));
    List({}, {Lock(gone, 4), Lock(kept, 4)});

    const LogCapture capture("FileLockingAudit", LogLevel::Debug);
    const FileLockingAuditResult result = Audit(ListLocksPolicy::ResolvePaths);
    EXPECT_TRUE(result.parentLocks.empty());
    // The unresolvable entry comes first on purpose: "kept" still gets its path, so one failed
    // lookup doesn't end the loop.
    EXPECT_EQ(Ids(result.fileLocks), (std::vector<FileId>{gone, kept}));
    EXPECT_EQ(Where(result.fileLocks), (std::vector<std::string>{"-", "kept (1)"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Error resolving locked entry path *** "));
    // Streaming the id gives the text to look for, so the test doesn't depend on how a FileId is
    // written.
    std::ostringstream id;
    id << gone;
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, ", fileId: " + id.str()));
}

TEST_F(FileLockingAuditTest, AFailingListingOrTelemetryReadLeavesTheAuditUnchanged)
{
    List({}, {Lock(FileId(42, 1), 1)});
    // The exception reaches the caller with its type, and no partial result is returned.
    telemetry->failure = std::make_exception_ptr(TimeoutException("telemetry did not answer"));
    EXPECT_THROW(Audit(ListLocksPolicy::None), TimeoutException);

    // Cleared so that the second audit can fail through the listing alone; the different exception
    // type confirms it.
    telemetry->failure = nullptr;
    entries.world.lockingLog->fail = true;
    EXPECT_THROW(Audit(ListLocksPolicy::None), RetryOperationException);
    // The listing failed first: no further telemetry read.
    EXPECT_EQ(telemetry->Reads().size(), 1u);
}

TEST_F(FileLockingAuditTest, TheActorSortsBothListsByPathComponentsWithUnresolvedEntriesFirst)
{
    const FileId spaced = entries.File("a b").fileId;
    // Needed as the parent of "a/b". It isn't locked, so its id is dropped.
    entries.Dir("a");
    const FileId deeper = entries.File("a/b").fileId;
    const FileId last = entries.File("z").fileId;
    const FileId dirC = entries.Dir("c").fileId;
    const FileId dirB = entries.Dir("b").fileId;
    // An id that no entry was created for. Locked in both lists, it shows where unresolved entries
    // are sorted in each.
    const FileId missing(43, 9);
    // Both lists are out of order, and b is a directory in the file list. It joins c among the
    // parent locks and must still end up before it, so sorting has to follow the move.
    List({Lock(dirC, 1), Lock(missing, 1)},
         {Lock(last, 1), Lock(spaced, 1), Lock(deeper, 1), Lock(missing, 1), Lock(dirB, 1)});
    telemetry->answer = {Record("ZeltoUser", 1, "alice")};

    // Goes through the actor's own AuditFileLocks, unlike Audit, which builds the audit by hand
    // and gets the lists unsorted.
    const FileLockingAuditResult sorted =
        entries.world.Call(&FileLockingAuditBase::AuditFileLocks, ListLocksPolicy::ResolvePaths);
    // "a/b" before "a b": the first components compare "a" < "a b", although as whole texts the
    // blank sorts before the slash.
    EXPECT_EQ(Where(sorted.fileLocks),
              (std::vector<std::string>{"-", "a/b (1)", "a b (1)", "z (1)"}));
    EXPECT_EQ(Where(sorted.parentLocks), (std::vector<std::string>{"-", "b (2)", "c (2)"}));
    EXPECT_EQ(sorted.fileLocks[0].fileId, missing);
}

TEST_F(FileLockingAuditTest, WithoutATelemetryClientTheActorListsNothing)
{
    // A second world, started by its own Start and thus without the fixture's telemetry client.
    FsEntriesWorld bare;
    ASSERT_TRUE(bare.Start());
    // A lock is there to be found, so the empty result can't come from an empty listing.
    bare.world.lockingLog->listing.fileLocks = {Lock(FileId(44, 1), 1)};
    const FileLockingAuditResult result =
        bare.world.Call(&FileLockingAuditBase::AuditFileLocks, ListLocksPolicy::ResolvePaths);
    EXPECT_TRUE(result.parentLocks.empty());
    EXPECT_TRUE(result.fileLocks.empty());
    // The actor gives up before it asks the locking actor at all.
    EXPECT_TRUE(bare.world.lockingLog->calls.empty());
}

} // namespace
} // namespace FileLockingAuditTestLocal
