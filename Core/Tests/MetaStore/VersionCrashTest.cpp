#include "Common/KilledChild.h"
#include "Common/Log/Logger.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "VersionTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace VersionCrashTestLocal {

using namespace VersionTest;

namespace {
std::shared_ptr<LMDBStore> OpenLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

// The child: commits local sets for ever, after a remote time of ours that passes the reserved
// mark, reporting the time of each commit once it is committed. Never returns.
[[noreturn]] void CommitUntilKilled(const boost::filesystem::path& folder, int reportFd)
{
    // Another thread of the parent may have held a logging lock at the fork.
    SetLogLevel("", 0);
    try
    {
        VersionStore chain(OpenLmdb(folder));
        chain.store.Open();
        MetaStoreUpdates remote(MetaStoreUpdates::UpdateOrigin::RemoteTime);
        remote.AddPut(AppKey("remote"), Value("r", Version(OurNode, 12345)));
        chain.CommitSets({&remote});
        for (std::uint64_t n = 0;; ++n)
        {
            chain.PutLocal("k" + std::to_string(n), "v");
            const std::uint64_t counter = chain.version->GetModTime().GetCounter();
            if (::write(reportFd, &counter, sizeof(counter)) != sizeof(counter))
            {
                ::_exit(2);
            }
        }
    }
    catch (...)
    {
        ::_exit(3);
    }
}

TEST(VersionCrashTest, NoModificationTimeRepeatsAfterAKill)
{
    ScopedTempFolder folder;
    {
        // A clean first life, so the child finds its time record.
        VersionStore chain(OpenLmdb(folder.Path()));
        chain.store.Open();
        chain.PutLocal("first", "v");
        chain.store.Close();
    }

    KilledChild child([&](int reportFd) { CommitUntilKilled(folder.Path(), reportFd); });
    // Past the remote time's reservation and through the next one, then kill mid-way.
    std::vector<std::uint64_t> reported;
    std::uint64_t counter = 0;
    while (reported.size() < 15000 && child.Read(counter))
    {
        reported.push_back(counter);
    }
    const int status = child.Kill();
    while (child.Read(counter))
    {
        reported.push_back(counter);
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;
    ASSERT_GE(reported.size(), 15000u);

    VersionStore chain(OpenLmdb(folder.Path()));
    chain.store.Open();
    // Every committed record, reported or not, holds a time of its own.
    std::set<std::uint64_t> used;
    std::uint64_t records = 0;
    StageQuery query(BoxedRange(BoxedKey(KeySpaces::App, MakeTuple(TupleElement::Min())),
                                BoxedKey(KeySpaces::App, MakeTuple(TupleElement::Max()))));
    for (auto iterator = chain.adapter->GetIterator(query); iterator->IsValid();
         iterator->MoveNext())
    {
        ++records;
        used.insert(iterator->GetValue().GetMTime()->GetCounter());
    }
    EXPECT_EQ(used.size(), records);
    used.insert(reported.begin(), reported.end());

    for (const char* key : {"after1", "after2"})
    {
        chain.PutLocal(key, "v");
        const std::uint64_t next = chain.Stored(AppKey(key))->GetMTime()->GetCounter();
        EXPECT_GT(next, *used.rbegin()) << key;
        used.insert(next);
    }
}
} // namespace

} // namespace VersionCrashTestLocal
