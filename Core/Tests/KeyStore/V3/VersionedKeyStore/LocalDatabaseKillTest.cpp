// The local database of a version-3 filespace as the metadata services host opens it: the LMDB
// store with the tuple comparator behind the asynchronous flush wrapper, inside the checksum
// layer, hosted by the key-store actor. A child process commits transactions of 1 to 100 keys
// (every seventh also deletes the keys of the transaction three before it), flushes every tenth
// and starts a backup every twentieth while it goes on committing; it is killed inside a commit,
// a flush or a backup. After each kill the parent reopens the database and checks that it holds
// exactly the transactions up to the last one whose commit returned (and perhaps the one under
// way, whole), that the checksum layer finds nothing wrong, that the sync time is rebuilt from
// the index (with its reconstruction line when the last flush was missed), and that the last
// finished backup opens as a consistent store holding a whole prefix of the transactions. The
// reopened database is then hosted by the key-store actor as the metadata services host does, and
// the file-id hint asked through it names the id after the node's highest live id.
//
// The parent's kills land near a moment; a second test makes the writer arm one of the stores'
// debug points with the crash action, so that it dies at exactly that place (inside the write
// transaction of a commit, between the commit and its return, in the flush's sync-time write, in
// the backup's first copied batch).
//
// The default suite runs one kill at each moment; ZELTORANE_KEYSTORE_KILL_CYCLES=60 runs the
// long loop.

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/FileId/FileId.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ExecutableVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/FileIdHint.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/LayoutInvariants.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace LocalDatabaseKillTestLocal {
using namespace std::string_literals;

constexpr std::uint32_t OwnNode = 7;
// The ids of another node sort after all of ours, so a hint that looked past our node's range
// would name one of them.
constexpr std::uint32_t OtherNode = 8;

enum class Step : std::uint32_t
{
    Committing = 1,
    Committed,
    Flushing,
    Flushed,
    BackupStarted,
    BackupDone,
};

struct Report
{
    Step step;
    std::uint64_t transaction;
};

std::uint64_t KeyCount(std::uint64_t transaction)
{
    return 1 + transaction % 100;
}

bool DeletesEarlier(std::uint64_t transaction)
{
    return transaction % 7 == 0 && transaction > 3;
}

// Odd transactions write file ids of our node, even ones those of the other node; the counter
// says which transaction and which of its keys.
FileId KeyId(std::uint64_t transaction, std::uint64_t index)
{
    return FileId(NodeId(transaction % 2 == 1 ? OwnNode : OtherNode), transaction * 1000 + index);
}

Tuple UserKey(std::uint64_t transaction, std::uint64_t index)
{
    return MakeTuple(KeyId(transaction, index), "entry"s);
}

Tuple Value(std::uint64_t transaction, std::uint64_t index)
{
    return MakeTuple("value"s, transaction, index, std::string(20, 'x'));
}

boost::filesystem::path BackupFolder(const boost::filesystem::path& root, std::uint64_t transaction)
{
    return root / ("backup-" + std::to_string(transaction));
}

// Where the writer puts the backup it dies in.
boost::filesystem::path UnfinishedBackupFolder(const boost::filesystem::path& root,
                                               std::uint64_t transaction)
{
    return root / ("unfinished-backup-" + std::to_string(transaction));
}

// A death the writer brings on itself: once `after` transactions of its run have returned, it
// arms `point` with the crash action (SIGKILL on the first hit) and enters `moment`, which is
// Committing, Flushing or BackupStarted. No backup runs then, so the hit is the moment's own.
struct Plan
{
    Step moment;
    const char* point;
    std::uint64_t after;
};

// An opened database: the LMDB store and the checksum layer over it. `problems` collects what
// the checksum layer reports when it opens.
struct Database
{
    std::shared_ptr<LMDBStore> lmdb;
    std::shared_ptr<V3::ConsistentKeyStore> store;
    std::vector<std::string> problems;

    Database(const boost::filesystem::path& folder, bool wrapFlush)
        : lmdb(std::make_shared<LMDBStore>(std::make_shared<TupleIKeyComparator>()))
    {
        const bool created = lmdb->Open(folder, PersistentKeyStore::ResourcePolicy::Keep) ==
                             PersistentKeyStore::OpenResult::Created;
        V3::ConsistentKeyStoreParams params;
        params.isNew = created;
        params.keyStore =
            wrapFlush ? std::shared_ptr<KeyStore>(std::make_shared<AsyncFlushKeyStoreWrapper>(lmdb))
                      : std::shared_ptr<KeyStore>(lmdb);
        params.version = ExecutableVersion::SemVer(1, 25, 0);
        params.corruptionCallback = [this](KeyStoreCorruptionError error, const std::string& text) {
            problems.push_back(std::to_string(static_cast<int>(error)) + ": " + text);
        };
        store = std::make_shared<V3::ConsistentKeyStore>(std::move(params));
    }

    // The key-store actor over the database, as the metadata services host creates it.
    ActorRef Host(ActorSystem& system) const
    {
        return system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [this] {
            V3::VersionedKeyStoreParams params;
            params.keyStore = store;
            params.nodeId = OwnNode;
            params.gcKind = 1;
            return V3::KeyStoreActor::Create(std::move(params));
        });
    }
};

// The child: continues the numbering after the `held` transactions the parent found in the
// database, so that a store that stamped a version other than the transaction's number (one it
// gave out before a kill, say) leaves records the parent's check does not expect. Never stops on
// its own.
[[noreturn]] void RunWriter(int reportFd, const boost::filesystem::path& root, std::uint64_t held,
                            const std::optional<Plan>& plan)
{
    SetCurrentKeyStackVersion(KeyStackVersion::V1);
    const auto report = [reportFd](Step step, std::uint64_t transaction) {
        const Report message{step, transaction};
        if (::write(reportFd, &message, sizeof(message)) != static_cast<ssize_t>(sizeof(message)))
        {
            ::_exit(3);
        }
    };
    try
    {
        Database database(root / "db", true);
        ActorSystem system{std::make_unique<ClientDispatcher>(2)};
        const ActorRef actor = database.Host(system);
        std::uint64_t transaction = held;
        std::optional<std::pair<std::uint64_t, std::future<void>>> backup;
        // Waits for the backup under way, so that the armed point is hit by the planned moment
        // alone.
        const auto arm = [&] {
            if (backup)
            {
                backup->second.get();
                report(Step::BackupDone, backup->first);
                backup.reset();
            }
            DebugPointManager::Enable();
            DebugPointManager::Instance().GetControl()->Arm(plan->point, "Crash", 1, 1);
        };
        for (std::uint64_t run = 0;; ++run)
        {
            const bool planned = plan && run == plan->after;
            ++transaction;
            auto batch = CallActor(0, actor, &TupleKeyStore::CreateWriteBatch);
            for (std::uint64_t i = 0; i < KeyCount(transaction); ++i)
            {
                batch->Put(UserKey(transaction, i), Value(transaction, i));
            }
            if (DeletesEarlier(transaction))
            {
                for (std::uint64_t i = 0; i < KeyCount(transaction - 3); ++i)
                {
                    batch->Delete(UserKey(transaction - 3, i));
                }
            }
            if (planned && plan->moment == Step::Committing)
            {
                arm();
            }
            report(Step::Committing, transaction);
            CallActor(0, actor, &TupleKeyStore::Commit, batch);
            if (planned && plan->moment == Step::Committing)
            {
                ::_exit(4);
            }
            report(Step::Committed, transaction);
            // The planned flush or backup follows a commit, so a flush has a sync time to write.
            if (planned)
            {
                arm();
                if (plan->moment == Step::Flushing)
                {
                    report(Step::Flushing, transaction);
                    CallActor(0, actor, &TupleKeyStore::Flush);
                }
                else
                {
                    report(Step::BackupStarted, transaction);
                    ExternalQuery<>::SendCall(0, actor, &MetaStoreBackup::Backup,
                                              UnfinishedBackupFolder(root, transaction))
                        .get();
                }
                ::_exit(4);
            }
            if (transaction % 10 == 0)
            {
                report(Step::Flushing, transaction);
                CallActor(0, actor, &TupleKeyStore::Flush);
                report(Step::Flushed, transaction);
            }
            if (backup &&
                backup->second.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            {
                backup->second.get();
                report(Step::BackupDone, backup->first);
                backup.reset();
            }
            if (!backup && transaction % 20 == 0)
            {
                backup.emplace(transaction,
                               ExternalQuery<>::SendCall(0, actor, &MetaStoreBackup::Backup,
                                                         BackupFolder(root, transaction)));
                report(Step::BackupStarted, transaction);
            }
        }
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Error, "writer failed: ", error.what());
        GetDefaultLogger().EndQueueThread();
    }
    ::_exit(2);
}

// What transactions 1 to `last` leave: the live records and the deletion records by user key,
// each with the version that wrote it, and the counters of our node's live ids.
struct Expected
{
    std::map<std::string, std::uint64_t> live;
    std::map<std::string, std::uint64_t> deleted;
    std::set<std::uint64_t> ownIds;

    explicit Expected(std::uint64_t last)
    {
        for (std::uint64_t transaction = 1; transaction <= last; ++transaction)
        {
            if (DeletesEarlier(transaction))
            {
                for (std::uint64_t i = 0; i < KeyCount(transaction - 3); ++i)
                {
                    const std::string key = UserKey(transaction - 3, i).ToString();
                    live.erase(key);
                    deleted[key] = transaction;
                    Own(transaction - 3, i, false);
                }
            }
            for (std::uint64_t i = 0; i < KeyCount(transaction); ++i)
            {
                live[UserKey(transaction, i).ToString()] = transaction;
                Own(transaction, i, true);
            }
        }
    }

    // The file-id hint of our node: the id after our highest live one.
    std::optional<FileId> Hint() const
    {
        if (ownIds.empty())
        {
            return std::nullopt;
        }
        return FileId(NodeId(OwnNode), *ownIds.rbegin() + 1);
    }

private:
    void Own(std::uint64_t transaction, std::uint64_t index, bool isLive)
    {
        const FileId id = KeyId(transaction, index);
        if (id.GetNodeId() != NodeId(OwnNode))
        {
            return;
        }
        if (isLive)
        {
            ownIds.insert(id.GetCounter());
        }
        else
        {
            ownIds.erase(id.GetCounter());
        }
    }
};

// The records of one kind by user key text, with their versions; records whose value is not the
// one their transaction wrote are reported.
std::map<std::string, std::uint64_t> Records(V3::ConsistentKeyStoreBase& store, V3::RecordKind kind,
                                             std::vector<std::string>& problems)
{
    const Tuple begin = V3::MakeKeySpaceBeginKey(kind);
    const Tuple end = V3::MakeKeySpaceEndKey(kind);
    std::map<std::string, std::uint64_t> records;
    for (auto iterator = store.GetIterator(
             KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
         iterator->IsValid(); iterator->MoveNext())
    {
        const ConstTuple key(iterator->GetKey());
        const ConstTuple userKey = V3::GetRecordUserKey(key);
        const Version version = V3::GetRecordVersion(key);
        records[userKey.ToString()] = version.GetCounter();
        if (kind == V3::RecordKind::Live)
        {
            const std::uint64_t counter = userKey.Get(0).AsFileId().GetCounter();
            const Tuple expected = Value(counter / 1000, counter % 1000);
            if (ConstTuple(iterator->GetValue()).ToString() != expected.ToString())
            {
                problems.push_back("wrong value under " + key.ToString());
            }
        }
    }
    return records;
}

// The highest transaction the index holds.
std::uint64_t LastIndexed(V3::ConsistentKeyStoreBase& store)
{
    const Tuple begin = V3::MakeKeySpaceBeginKey(V3::RecordKind::VersionIndex);
    const Tuple end = V3::MakeKeySpaceEndKey(V3::RecordKind::VersionIndex);
    const auto iterator = store.GetReverseIterator(
        KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
    return iterator->IsValid() ? V3::GetRecordVersion(ConstTuple(iterator->GetKey())).GetCounter()
                               : 0;
}

// The problems of the database in `folder`: checksum reports, layout breaches, and a content
// other than that of a whole prefix of the transactions. Returns the last transaction it holds.
std::uint64_t CheckDatabase(const boost::filesystem::path& folder,
                            std::vector<std::string>& problems)
{
    Database database(folder, false);
    for (const std::string& problem : database.problems)
    {
        problems.push_back("checksum: " + problem);
    }
    for (const std::string& problem : V3Test::CheckLayoutInvariants(*database.store))
    {
        problems.push_back("layout: " + problem);
    }
    const std::uint64_t last = LastIndexed(*database.store);
    const Expected expected(last);
    if (Records(*database.store, V3::RecordKind::Live, problems) != expected.live)
    {
        problems.push_back("the live records are not those of transactions 1 to " +
                           std::to_string(last));
    }
    if (Records(*database.store, V3::RecordKind::Deleted, problems) != expected.deleted)
    {
        problems.push_back("the deletion records are not those of transactions 1 to " +
                           std::to_string(last));
    }
    return last;
}

// What the parent saw of one writer's run.
struct WriterRun
{
    // The last transaction whose commit returned, counting from the runs before.
    std::uint64_t committed = 0;
    // The last transaction a flush of this run covered; 0 without one.
    std::uint64_t flushed = 0;
    Report last{};
    // Whether the parent killed the writer (else it died by itself).
    bool killed = false;
    int status = 0;
};

class LocalDatabaseKillTest : public ::testing::Test
{
protected:
    // Runs a writer until `kill` answers true for a report (without `kill`, until the writer
    // dies by itself), then kills it and reads what it sent before.
    WriterRun RunWriterUntil(const std::optional<Plan>& plan,
                             const std::function<bool(const WriterRun&, const Report&)>& kill)
    {
        WriterRun run;
        run.committed = committed;
        KilledChild writer([&](int fd) { RunWriter(fd, folder.Path(), committed, plan); });
        Report report{};
        while (!run.killed && writer.Read(report))
        {
            Take(report, run);
            if (kill && kill(run, report))
            {
                run.status = writer.Kill();
                run.killed = true;
            }
        }
        while (writer.Read(report))
        {
            Take(report, run);
        }
        if (!run.killed)
        {
            run.status = writer.Kill();
        }
        return run;
    }

    void Take(const Report& report, WriterRun& run)
    {
        run.last = report;
        if (report.step == Step::Committed)
        {
            run.committed = report.transaction;
        }
        if (report.step == Step::Flushed)
        {
            run.flushed = report.transaction;
        }
        if (report.step == Step::BackupDone)
        {
            lastBackup = report.transaction;
        }
    }

    // Kills a writer at each moment in turn, `cycles` times in all.
    void RunCycles(int cycles)
    {
        const Step moments[] = {Step::Committing, Step::Flushing, Step::BackupStarted};
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const Step moment = moments[cycle % 3];
            SCOPED_TRACE("cycle " + std::to_string(cycle) + ", killed at step " +
                         std::to_string(static_cast<int>(moment)));
            // A few transactions of this cycle first, then the kill right after the writer
            // announced the moment.
            const std::uint64_t startedAfter = committed;
            const WriterRun run =
                RunWriterUntil(std::nullopt, [&](const WriterRun& seen, const Report& report) {
                    return report.step == moment && seen.committed >= startedAfter + 25;
                });
            ASSERT_TRUE(run.killed) << "the writer ended on its own";
            CheckAfterKill(run, std::nullopt, std::nullopt);
        }
        // Backups finish while the writer goes on committing: at least one was checked.
        EXPECT_TRUE(lastBackup.has_value());
    }

    // The database after a writer's death holds `held` transactions, or, without it, every one
    // whose commit returned and perhaps the one under way. `stored`, when given, is what the
    // sync-time record must hold of our node.
    void CheckAfterKill(const WriterRun& run, std::optional<std::uint64_t> held,
                        std::optional<std::uint64_t> stored)
    {
        std::vector<std::string> problems;
        const std::uint64_t last = CheckDatabase(folder.Path() / "db", problems);
        if (held)
        {
            EXPECT_EQ(last, *held) << run.committed << " committed";
        }
        else
        {
            EXPECT_TRUE(last == run.committed || last == run.committed + 1)
                << "holds " << last << " transactions, " << run.committed << " committed";
        }
        for (const std::string& problem : problems)
        {
            ADD_FAILURE() << problem;
        }
        CheckHostedStore(last, run.flushed, stored);
        if (lastBackup)
        {
            std::vector<std::string> backupProblems;
            const std::uint64_t backupHeld =
                CheckDatabase(BackupFolder(folder.Path(), *lastBackup), backupProblems);
            EXPECT_GE(backupHeld, *lastBackup);
            for (const std::string& problem : backupProblems)
            {
                ADD_FAILURE() << "backup " << *lastBackup << ": " << problem;
            }
        }
        committed = last;
    }

    // The reopened database hosted as the metadata services host hosts it: the store rebuilds its
    // own entry of the sync time from the index (with the reconstruction line when the record is
    // behind it), and the file-id hint asked through the actor names the id after our node's
    // highest live id. Stopping the actor writes the rebuilt sync time.
    void CheckHostedStore(std::uint64_t last, std::uint64_t flushed,
                          std::optional<std::uint64_t> expectedStored)
    {
        Database database(folder.Path() / "db", true);
        const std::uint64_t stored = StoredSyncTime(*database.store);
        EXPECT_GE(stored, flushed);
        if (expectedStored)
        {
            EXPECT_EQ(stored, *expectedStored);
        }
        TestActorSystem system;
        LogCapture capture("VersionedKeyStore");
        const ActorRef actor = database.Host(system);
        system.RunUntilIdle();
        EXPECT_EQ(ActorsTest::Call(system, actor, &V3::KeyStoreUpdater::GetSyncTime).Get(OwnNode),
                  last);
        const std::string line = "Reconstructed version[7] from " + std::to_string(stored) +
                                 " to " + std::to_string(last);
        EXPECT_EQ(capture.Count(LogLevel::Info, line), stored < last ? 1u : 0u);

        const TupleRange ownIds{MakeTuple(FileId(NodeId(OwnNode), 0)),
                                MakeTuple(FileId(NodeId(OwnNode), (std::uint64_t{1} << 48) - 1))};
        const ActorRef user = system.CreateActorOf(system.GetDefaultDispatcher(), "User", [] {
            return std::make_unique<ScriptedActor>();
        });
        std::optional<FileId> hint;
        auto asked = ActorsTest::SendScript(user, [&] { hint = AwaitFileIdHint(actor, ownIds); });
        system.RunUntilIdle();
        asked.get();
        EXPECT_EQ(hint, Expected(last).Hint());
        system.StopActor(user, 10);
        system.StopActor(actor, 10);
    }

    // Our node's entry of the sync-time record; 0 before the database exists.
    std::uint64_t StoredSyncTime(V3::ConsistentKeyStoreBase& store)
    {
        return V3::KeySpaceMeta::ReadVersionVector(store, V3::KeySpaceMeta::MakeSyncTimeKey())
            .Get(OwnNode);
    }

    std::uint64_t StoredSyncTime()
    {
        if (!boost::filesystem::exists(folder.Path() / "db"))
        {
            return 0;
        }
        Database database(folder.Path() / "db", false);
        return StoredSyncTime(*database.store);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedTempFolder folder;
    // The transactions the database held after the last check.
    std::uint64_t committed = 0;
    // The last backup a writer reported finished.
    std::optional<std::uint64_t> lastBackup;
};

TEST_F(LocalDatabaseKillTest, CommittedTransactionsSurviveKillsInCommitsFlushesAndBackups)
{
    RunCycles(3);
}

// The long loop, outside the default suite: ZELTORANE_KEYSTORE_KILL_CYCLES=60.
TEST_F(LocalDatabaseKillTest, CommittedTransactionsSurviveTheLongKillLoop)
{
    const char* cycles = std::getenv("ZELTORANE_KEYSTORE_KILL_CYCLES");
    if (cycles == nullptr)
    {
        GTEST_SKIP() << "set ZELTORANE_KEYSTORE_KILL_CYCLES to run it";
    }
    RunCycles(std::max(1, std::atoi(cycles)));
}

// The writer dies at exactly the armed place, one place after the other over the same database.
TEST_F(LocalDatabaseKillTest, DeathsAtTheStoresOwnPointsLoseNothingReturned)
{
    struct Case
    {
        const char* name;
        Plan plan;
        // Transactions held beyond those whose commit returned.
        std::uint64_t beyond;
    };
    const Case cases[] = {
        {"inside the write transaction of a commit",
         {Step::Committing, "DbWriteBatch.ApplyAll", 25},
         0},
        {"after the write, before the commit returns",
         {Step::Committing, "ConsistentKeyStore.AfterCommit", 25},
         1},
        {"in the sync-time write of a flush",
         {Step::Flushing, "DbWriteBatch.BeforeCommitTransaction", 25},
         0},
        {"in the first batch a backup copies",
         {Step::BackupStarted, "DbWriteBatch.BeforeCommitTransaction", 45},
         0},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::uint64_t storedBefore = StoredSyncTime();
        const WriterRun run = RunWriterUntil(test.plan, nullptr);
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "the writer was not killed at the point: status " << run.status;
        ASSERT_EQ(run.last.step, test.plan.moment);
        // The sync time the flush was to write is missing; the start rebuilds it.
        std::optional<std::uint64_t> stored;
        if (test.plan.moment == Step::Flushing)
        {
            stored = run.flushed != 0 ? run.flushed : storedBefore;
        }
        CheckAfterKill(run, run.committed + test.beyond, stored);
        if (test.plan.moment == Step::BackupStarted)
        {
            // A backup cut short does not pass for a consistent store.
            Database unfinished(UnfinishedBackupFolder(folder.Path(), run.last.transaction), false);
            EXPECT_EQ(
                unfinished.problems,
                std::vector<std::string>{
                    std::to_string(static_cast<int>(KeyStoreCorruptionError::MissingChecksum)) +
                    ": Inconsistent local file index: missing metadata checksum."});
        }
    }
    EXPECT_TRUE(lastBackup.has_value());
}

} // namespace LocalDatabaseKillTestLocal
