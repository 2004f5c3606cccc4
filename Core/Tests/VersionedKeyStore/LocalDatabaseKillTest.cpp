// The local database of a version-3 filespace as the metadata services host opens it: the LMDB
// store with the tuple comparator behind the asynchronous flush wrapper, inside the checksum
// layer, hosted by the key-store actor. A child process commits transactions of 1 to 100 keys
// (every seventh also deletes the keys of the transaction three before it), flushes every tenth
// and starts a backup every twentieth while it goes on committing; it is killed inside a commit,
// a flush or a backup. After each kill the parent reopens the database and checks that it holds
// exactly the transactions up to the last one whose commit returned (and perhaps the one under
// way, whole), that the checksum layer finds nothing wrong, that the sync time is rebuilt from
// the index (with its reconstruction line when the last flush was missed), and that the last
// finished backup opens as a consistent store holding a whole prefix of the transactions.
//
// The default suite runs one kill at each moment; ZELTORANE_KEYSTORE_KILL_CYCLES=60 runs the
// long loop.

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Utils/ExecutableVersion.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStore.h"
#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreActor.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/LayoutInvariants.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace LocalDatabaseKillTestLocal {
using namespace std::string_literals;

constexpr std::uint32_t OwnNode = 7;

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

Tuple UserKey(std::uint64_t transaction, std::uint64_t index)
{
    return MakeTuple("t"s, transaction, index);
}

Tuple Value(std::uint64_t transaction, std::uint64_t index)
{
    return MakeTuple("value"s, transaction, index, std::string(20, 'x'));
}

boost::filesystem::path BackupFolder(const boost::filesystem::path& root, std::uint64_t transaction)
{
    return root / ("backup-" + std::to_string(transaction));
}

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
};

// The child: continues the numbering after the transactions the database holds and never stops
// on its own.
[[noreturn]] void RunWriter(int reportFd, const boost::filesystem::path& root)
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
        const ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [&] {
                V3::VersionedKeyStoreParams params;
                params.keyStore = database.store;
                params.nodeId = OwnNode;
                params.gcKind = 1;
                return V3::KeyStoreActor::Create(std::move(params));
            });
        std::uint64_t transaction =
            CallActor(0, actor, &V3::KeyStoreUpdater::GetSyncTime).Get(OwnNode);
        std::optional<std::pair<std::uint64_t, std::future<void>>> backup;
        for (;;)
        {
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
            report(Step::Committing, transaction);
            CallActor(0, actor, &TupleKeyStore::Commit, batch);
            report(Step::Committed, transaction);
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
// each with the version that wrote it.
struct Expected
{
    std::map<std::string, std::uint64_t> live;
    std::map<std::string, std::uint64_t> deleted;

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
                }
            }
            for (std::uint64_t i = 0; i < KeyCount(transaction); ++i)
            {
                live[UserKey(transaction, i).ToString()] = transaction;
            }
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
            const Tuple expected =
                Value(userKey.Get(1).ScalarAsUint64(), userKey.Get(2).ScalarAsUint64());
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

class LocalDatabaseKillTest : public ::testing::Test
{
protected:
    // Kills a writer at each moment in turn, `cycles` times in all.
    void RunCycles(int cycles)
    {
        const Step moments[] = {Step::Committing, Step::Flushing, Step::BackupStarted};
        std::uint64_t committed = 0;
        std::optional<std::uint64_t> lastBackup;
        for (int cycle = 0; cycle < cycles; ++cycle)
        {
            const Step moment = moments[cycle % 3];
            SCOPED_TRACE("cycle " + std::to_string(cycle) + ", killed at step " +
                         std::to_string(static_cast<int>(moment)));
            std::uint64_t flushed = 0;
            {
                KilledChild writer([&](int fd) { RunWriter(fd, folder.Path()); });
                // A few transactions of this cycle first, then the kill right after the child
                // announced the moment.
                const std::uint64_t startedAfter = committed;
                Report report{};
                bool killed = false;
                while (writer.Read(report))
                {
                    if (report.step == Step::Committed)
                    {
                        committed = report.transaction;
                    }
                    if (report.step == Step::Flushed)
                    {
                        flushed = report.transaction;
                    }
                    if (report.step == Step::BackupDone)
                    {
                        lastBackup = report.transaction;
                    }
                    if (report.step == moment && committed >= startedAfter + 25)
                    {
                        writer.Kill();
                        killed = true;
                        break;
                    }
                }
                ASSERT_TRUE(killed) << "the writer ended on its own";
                // Reports sent before the kill.
                while (writer.Read(report))
                {
                    if (report.step == Step::Committed)
                    {
                        committed = report.transaction;
                    }
                    if (report.step == Step::BackupDone)
                    {
                        lastBackup = report.transaction;
                    }
                }
            }

            std::vector<std::string> problems;
            const std::uint64_t last = CheckDatabase(folder.Path() / "db", problems);
            EXPECT_TRUE(last == committed || last == committed + 1)
                << "holds " << last << " transactions, " << committed << " committed";
            for (const std::string& problem : problems)
            {
                ADD_FAILURE() << problem;
            }
            CheckSyncTime(last, flushed);
            if (lastBackup)
            {
                std::vector<std::string> backupProblems;
                const std::uint64_t held =
                    CheckDatabase(BackupFolder(folder.Path(), *lastBackup), backupProblems);
                EXPECT_GE(held, *lastBackup);
                for (const std::string& problem : backupProblems)
                {
                    ADD_FAILURE() << "backup " << *lastBackup << ": " << problem;
                }
            }
            committed = last;
        }
        // Backups finish while the writer goes on committing: at least one was checked.
        EXPECT_TRUE(lastBackup.has_value());
    }

    // The store started over the reopened database rebuilds its own entry from the index.
    void CheckSyncTime(std::uint64_t last, std::uint64_t flushed)
    {
        Database database(folder.Path() / "db", false);
        const VersionVector stored = V3::KeySpaceMeta::ReadVersionVector(
            *database.store, V3::KeySpaceMeta::MakeSyncTimeKey());
        EXPECT_GE(stored.Get(OwnNode), flushed);
        V3::VersionedKeyStoreParams params;
        params.keyStore = database.store;
        params.nodeId = OwnNode;
        V3::VersionedKeyStore store(std::move(params));
        TestActorSystem system;
        const ActorRef owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner", [] {
            return std::make_unique<ScriptedActor>();
        });
        LogCapture capture("VersionedKeyStore");
        auto started = ActorsTest::SendScript(owner, [&] { store.Start(); });
        system.RunUntilIdle();
        started.get();
        EXPECT_EQ(store.GetSyncTime().Get(OwnNode), last);
        const std::string line = "Reconstructed version[7] from " +
                                 std::to_string(stored.Get(OwnNode)) + " to " +
                                 std::to_string(last);
        EXPECT_EQ(capture.Count(LogLevel::Info, line), stored.Get(OwnNode) < last ? 1u : 0u);
        system.StopActor(owner, 10);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedTempFolder folder;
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

} // namespace LocalDatabaseKillTestLocal
