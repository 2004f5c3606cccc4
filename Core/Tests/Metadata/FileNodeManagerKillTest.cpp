#include "Common/KilledChild.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "Metadata/FileNodeTestSupport.h"
#include "Metadata/MetadataTestSupport.h"

#include <optional>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileNodeManagerKillTestLocal {

using namespace MetadataTest;
using namespace FileNodeTest;

namespace {

constexpr int Rounds = 40;
constexpr std::uint64_t LocalSize = 100;

// Reported by the child once every file exists, and after each committed change.
struct ChangeReport
{
    int round = -1;
    // 0: created, 1: global update committed, 2: deletion committed.
    int step = -1;
};

// In each round one file's global record catches up with its local record (which drops the
// local record) and another file is deleted.
FileId Updated(int round)
{
    return FileId(NodeId(8u), 1000 + round);
}
FileId Deleted(int round)
{
    return FileId(NodeId(8u), 2000 + round);
}

FileMetadataOperation LocalChange()
{
    return FileMetadataOperation(10, 20, LocalSize, LocalSize, TieringData{3});
}

// The file's own local and global records as stored.
struct StoredRecords
{
    std::optional<FileMetadata> global;
    std::optional<FileMetadata> local;
};

class FileNodeManagerKillTest : public ::MetadataTest::MetadataTest
{
protected:
    // The child: a file node manager over the client store over LMDB.
    [[noreturn]] void RunChild(int reportFd, bool crashInGlobalUpdate)
    {
        const auto report = [reportFd](int round, int step) {
            const ChangeReport sent{round, step};
            if (::write(reportFd, &sent, sizeof(sent)) != sizeof(sent))
            {
                ::_exit(2);
            }
        };
        try
        {
            FileNodeHarness harness(OpenLmdb(folder->Path()));
            auto manager = std::make_unique<FileNodeManager>(harness.Params(FilespaceVersion::V11),
                                                             harness.store);
            harness.OnOwner([&](ResumableActor&) {
                for (int round = 0; round < Rounds; ++round)
                {
                    for (const FileId& id : {Updated(round), Deleted(round)})
                    {
                        manager->Create(id);
                        manager->UpdateLocalMetadata(id, LocalChange());
                    }
                }
            });
            report(-1, 0);
            if (crashInGlobalUpdate)
            {
                DebugPointManager::Enable();
                DebugPointManager::Instance().GetControl()->Arm("CrashOnGlobalAndLocalMetaUpdate",
                                                                "Crash", 1, 1);
            }
            for (int round = 0; round < Rounds; ++round)
            {
                harness.OnOwner([&](ResumableActor&) {
                    manager->UpdateGlobalMetadata(Updated(round), LocalChange());
                });
                report(round, 1);
                harness.OnOwner([&](ResumableActor&) { manager->Delete(Deleted(round)); });
                report(round, 2);
            }
        }
        catch (...)
        {
            ::_exit(4);
        }
        if (crashInGlobalUpdate)
        {
            ::_exit(5); // the debug point did not stop the process
        }
        ::pause();
        ::_exit(3);
    }

    // Kills the child after the report of change number `changes` (0: none); returns the last
    // report, counting those written before the kill.
    ChangeReport KillAfter(int changes, bool crashInGlobalUpdate = false)
    {
        KilledChild child(
            [this, crashInGlobalUpdate](int fd) { RunChild(fd, crashInGlobalUpdate); });
        ChangeReport last;
        ChangeReport report;
        int seen = 0;
        while (child.Read(report))
        {
            last = report;
            if (report.round >= 0 && ++seen == changes)
            {
                break;
            }
        }
        const int status = child.Kill();
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;
        while (child.Read(report))
        {
            last = report;
        }
        return last;
    }

    StoredRecords Stored(FileNodeHarness& harness, const FileId& id) const
    {
        StoredRecords stored;
        for (const auto& [key, value] : harness.ReadMetadata(id))
        {
            if (key == helper.MakeGlobalMetadataKey(id).ToString())
            {
                stored.global = helper.ParseMetadataValue(value);
            }
            else if (key == helper.MakeLocalMetadataKey(1, id).ToString())
            {
                stored.local = helper.ParseMetadataValue(value);
            }
        }
        return stored;
    }

    // Reopens the store and checks that every change is there whole or not at all, and that
    // every reported change is there.
    void ExpectWholeChanges(const ChangeReport& last)
    {
        ASSERT_GE(last.step, 0) << "the child did not create its files";
        FileNodeHarness harness(OpenLmdb(folder->Path()), false);
        const FileMetadata local{LocalSize, 10, 20, TieringData{3}};
        for (int round = 0; round < Rounds; ++round)
        {
            SCOPED_TRACE(round);
            const bool updateReported = round <= last.round;
            const bool deleteReported =
                round < last.round || (round == last.round && last.step == 2);

            const StoredRecords updated = Stored(harness, Updated(round));
            ASSERT_TRUE(updated.global);
            if (updated.global->size == LocalSize)
            {
                EXPECT_EQ(*updated.global, local);
                EXPECT_FALSE(updated.local) << "global record written, local record kept";
            }
            else
            {
                EXPECT_FALSE(updateReported) << "a reported global update is lost";
                EXPECT_EQ(updated.global->size, 0u);
                EXPECT_EQ(updated.local, local) << "local record dropped, global record old";
            }

            const StoredRecords deleted = Stored(harness, Deleted(round));
            EXPECT_EQ(deleted.global.has_value(), deleted.local.has_value())
                << "a half-deleted node";
            if (deleteReported)
            {
                EXPECT_FALSE(deleted.global) << "a reported deletion is lost";
            }
        }
    }

    std::unique_ptr<ScopedTempFolder> folder = std::make_unique<ScopedTempFolder>();
    FileMetadataKvHelper helper{NodeKvHelper::Create(FilespaceVersion::V11)};
};

TEST_F(FileNodeManagerKillTest, KilledAmidGlobalUpdatesAndDeletionsEachChangeIsWholeOrAbsent)
{
    for (const int changes : {1, 9, 30})
    {
        SCOPED_TRACE(changes);
        folder = std::make_unique<ScopedTempFolder>();
        ExpectWholeChanges(KillAfter(changes));
    }
}

// The debug point sits where the local record's deletion and the global record part when they
// commit apart: stopping there keeps the file's old state whole.
TEST_F(FileNodeManagerKillTest, AStopAtTheGlobalUpdatesDebugPointKeepsTheOldState)
{
    const ChangeReport last = KillAfter(0, true);
    EXPECT_EQ(last.round, -1) << "no global update may complete";
    ExpectWholeChanges(last);
    FileNodeHarness harness(OpenLmdb(folder->Path()), false);
    const StoredRecords first = Stored(harness, Updated(0));
    ASSERT_TRUE(first.global && first.local);
    EXPECT_EQ(first.global->size, 0u);
    EXPECT_EQ(first.local->size, LocalSize);
}

} // namespace

} // namespace FileNodeManagerKillTestLocal
