#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "MetaStore/MetaStoreCache/CacheEvictorTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheEvictorCrashTestLocal {

using namespace CacheEvictorTest;

namespace {

constexpr int EvictorCrashRanges = 300;
constexpr int EvictorCrashKeysPerRange = 4;

std::string EvictorCrashRangeName(int range)
{
    return "r" + std::to_string(1000 + range);
}

std::vector<std::string> EvictorCrashKeys()
{
    std::vector<std::string> keys;
    for (int key = 0; key < EvictorCrashKeysPerRange; ++key)
    {
        keys.push_back(std::to_string(key));
    }
    return keys;
}

MetaStoreHashParams EvictorCrashChecksumParams(bool created,
                                               MetaStoreHashParams::CorruptionCallback callback)
{
    MetaStoreHashParams params;
    params.startWithEmptyMetadata = created;
    params.nodeConfigVersion = {1, 25, 0};
    params.corruptionCallback = std::move(callback);
    return params;
}

// The child: sweeps the stale ranges in small batches, reporting the number of each eviction
// commit once it is committed, until it is killed.
[[noreturn]] void EvictorChildUntilKilled(const boost::filesystem::path& folder, int reportFd)
{
    // The parent's logging thread did not come along: nothing may be logged here.
    SetLogLevel("", 0);
    try
    {
        EvictorRig rig(OpenLmdbStore(folder),
                       EvictorCrashChecksumParams(
                           false, [](KeyStoreCorruptionError, const std::string&) { ::_exit(4); }));
        rig.dirty.hasDirtyData = true;
        rig.evictor->SetEvictorBatchKeys(8);
        std::uint32_t commits = 0;
        rig.updater->afterCommit = [&commits, reportFd] {
            ++commits;
            if (::write(reportFd, &commits, sizeof(commits)) != sizeof(commits))
            {
                ::_exit(2);
            }
        };
        rig.evictor->Start();
        std::uint64_t evicted = 0;
        for (int idleSteps = 0; idleSteps < 3;)
        {
            rig.evictor->EvictMetadata();
            const std::uint64_t now = rig.evictor->GetStatistics().evictedRanges;
            idleSteps = now == evicted ? idleSteps + 1 : 0;
            evicted = now;
        }
        // Done before the parent got round to the kill: the parent's next read ends (a failure
        // instead of a wait for ever), then the kill comes.
        ::close(reportFd);
        for (;;)
        {
            ::pause();
        }
    }
    catch (...)
    {
        ::_exit(3);
    }
}

} // namespace

TEST(CacheEvictorCrashTest, AKillDuringEvictionLeavesWholeRangesAndTheMarker)
{
    ScopedTempFolder folder;
    {
        // A clean first life: the ranges, the oldest one holding a local change, all stale.
        auto keyStore = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        const bool created =
            keyStore->Open(folder.Path(), PersistentKeyStore::ResourcePolicy::Keep) ==
            PersistentKeyStore::OpenResult::Created;
        EvictorRig rig(keyStore, EvictorCrashChecksumParams(
                                     created, [](KeyStoreCorruptionError, const std::string& text) {
                                         ADD_FAILURE() << text;
                                     }));
        rig.Cache(EvictorCrashRangeName(0), EvictorCrashKeys(), {"dirty"});
        for (int range = 1; range < EvictorCrashRanges; ++range)
        {
            rig.Cache(EvictorCrashRangeName(range), EvictorCrashKeys());
        }
        rig.evictor->MarkAllStale();
        rig.Close();
    }

    KilledChild child([&](int reportFd) { EvictorChildUntilKilled(folder.Path(), reportFd); });
    std::uint32_t report = 0;
    for (int reports = 0; reports < 40; ++reports)
    {
        ASSERT_TRUE(child.Read(report)) << "the child ended early";
    }
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    std::vector<std::pair<KeyStoreCorruptionError, std::string>> corruptions;
    LogCapture capture("MetaStore");
    EvictorRig rig(OpenLmdbStore(folder.Path()),
                   EvictorCrashChecksumParams(
                       false, [&](KeyStoreCorruptionError error, const std::string& text) {
                           corruptions.emplace_back(error, text);
                       }));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Ungraceful exit detected!"));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Notice, "Valid database checksum after ungraceful exit: "));
    EXPECT_TRUE(corruptions.empty());

    // Each range is either whole with its record and index entry, or gone with both.
    const std::vector<std::string> registered = rig.CachedRanges();
    const std::vector<std::string> keys = rig.AppKeys();
    const std::set<std::string> registeredSet(registered.begin(), registered.end());
    const std::set<std::string> keySet(keys.begin(), keys.end());
    int whole = 0;
    for (int range = 1; range < EvictorCrashRanges; ++range)
    {
        const std::string name = EvictorCrashRangeName(range);
        int present = 0;
        for (const std::string& key : EvictorCrashKeys())
        {
            present += keySet.count(name + "/" + key);
        }
        if (registeredSet.count(name) != 0)
        {
            EXPECT_EQ(present, EvictorCrashKeysPerRange) << name;
            ++whole;
        }
        else
        {
            EXPECT_EQ(present, 0) << name;
        }
    }
    EXPECT_EQ(registeredSet.count(EvictorCrashRangeName(0)), 1u);
    // At least the reported commits evicted their ranges.
    EXPECT_LE(whole, EvictorCrashRanges - 1 - 40);
    std::uint64_t indexEntries = 0;
    for (auto entry = rig.lower->GetIterator(StageQuery(GetFloatingSpaceRange())); entry->IsValid();
         entry->MoveNext())
    {
        ++indexEntries;
    }
    EXPECT_EQ(indexEntries, registered.size());
    EXPECT_EQ(rig.registry->GetCachedRangesCount(), registered.size());

    // The marker survived and is reported again.
    EXPECT_TRUE(rig.evictor->HasStaleMetadata());
    rig.evictor->Start();
    EXPECT_EQ(rig.control.staleReports, 1);
}

} // namespace CacheEvictorCrashTestLocal
