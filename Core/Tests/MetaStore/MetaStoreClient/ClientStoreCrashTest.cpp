#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/SnapshotManager/SnapshotConfig.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"

#include <gtest/gtest.h>

#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientStoreCrashTestLocal {

using ClientStoreTest::ClientStore;

namespace {

constexpr int CrashBatches = 400;
constexpr int CrashKeysPerBatch = 20;
// Reported when a periodic flush begins.
constexpr int FlushReport = -1;

struct CrashReport
{
    int batch = 0;
    std::uint64_t hubTimeCounter = 0;
    NodeId hubTimeNode = 0;
    // The snapshot stage's list: its size and the first id.
    std::uint32_t snapshots = 0;
    std::uint32_t firstSnapshotId = 0;
};

// The snapshot stage's list, on the actor's thread.
SnapshotList StageSnapshots(ClientStore& client)
{
    ClientSnapshot* stage = client.FindStage<ClientSnapshot>();
    if (stage == nullptr)
    {
        throw std::runtime_error("no snapshot stage");
    }
    return client.OnActor([stage](ClientMetaStoreActor&) { return stage->GetSnapshots(); });
}

std::shared_ptr<LMDBStore> OpenCrashLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

std::string CrashKey(int batch, int key)
{
    return "b" + std::to_string(10000 + batch) + "/" + std::to_string(100 + key);
}

class ClientStoreCrashTest : public ::testing::Test
{
protected:
    // The child: the client actor over LMDB linked to a hub over LMDB, flushing every second of
    // virtual time, commits batch after batch and reports each commit (and each flush it enters).
    [[noreturn]] void RunClient(int reportFd)
    {
        TestActorSystem system;
        StandInHub hub(system, OpenCrashLmdb(hubFolder.Path()),
                       ClientMetaStoreActor::RemoteKeyStoreName);
        ClientStore client(system, 1, OpenCrashLmdb(clientFolder.Path()));
        client.settings->Set(ClientMetaStoreActor::FlushIntervalSetting, 1);
        // One snapshot record on the hub, which the client lists at open.
        ActorsTest::RunInActor<StandInHubActor>(system, hub.GetActor(), [&hub](StandInHubActor&) {
            SnapshotConfig(&hub.Store(), FilespaceVersion::V10)
                .CreateSnapshot("before the crash", VersionVector{Version(0, 5)}, 1234, {});
        });
        client.probe->onFlush = [reportFd] {
            const CrashReport report{FlushReport, 0, 0, 0, 0};
            if (::write(reportFd, &report, sizeof(report)) != sizeof(report))
            {
                ::_exit(2);
            }
        };
        client.StartWithProbe();
        const Version hubTime = client.Call(&MetaStoreSynchronizerTime::GetHubTimeLocal);
        const SnapshotList snapshots = StageSnapshots(client);
        if (snapshots.empty())
        {
            ::_exit(4);
        }
        for (int batch = 0; batch < CrashBatches; ++batch)
        {
            auto writes = client.Call(&TupleKeyStore::CreateWriteBatch);
            for (int key = 0; key < CrashKeysPerBatch; ++key)
            {
                writes->Put(MakeTuple(CrashKey(batch, key)),
                            MakeTuple("value", static_cast<std::uint64_t>(batch)));
            }
            client.Call(&TupleKeyStore::Commit, writes);
            const CrashReport report{batch, hubTime.GetCounter(), hubTime.GetNodeId(),
                                     static_cast<std::uint32_t>(snapshots.size()), snapshots[0].id};
            if (::write(reportFd, &report, sizeof(report)) != sizeof(report))
            {
                ::_exit(2);
            }
            system.AdvanceTime(250);
        }
        ::pause();
        ::_exit(3);
    }

    // Kills the child once `stop` accepts a report; returns the last committed batch and the
    // hub time the child saw.
    template <typename Stop>
    CrashReport KillWhen(Stop stop)
    {
        CrashReport last{-1, 0, 0, 0, 0};
        KilledChild child([this](int reportFd) { RunClient(reportFd); });
        CrashReport report;
        while (child.Read(report))
        {
            if (report.batch != FlushReport)
            {
                last = report;
            }
            if (stop(report))
            {
                break;
            }
        }
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        // Reports written before the kill still count: those batches were committed.
        while (child.Read(report))
        {
            if (report.batch != FlushReport)
            {
                last = report;
            }
        }
        return last;
    }

    // Reopens the store and checks every batch up to `report.batch` is there whole.
    void ExpectCommittedBatches(const CrashReport& report)
    {
        ASSERT_GE(report.batch, 0) << "no batch was committed before the kill";
        TestActorSystem system;
        StandInHub hub(system, OpenCrashLmdb(hubFolder.Path()),
                       ClientMetaStoreActor::RemoteKeyStoreName);
        ClientStore client(system, 1, OpenCrashLmdb(clientFolder.Path()));
        LogCapture capture;
        // Not fresh: the open checks the running checksum and fails the start on a mismatch.
        client.StartWithProbe(false, false);
        ASSERT_FALSE(capture.Contains(LogLevel::Error, "Failed to start"));

        const Version hubTime = client.Call(&MetaStoreSynchronizerTime::GetHubTimeLocal);
        EXPECT_EQ(hubTime.GetCounter(), report.hubTimeCounter);
        EXPECT_EQ(hubTime.GetNodeId(), report.hubTimeNode);
        const SnapshotList snapshots = StageSnapshots(client);
        ASSERT_EQ(snapshots.size(), report.snapshots);
        EXPECT_EQ(snapshots[0].id, report.firstSnapshotId);
        EXPECT_EQ(snapshots[0].name, "before the crash");

        // The batches' keys only: the snapshot records sort before them.
        auto iterator = client.Call(&TupleKeyStore::GetIterator,
                                    KeyRangeQuery(TupleRange(MakeTuple("b"), MakeTuple("c"))));
        std::map<int, int> keysPerBatch;
        for (; iterator->IsValid(); iterator->MoveNext())
        {
            const std::string key = iterator->GetKey().ToString();
            ++keysPerBatch[std::stoi(key.substr(key.find('b') + 1, 5)) - 10000];
        }
        for (int batch = 0; batch <= report.batch; ++batch)
        {
            EXPECT_EQ(keysPerBatch[batch], CrashKeysPerBatch) << "batch " << batch;
        }
        // A batch under way at the kill is there whole or not at all.
        const auto next = keysPerBatch.find(report.batch + 1);
        if (next != keysPerBatch.end())
        {
            EXPECT_EQ(next->second, CrashKeysPerBatch);
        }
    }

    ScopedTempFolder hubFolder;
    ScopedTempFolder clientFolder;
};

} // namespace

TEST_F(ClientStoreCrashTest, KilledBetweenCommitsKeepsEveryCommittedBatch)
{
    const CrashReport last = KillWhen([](const CrashReport& report) { return report.batch == 37; });
    ExpectCommittedBatches(last);
}

TEST_F(ClientStoreCrashTest, KilledDuringAPeriodicFlushKeepsEveryCommittedBatch)
{
    int flushes = 0;
    const CrashReport last = KillWhen([&flushes](const CrashReport& report) {
        return report.batch == FlushReport && ++flushes == 3;
    });
    ExpectCommittedBatches(last);
}

} // namespace ClientStoreCrashTestLocal
