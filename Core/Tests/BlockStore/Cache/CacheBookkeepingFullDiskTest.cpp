// The cache's bookkeeping database on a file system that fills up. With the cache open, the
// failing commit of a cache transaction ends the process with the cache's exit status instead of
// letting it run on with its records and counters apart; otherwise the commit's failure reaches
// the caller, and the transactions committed before it and the counters stay as they were.

#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/TransactionScope.h"
#include "BlockStore/Cache/TransactionalCounter.h"
#include "Common/Utils/TerminationPolicy.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace CacheBookkeepingFullDiskTestLocal {

using namespace BlockStore;

enum ChildOutcome
{
    FullDiskReported = 0,
    NoPrivateMount = 10,
    NeverFull = 11,
    SomethingLost = 12,
};

class CachePolicy final : public TerminationPolicy
{
public:
    explicit CachePolicy(bool open)
        : open(open)
    {}
    bool ShouldTerminate() const override { return open; }
    int GetExitCode() const override { return 129; }

private:
    bool open;
};

// Runs in a forked child: the bookkeeping database on a 1 MiB tmpfs in a private mount namespace
// (nothing leaks to the rest of the system), written in cache transactions until it is full.
int FillBookkeeping(const boost::filesystem::path& mountPoint, bool cacheOpen)
{
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    {
        return NoPrivateMount;
    }
    CachePolicy policy(cacheOpen);
    auto store = std::make_shared<TransactionKeyStore>([&](PersistentKeyStore::ResourcePolicy p) {
        auto lmdb = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        lmdb->Open(mountPoint / "meta", p);
        return std::static_pointer_cast<KeyStore>(lmdb);
    });
    store->SetTerminationPolicy(&policy);
    CacheTransaction transaction(store);
    // Kept beside the records: the number of records committed.
    TransactionalCounter<std::uint64_t> records;
    transaction.AddListener(&records);
    const std::string value(1024, 'v');
    int round = 0;
    try
    {
        for (; round < 1000; ++round)
        {
            TransactionScope scope(&transaction);
            for (int n = 0; n < 64; ++n)
            {
                const std::string key = NumberKey(static_cast<std::uint32_t>(round * 64 + n));
                store->Put(Bytes(key), Bytes(value));
                ++records.value;
            }
            scope.Commit();
        }
        return NeverFull;
    }
    catch (const std::exception&)
    {
        // The database's own report of the failed write (LMDB reports a full tmpfs as an
        // input/output error of the commit).
    }
    std::uint64_t found = 0;
    for (auto it = store->GetIterator(MakeRange("", "")); it->IsValid(); it->MoveNext())
    {
        ++found;
    }
    const bool whole = records.value == static_cast<std::uint64_t>(round) * 64 &&
                       found == records.value &&
                       !store->Exists(Bytes(NumberKey(static_cast<std::uint32_t>(round * 64))));
    transaction.RemoveListener(&records);
    return whole ? FullDiskReported : SomethingLost;
}

TEST(CacheBookkeepingFullDiskTest, AFullDatabaseEndsAnOpenCacheAndOtherwiseLosesNothing)
{
    struct Case
    {
        bool cacheOpen;
        int exitStatus;
    };
    for (const Case& c : {Case{true, 129}, Case{false, FullDiskReported}})
    {
        SCOPED_TRACE(c.cacheOpen);
#if defined(__SANITIZE_THREAD__)
        // The open cache's end starts threads in the forked child, which the thread sanitizer
        // refuses after a fork of a process that runs threads.
        if (c.cacheOpen)
        {
            continue;
        }
#endif
        ScopedTempFolder folder;
        boost::filesystem::create_directories(folder.Path());
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0)
        {
            // Nothing may leave the child: the test runner's copy would go on in it.
            int outcome = SomethingLost;
            try
            {
                outcome = FillBookkeeping(folder.Path(), c.cacheOpen);
            }
            catch (...)
            {}
            _exit(outcome);
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        pid_t ended = 0;
        while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (ended == 0)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the child neither ended nor failed on the full file system";
        }
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == NoPrivateMount)
        {
            GTEST_SKIP() << "no private mount namespace here";
        }
        EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
    }
}

} // namespace CacheBookkeepingFullDiskTestLocal
