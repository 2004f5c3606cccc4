/*
 * Feeds remote metadata changes to the file-system actor and checks what becomes of them. A batch
 * enters through OnRemoteUpdates, which notes the directories it deletes and hands it to a
 * throttler; its records then arrive as notifications that replace usage counters, clear the path
 * cache or reach the host. Some tests send a batch with Deliver and see it finished, while others
 * call OnRemoteUpdates inside the actor to look at the state before the batch is processed. Real
 * records made by the actor supply the keys and values.
 */
#include "Actors/ActorStoppedException.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FileSystemManagerBase.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Support/FileSystem/FsActorWorld.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace FsRemoteUpdatesTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;
using Calls = std::vector<std::string>;

// The actor with the members these tests read opened, and a switch that makes the processing of
// path-changed notifications fail.
class UpdatesActor : public ProbedFileSystemActor
{
public:
    using ProbedFileSystemActor::ProbedFileSystemActor;

    using FileSystemActor::basicTypesKvHelper;
    using FileSystemActor::cryptoContext;
    using FileSystemActor::inFlightDirectories;
    using FileSystemActor::nodeKvHelper;

    // The type is read before the notification is moved on. With the switch set, path-changed
    // notifications throw and all others take the normal way, so a test can break one step in the
    // middle of a batch.
    void OnMetadataNotification(std::unique_ptr<FsNotification> notification) override
    {
        if (failPathChanged && notification->type == FsNotificationType::PathChanged)
        {
            throw std::runtime_error("notification refused");
        }
        ProbedFileSystemActor::OnMetadataNotification(std::move(notification));
    }

    bool failPathChanged = false;
};

// Builds the change that a written record causes: key and new value, with no previous value filled
// in.
std::shared_ptr<MetaStoreRemoteUpdate> PutOf(const ConstTuple& key, const ConstTuple& value)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 1;
    update->key.Assign(key);
    // The value starts out absent and has to be created before it can be assigned through the
    // pointer syntax.
    update->value.emplace();
    update->value->Assign(value);
    return update;
}

// The counterpart of PutOf. A deletion has no new value, so the record's old content travels as
// the previous value.
std::shared_ptr<MetaStoreRemoteUpdate> DeleteOf(const ConstTuple& key, const ConstTuple& previous)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 2;
    update->key.Assign(key);
    update->previousValue.emplace();
    update->previousValue->Assign(previous);
    update->previousState = 0;
    return update;
}

class FsRemoteUpdatesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host must be set before Start, and the root point after it, or the tests would miss
        // host calls they wait for.
        world.host = host;
        // The root's reserved id depends on the world's key stack: made only now.
        world.options.shares = FsActorTest::FullRootShares();
        ASSERT_TRUE(world.Start<UpdatesActor>());
        // Notifications reach the host from the first root point on.
        world.Call(&FileSystemControl::OnRootPointSet, std::string());
    }

    template <typename Work>
    auto Inside(Work work)
    {
        return world.Inside<Work, UpdatesActor>(std::move(work));
    }

    UpdatesActor& Actor() { return world.ActorOfHost<UpdatesActor>(); }

    // Makes a real entry from inside the actor and returns its ids. A parent has to be created
    // before its children: "d" before "d/f".
    FsManager::EntryKey Create(FsEntry::Type type, const std::string& path)
    {
        return Inside([&](UpdatesActor& actor) { return actor.CreateEntryRecord(type, path, ""); });
    }

    // The forward record of the name under the parent: key and value.
    std::pair<Tuple, Tuple> FwdRecord(const LinkId& parent, const std::string& name)
    {
        return Inside([&](UpdatesActor& actor) {
            // The key holds an HMAC of the name made with a key that belongs to the parent, not
            // the name itself. The test therefore needs the actor's own crypto context to find the
            // record.
            const MutableBuffer hmac = actor.cryptoContext->ComputeNameHmac(
                name, actor.cryptoContext->GetFwdCryptoKey(parent));
            const Tuple key = NodeKvHelper::FwdBase::MakeKey(parent, hmac.GetMemRange());
            const std::unique_ptr<TupleIterator> found = actor.GetIterator(
                KeyRangeQuery::FromRange(KvHelperSupport::MakeSingleKeyRange(key)));
            // Stays empty when no such record exists, so a caller that relies on the value should
            // check it first.
            Tuple value;
            if (found->IsValid())
            {
                value.Assign(found->GetValue());
            }
            return std::make_pair(key, value);
        });
    }

    // Encodes the number with the actor's own helper, so the actor can decode it like a stored
    // counter.
    std::shared_ptr<MetaStoreRemoteUpdate> StatsPut(const Tuple& key, std::uint64_t value)
    {
        return PutOf(key, Actor().basicTypesKvHelper->MakeUint64Value(value));
    }

    // Goes through world.Call, so the batch has been worked off when this returns, and a refusal
    // reaches the test as an exception.
    void Deliver(MetaStoreTransaction transaction)
    {
        world.Call(&MetaStoreObserver::OnRemoteUpdates, std::move(transaction));
    }

    // A running total; tests look at the difference across the step they check.
    std::uint64_t Clears() { return Actor().pathManager->GetCacheStats().clears; }

    std::shared_ptr<RecordingHostOS> host = std::make_shared<RecordingHostOS>();
    FsActorWorld world;
};

// Table test: each row names one notification, the counter it may replace, whether the path cache
// is cleared and what the host hears. Everything a row does not name must stay as it was.
TEST_F(FsRemoteUpdatesTest, EachNotificationTypeHasItsOwnEffects)
{
    const FileId id = Create(FsEntry::Type::Directory, "d").fileId;
    const FileId root = FileId::Root();
    const std::uint8_t directory = 2;
    using Make = std::function<std::unique_ptr<FsNotification>()>;
    struct Case
    {
        // A factory instead of an object, because handling a notification consumes it and the loop
        // needs a second one to read the type.
        Make make;
        // The usage counter it replaces, with the value, or none.
        std::uint64_t FsSize::*counter;
        std::uint64_t value;
        bool clearsPathCache;
        // What the host hears.
        Calls host;
    };
    const std::string changed = "FileChanged d " + id.ToString();
    const Case cases[] = {
        {[&] { return std::make_unique<MetadataNotification>(id); },
         nullptr,
         0,
         false,
         {"MetadataChanged d"}},
        {[&] { return std::make_unique<PathChangedNotification>(id, directory); },
         nullptr,
         0,
         true,
         {changed}},
        {[&] { return std::make_unique<PathMovedNotification>(id, "", directory, root, root); },
         nullptr,
         0,
         true,
         {changed}},
        // The removal of a name no longer known tells the host nothing.
        {[&] { return std::make_unique<PathDelNotification>(id, root, "", directory); },
         nullptr,
         0,
         true,
         {}},
        {[&] { return std::make_unique<AttrNotification>(id, "user.a"); },
         nullptr,
         0,
         false,
         {"AttributeChanged d " + id.ToString() + " user.a"}},
        // Each usage notification replaces its counter, with 0 too, and goes nowhere else.
        {[] { return std::make_unique<DataSizeChangedNotification>(0); },
         &FsSize::data,
         0,
         false,
         {}},
        {[] { return std::make_unique<EntriesNumberChangedNotification>(6); },
         &FsSize::entries,
         6,
         false,
         {}},
        {[&] { return std::make_unique<FileIdDeletedNotification>(id); }, nullptr, 0, false, {}},
        {[] { return std::make_unique<UsedStorageChangedNotification>(8); },
         &FsSize::storage,
         8,
         false,
         {}},
        {[] { return std::make_unique<ExternalFilesSizeChangedNotification>(9); },
         &FsSize::externalFilesSize,
         9,
         false,
         {}},
        {[] { return std::make_unique<ExternalFilesCountChangedNotification>(10); },
         &FsSize::externalFilesCount,
         10,
         false,
         {}},
    };
    // A data size to replace with 0.
    Inside([](UpdatesActor& actor) { actor.fileSystemHelper->SetDataSize(77); });
    for (const Case& test : cases)
    {
        // The numeric type also serves as the index into the processed statistics.
        const auto type = static_cast<std::size_t>(test.make()->type);
        SCOPED_TRACE(type);
        host->calls.clear();
        // Starts from the current sizes and alters one field at most, so comparing the whole
        // structure also shows that the other counters were left alone.
        FsSize expected = world.Call(&FileSystem::GetSize);
        if (test.counter != nullptr)
        {
            // A counter that already had the new value would pass without being written. The data
            // size is set to 77 beforehand so that its replacement with 0 is visible.
            ASSERT_NE(expected.*test.counter, test.value);
            expected.*test.counter = test.value;
        }
        const std::uint64_t clears = Clears();
        const std::uint64_t processed = Actor().notifications->GetStatistics().processed[type];

        Inside([&](UpdatesActor& actor) { actor.OnMetadataNotification(test.make()); });

        EXPECT_EQ(world.Call(&FileSystem::GetSize), expected);
        EXPECT_EQ(Clears(), clears + (test.clearsPathCache ? 1 : 0));
        // Types up to 4 raise their processed count by one, even when the host is told nothing;
        // for higher types the count must not move.
        const bool dispatched = type <= 4;
        EXPECT_EQ(Actor().notifications->GetStatistics().processed[type],
                  processed + (dispatched ? 1 : 0));
        EXPECT_EQ(host->calls, test.host);
    }
}

// Switching notifications off silences the host and its statistics, but the path cache still has
// to be cleared, or later lookups could use paths that no longer hold.
TEST_F(FsRemoteUpdatesTest, WithNotificationsOffOnlyTheHostHearsNothing)
{
    const FileId id = Create(FsEntry::Type::Directory, "d").fileId;
    Actor().notifications->SetEnabled(false);
    host->calls.clear();
    const std::uint64_t clears = Clears();
    // A copy by value, so it keeps the old figures while the actor goes on.
    const OsNotificationStatistics before = Actor().notifications->GetStatistics();
    Inside([&](UpdatesActor& actor) {
        actor.OnMetadataNotification(std::make_unique<PathChangedNotification>(id, 2));
    });
    EXPECT_EQ(Clears(), clears + 1);
    const OsNotificationStatistics after = Actor().notifications->GetStatistics();
    EXPECT_EQ(after.processed, before.processed);
    EXPECT_EQ(after.queued, before.queued);
    EXPECT_TRUE(host->calls.empty());
}

TEST_F(FsRemoteUpdatesTest, RecordsWrittenByTheRealManagersArriveAsNotificationsOfTheirKind)
{
    const FsManager::EntryKey dir = Create(FsEntry::Type::Directory, "d");
    const FsManager::EntryKey file = Create(FsEntry::Type::File, "d/f");
    const auto [dirKey, dirValue] = FwdRecord(FileId::Root(), "d");
    // The directory's link id is the parent part of the child's key, whereas "d" itself hangs
    // under the root.
    const auto [fileKey, fileValue] = FwdRecord(dir.linkId, "f");
    ASSERT_FALSE(dirValue.IsEmpty());
    ASSERT_FALSE(fileValue.IsEmpty());
    const std::uint64_t clears = Clears();
    host->calls.clear();

    // One batch with four records: two names and two counters. It checks that each record is
    // recognized by its key and becomes the matching kind of notification.
    Deliver({PutOf(dirKey, dirValue), PutOf(fileKey, fileValue),
             StatsPut(StatsKvHelper::MakeDataSizeKey(), 4096),
             StatsPut(StatsKvHelper::MakeEntriesNumberKey(), 2)});

    EXPECT_EQ(host->calls, (Calls{"FileChanged d " + dir.fileId.ToString(),
                                  "FileChanged d/f " + file.fileId.ToString()}));
    // One clear for each of the two names; the counter records add none.
    EXPECT_EQ(Clears(), clears + 2);
    const FsSize size = world.Call(&FileSystem::GetSize);
    EXPECT_EQ(size.data, 4096u);
    EXPECT_EQ(size.entries, 2u);
}

// The position in the batch decides: "d/before" is deleted ahead of its directory and is covered
// by the directory's removal, while "d/after" follows it and is reported by itself.
TEST_F(FsRemoteUpdatesTest, ChildDeletionsBeforeTheirDirectorysOwnAreFoldedIntoIt)
{
    const FsManager::EntryKey dir = Create(FsEntry::Type::Directory, "d");
    Create(FsEntry::Type::File, "d/before");
    const FsManager::EntryKey after = Create(FsEntry::Type::File, "d/after");
    const auto [dirKey, dirValue] = FwdRecord(FileId::Root(), "d");
    const auto [beforeKey, beforeValue] = FwdRecord(dir.linkId, "before");
    const auto [afterKey, afterValue] = FwdRecord(dir.linkId, "after");
    host->calls.clear();

    // A put of a directory enters nothing; a deletion of one does until its batch is processed.
    const std::set<LinkId> entered = Inside([&](UpdatesActor& actor) {
        actor.OnRemoteUpdates({PutOf(dirKey, dirValue)});
        actor.OnRemoteUpdates({DeleteOf(beforeKey, beforeValue), DeleteOf(dirKey, dirValue),
                               DeleteOf(afterKey, afterValue)});
        // Read within the same piece of work, before the queued batches get their turn; afterwards
        // the set is empty again.
        return actor.inFlightDirectories;
    });
    EXPECT_EQ(entered, (std::set<LinkId>{dir.linkId}));
    world.system.RunUntilIdle();

    EXPECT_TRUE(Actor().inFlightDirectories.empty());
    // The host calls of different notifications may interleave: their path lookups suspend.
    Calls told = host->calls;
    // Sorting makes the comparison independent of the order in which the host calls finish.
    std::sort(told.begin(), told.end());
    // The first entry comes from the put, the other two from the deletions; "d/before" must not
    // appear.
    EXPECT_EQ(told, (Calls{"FileChanged d " + dir.fileId.ToString(),
                           "FileRemoved d " + dir.fileId.ToString(),
                           "FileRemoved d/after " + after.fileId.ToString()}));
}

TEST_F(FsRemoteUpdatesTest, ADirectoryMovedRemotelyLeavesNoDeletionBehind)
{
    const FsManager::EntryKey dir = Create(FsEntry::Type::Directory, "d");
    const FsManager::EntryKey child = Create(FsEntry::Type::File, "d/c");
    // Read before the move, while the record under the old name still exists. The new record can
    // be read only after it.
    const auto [oldKey, oldValue] = FwdRecord(FileId::Root(), "d");
    Inside([&](UpdatesActor& actor) {
        FileSystemManagerBase::MoveEntryParams move;
        move.srcParentId = FileId::Root();
        move.srcName = "d";
        move.dstParentId = FileId::Root();
        move.dstName = "e";
        actor.fileSystemManager->MoveEntry(move);
    });
    const auto [newKey, newValue] = FwdRecord(FileId::Root(), "e");
    const auto [childKey, childValue] = FwdRecord(dir.linkId, "c");

    // A remote move arrives as a deletion of the old name and a put of the new one in the same
    // batch. The deletion marks the directory as in flight, and that mark must be gone once the
    // batch is done.
    Deliver({DeleteOf(oldKey, oldValue), PutOf(newKey, newValue)});
    EXPECT_TRUE(Actor().inFlightDirectories.empty());

    // A later deletion below the moved directory still reaches the host.
    host->calls.clear();
    Deliver({DeleteOf(childKey, childValue)});
    // The child's key depends on the directory's link id, which the move keeps, so the deletion is
    // reported under the new path "e/c". A mark left over from the move could have swallowed it.
    EXPECT_EQ(host->calls, (Calls{"FileRemoved e/c " + child.fileId.ToString()}));
}

// The directory is noted before the batch is offered to the throttler. When the stopped throttler
// refuses the batch, nothing processes it, so the note remains.
TEST_F(FsRemoteUpdatesTest, AfterTheThrottlerStoppedUpdatesAreRefusedButTheirDirectoriesStay)
{
    const FsManager::EntryKey dir = Create(FsEntry::Type::Directory, "d");
    const auto [dirKey, dirValue] = FwdRecord(FileId::Root(), "d");
    Inside([](UpdatesActor& actor) { actor.remoteUpdates->Stop(); });
    EXPECT_THROW(Deliver({DeleteOf(dirKey, dirValue)}), ActorStoppedException);
    EXPECT_EQ(Actor().inFlightDirectories, (std::set<LinkId>{dir.linkId}));
}

TEST_F(FsRemoteUpdatesTest, BatchesAreProcessedOneAtATime)
{
    // All three batches are handed over in one piece of work, which gives none of them time to
    // finish: the first is in flight and the other two wait.
    const auto [inFlight, queued] = Inside([&](UpdatesActor& actor) {
        actor.OnRemoteUpdates({StatsPut(StatsKvHelper::MakeDataSizeKey(), 1)});
        actor.OnRemoteUpdates({StatsPut(StatsKvHelper::MakeDataSizeKey(), 2)});
        actor.OnRemoteUpdates({StatsPut(StatsKvHelper::MakeDataSizeKey(), 3)});
        return std::make_pair(actor.remoteUpdates->GetInFlight(),
                              actor.remoteUpdates->GetQueuedCount());
    });
    EXPECT_EQ(inFlight, 1u);
    EXPECT_EQ(queued, 2u);
    world.system.RunUntilIdle();
    // In arrival order: the last value stays.
    EXPECT_EQ(world.Call(&FileSystem::GetSize).data, 3u);
}

TEST_F(FsRemoteUpdatesTest, AFailingNotificationCostsTheRestOfItsBatchNothing)
{
    const FsManager::EntryKey dir = Create(FsEntry::Type::Directory, "d");
    const auto [dirKey, dirValue] = FwdRecord(FileId::Root(), "d");
    Actor().failPathChanged = true;
    LogCapture capture;
    // The failing record stands between two counters. The 5 shows that work before it is kept, the
    // 9 that work after it still happens, and Deliver itself does not throw.
    Deliver({StatsPut(StatsKvHelper::MakeDataSizeKey(), 5), PutOf(dirKey, dirValue),
             StatsPut(StatsKvHelper::MakeEntriesNumberKey(), 9)});
    const FsSize size = world.Call(&FileSystem::GetSize);
    EXPECT_EQ(size.data, 5u);
    EXPECT_EQ(size.entries, 9u);
    // The failure is not lost: its text ends up in a warning.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "notification refused"));
}

// Covers a batch that is still waiting when the actor stops. With the subscriptions gone,
// processing it must have no effect.
TEST_F(FsRemoteUpdatesTest, AfterStopABatchDeliversNothingMore)
{
    Inside([&](UpdatesActor& actor) {
        // As the stop leaves them: no subscription with the metadata store.
        actor.metaStoreSubscriptions.clear();
        auto batch = std::make_unique<MetaStoreTransaction>(
            MetaStoreTransaction{StatsPut(StatsKvHelper::MakeDataSizeKey(), 5)});
        // Called directly, since the test is about this step and not about the throttler in front
        // of it.
        actor.ProcessChanges(std::move(batch));
    });
    // The batch carried 5; the size still at 0 shows that it was dropped.
    EXPECT_EQ(world.Call(&FileSystem::GetSize).data, 0u);
}

} // namespace FsRemoteUpdatesTestLocal
