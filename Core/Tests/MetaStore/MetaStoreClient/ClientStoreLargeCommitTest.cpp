#include "Common/KilledChild.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "MetaStore/MetaStoreSynchronizer/ClientTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ClientStoreLargeCommitTestLocal {

using ClientStoreTest::ClientStore;

namespace {

// A batch this large had the cache stage ask the hub for every key at once, which crashed the
// process at some 40,000 puts. ZELTORANE_LARGE_COMMIT_PUTS sets another count (100000, 1000000:
// each million takes minutes).
std::uint32_t PutCount()
{
    const char* text = std::getenv("ZELTORANE_LARGE_COMMIT_PUTS");
    return text != nullptr ? static_cast<std::uint32_t>(std::stoul(text)) : 40000;
}

struct CommitReport
{
    std::uint32_t committed = 0;
    std::uint32_t read = 0;
    std::uint64_t onHub = 0;
};

std::shared_ptr<LMDBStore> OpenLmdb(const boost::filesystem::path& folder)
{
    auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
    store->Open(folder, PersistentKeyStore::ResourcePolicy::Keep);
    return store;
}

// The child: a client over LMDB linked to a hub whose answers each wait a virtual millisecond
// (so that the hub's calls overlap as a remote hub's do) commits one batch of `count` puts, reads
// the keys back, synchronises with the hub and reports the counts.
[[noreturn]] void CommitOneLargeBatch(int reportFd, const boost::filesystem::path& folder,
                                      std::uint32_t count)
{
    TestActorSystem system;
    StandInHub hub(system, std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()),
                   ClientMetaStoreActor::RemoteKeyStoreName);
    ClientStore client(system, 1, OpenLmdb(folder));
    client.Start();
    hub.Control().delayMs = 1;

    auto batch = client.Call(&TupleKeyStore::CreateWriteBatch);
    for (std::uint32_t n = 0; n < count; ++n)
    {
        batch->Put(MakeTuple("large", n), MakeTuple(std::string(32, 'v')));
    }
    auto committed = ActorsTest::SendCall(0, client.actor, &TupleKeyStore::Commit, batch);
    while (committed.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        system.AdvanceTime(1);
    }
    committed.get();
    hub.Control().delayMs = 0;
    CommitReport report{count, 0, 0};
    auto iterator = client.Call(
        &TupleKeyStore::GetIterator,
        KeyRangeQuery(TupleRange(MakeTuple("large"), MakeTuple("large", TupleElement::Max()))));
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        ++report.read;
    }
    client.Call(&SynchronizerControl::ResumeSync);
    client.Call(&SynchronizerControl::Synchronize);
    report.onHub = SyncTest::HubContents(system, hub).size();
    if (::write(reportFd, &report, sizeof(report)) != sizeof(report))
    {
        ::_exit(2);
    }
    ::_exit(0);
}

} // namespace

TEST(ClientStoreLargeCommitTest, OneCommitOfManyPutsEndsNormallyAndKeepsEveryPut)
{
    const std::uint32_t count = PutCount();
    ScopedTempFolder folder;
    KilledChild child([&folder, count](int reportFd) {
        try
        {
            CommitOneLargeBatch(reportFd, folder.Path(), count);
        }
        catch (const std::exception& error)
        {
            std::fprintf(stderr, "the child failed: %s\n", error.what());
            ::_exit(3);
        }
    });
    CommitReport report;
    const bool reported = child.Read(report);
    CommitReport more;
    while (child.Read(more))
    {}
    const int status = child.Kill();
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(reported);
    EXPECT_EQ(report.committed, count);
    EXPECT_EQ(report.read, count);
    EXPECT_EQ(report.onHub, count);
}

} // namespace ClientStoreLargeCommitTestLocal
