/*
 * Exercises backups of an LMDB store: the copy's contents, the batches it is written in, the
 * destinations it refuses, and how it ends when the store closes or waits for idle. Each test
 * fills the fixture's store, backs it up into a sibling folder and opens that copy as a separate
 * store to read it back. The two threaded tests arm a debug point before a batch commit, which
 * stretches a running backup long enough for another thread to step in.
 */
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/ScopedDebugWaitSleep.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LMDBBackupTestLocal {

namespace {

using Policy = PersistentKeyStore::ResourcePolicy;

class LMDBBackupTest : public ::testing::Test
{
protected:
    LMDBBackupTest() { store.Open(folder.Path() / "store", Policy::Keep); }

    // Writes keys 0 to count - 1 in one batch, so a fill is a single commit whatever its size.
    void Fill(std::uint32_t count)
    {
        auto batch = store.CreateWriteBatch();
        for (std::uint32_t n = 0; n < count; ++n)
        {
            batch->Put(Bytes(NumberKey(n)), Bytes("value " + std::to_string(n)));
        }
        store.CommitWrites(batch);
    }

    // Opens the folder as a store of its own, so a backup passes only if it can be used without
    // the source. The same comparator type is needed for the keys to come back in the same order.
    Records ReadAll(const boost::filesystem::path& root)
    {
        LMDBStore copy(std::make_shared<TupleKeyComparator>());
        copy.Open(root, Policy::Keep);
        auto iterator = copy.GetIterator(KeyRange());
        return Collect(*iterator);
    }

    // Declared before the store, so the store is destroyed before its folder.
    ScopedTempFolder folder;
    LMDBStore store{std::make_shared<TupleKeyComparator>()};
};

TEST_F(LMDBBackupTest, EmptyStore)
{
    LogCapture capture("LMDBStore");
    store.Backup(folder.Path() / "backup");
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Begin backup metadata."));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Metadata backup successfully finished."));
    EXPECT_TRUE(boost::filesystem::exists(folder.Path() / "backup" / "data.mdb"));
    EXPECT_TRUE(ReadAll(folder.Path() / "backup").empty());
}

TEST_F(LMDBBackupTest, CopiesEveryRecordInBatches)
{
    Fill(2500);
    const auto commitsBefore = store.GetKeyStoreStats().commits;
    store.Backup(folder.Path() / "backup");
    // A backup commits at most 1000 records at a time, and those commits count in the source
    // store's statistics: 2500 records give 1000 + 1000 + 500, hence 3.
    EXPECT_EQ(store.GetKeyStoreStats().commits - commitsBefore, 3u);
    auto original = store.GetIterator(KeyRange());
    EXPECT_EQ(ReadAll(folder.Path() / "backup"), Collect(*original));
}

TEST_F(LMDBBackupTest, RefusesADestinationHoldingADatabase)
{
    Fill(10);
    store.Backup(folder.Path() / "backup");
    store.Delete(Bytes(NumberKey(3)));
    // A merge into the older copy would bring key 3 back on a restore.
    EXPECT_THROW(store.Backup(folder.Path() / "backup"), InvalidArgumentException);
    EXPECT_EQ(ReadAll(folder.Path() / "backup").size(), 10u);
    // The refusal leaves no backup running.
    store.Backup(folder.Path() / "second");
    EXPECT_EQ(ReadAll(folder.Path() / "second").size(), 9u);
}

TEST_F(LMDBBackupTest, ForbiddenAfterWaitForIdleUntilReopened)
{
    store.WaitForIdle();
    EXPECT_EQ(ThrownMessage<SystemException>([&] { store.Backup(folder.Path() / "backup"); }),
              "Backup is forbidden.");
    store.Close();
    store.Open(folder.Path() / "store", Policy::Keep);
    EXPECT_NO_THROW(store.Backup(folder.Path() / "backup"));
}

TEST_F(LMDBBackupTest, CloseFromAnotherThreadCancelsARunningBackup)
{
    Fill(20000);
    // Armed only after the fill, so that the fill's own commit is not delayed.
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    ScopedDebugWaitSleep shortWait(std::chrono::milliseconds(30));
    control->Arm("DbWriteBatch.BeforeCommitTransaction", "Wait3", 0, 1);

    std::string message;
    LogCapture capture("LMDBStore");
    std::thread backup([&] {
        message = ThrownMessage<SystemException>([&] { store.Backup(folder.Path() / "backup"); });
    });
    // The first log record shows that the backup has begun; the capture exists before the thread
    // starts, so it cannot be missed.
    while (capture.GetRecords().empty())
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    store.Close();
    backup.join();
    control->Disarm("DbWriteBatch.BeforeCommitTransaction");

    EXPECT_EQ(message, "Backup canceled.");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Backup canceled."));
    // Cancelling takes effect between batches, so the copy holds whole thousands of records and
    // stays readable.
    const auto copied = ReadAll(folder.Path() / "backup").size();
    EXPECT_LT(copied, 20000u);
    EXPECT_EQ(copied % 1000, 0u);
}

// WaitForIdle is what lets a full disk close and reopen the store: it has to wait for every backup
// still reading the store, also when another backup ended meanwhile.
TEST_F(LMDBBackupTest, WaitForIdleWaitsForABackupWhileAnotherOneEnds)
{
    // 1500 records make two batches, so the backup held at its first commit still has work left to
    // cancel.
    Fill(1500);
    store.Backup(folder.Path() / "taken");
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    std::promise<void> arrived;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    // Only the first wait blocks, because exchange yields true once; a second set_value on the
    // promise would throw.
    ScopedDebugWaitSleep hold([&](std::chrono::seconds) {
        if (first.exchange(false))
        {
            arrived.set_value();
            released.wait();
        }
    });
    control->Arm("DbWriteBatch.BeforeCommitTransaction", "Wait3", 0, 1);

    std::string message;
    std::thread held([&] {
        message = ThrownMessage<SystemException>([&] { store.Backup(folder.Path() / "held"); });
    });
    arrived.get_future().wait();
    // This refused backup ends while the held one is still running, and must not make the store
    // look idle.
    EXPECT_THROW(store.Backup(folder.Path() / "taken"), InvalidArgumentException);
    std::atomic<bool> idle{false};
    std::thread waiter([&] {
        store.WaitForIdle();
        idle = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(idle) << "WaitForIdle returned while a backup was still reading the store";
    // Has to come before both joins, since the waiter depends on the held backup and that one on
    // this promise.
    release.set_value();
    waiter.join();
    held.join();
    control->Disarm("DbWriteBatch.BeforeCommitTransaction");
    EXPECT_EQ(message, "Backup canceled.");
}

} // namespace

} // namespace LMDBBackupTestLocal
