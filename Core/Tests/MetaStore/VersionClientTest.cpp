/*
 * Runs the client's version stage over an in-memory store, mostly with a stage below it that
 * reports a synchroniser time. Records reach the store either directly, as StoreMark does, or as
 * update sets through CommitSets, and the tests compare what is stored with what was sent. They
 * cover the counter chosen at Open, which remote modification times survive, and what becomes of
 * remote and local deletes. The synchroniser time has to be set before the store opens to affect
 * the starting counter.
 */
#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "VersionTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace VersionClientTestLocal {

using namespace VersionTest;

namespace {
// Stands in for the synchroniser below the version stage: offers its time and nothing else.
class SynchronizerTimeStage : public MetaStoreStage, public MetaStoreSynchronizerTime
{
public:
    SynchronizerTimeStage()
        : MetaStoreStage(Logger("MetaStore"), "SyncTime", 0)
    {}
    Version GetSynchronizerTime() const override { return synchronized; }
    Version GetHubTimeLocal() const override { return Version(); }

    // Stays a default Version until a test assigns it.
    Version synchronized;
};

class VersionClientTest : public ::testing::Test
{
protected:
    VersionClientTest()
        : sync(std::make_shared<SynchronizerTimeStage>())
        , chain(keyStore, std::make_shared<ClientMetaStoreVersion>(Logger("MetaStore"), OurNode),
                {sync})
    {}

    // Writes the time record straight into the key store, beneath the stages, as an earlier run
    // would have left it. Open reads it, so a call must come before Open.
    void StoreMark(std::uint64_t counter)
    {
        keyStore->Put(MakeModTimeKey(OurNode).GetBoxedKey().GetMemRange(),
                      MakeModTimeValue(Version(OurNode, counter)).GetBoxedValue().GetMemRange());
    }

    // Members are initialised in this order, and chain is built from the two before it, so it has
    // to stay last.
    std::shared_ptr<KeyStore> keyStore = MakeMemKeyStore();
    std::shared_ptr<SynchronizerTimeStage> sync;
    VersionStore chain;
};

// The start is the larger of the loaded counter and the synchroniser's. Loaded 100 against 250
// starts at 250 and reserves up to 10250; loaded 300 against 250 starts at 300 and reserves up to
// 10300.
TEST_F(VersionClientTest, TimeStartsNoEarlierThanTheSynchronizers)
{
    struct Case
    {
        std::uint64_t loaded;
        Version synchronized;
        Version expected;
    };
    const std::vector<Case> cases = {
        {100, Version(OurNode, 250), Version(OurNode, 250)},
        {300, Version(OurNode, 250), Version(OurNode, 300)},
    };
    for (const Case& c : cases)
    {
        // Both cases share one store, so this also overwrites the record that the previous round's
        // Close left behind.
        StoreMark(c.loaded);
        sync->synchronized = c.synchronized;
        chain.store.Open();
        EXPECT_EQ(chain.version->GetModTime(), c.expected) << c.loaded;
        EXPECT_EQ(chain.StoredMark(), c.expected.GetCounter() + 10000) << c.loaded;
        chain.store.Close();
    }
}

TEST_F(VersionClientTest, RemoteTombstonesDeleteLocalRecordsOrVanish)
{
    chain.store.Open();
    MetaStoreUpdates local;
    local.AddPut(AppKey("stored"), Value("v"));
    chain.CommitSets({&local});

    MetaStoreUpdates remoteTime(MetaStoreUpdates::UpdateOrigin::RemoteTime);
    // State 1 marks a tombstone. The client has a record under this key but none under the next
    // one, which separates deleting from vanishing.
    remoteTime.AddPut(AppKey("stored"), Value("v", Version(9, 1), 1));
    remoteTime.AddPut(AppKey("unknown"), Value("v", Version(9, 2), 1));
    remoteTime.AddPut(Key(KeySpaces::Counters, "internal"), Value("v", std::nullopt, 1));
    chain.CommitSets({&remoteTime});
    EXPECT_FALSE(chain.Stored(AppKey("stored")));
    EXPECT_FALSE(chain.Stored(AppKey("unknown")));
    // Three puts went in. The one for the stored key stays as a delete, the one for the unknown
    // key is dropped from the set, and the internal one stays a put.
    EXPECT_EQ(remoteTime.Size(), 2u);
    // Internal records are no tombstones of the client's.
    EXPECT_TRUE(chain.Stored(Key(KeySpaces::Counters, "internal")));

    // Data from the hub keeps its tombstones, their times pruned.
    MetaStoreUpdates remoteData(MetaStoreUpdates::UpdateOrigin::RemoteData);
    remoteData.SetRange(BoxedRange(AppKey("t"), AppKey("t")));
    remoteData.AddPut(AppKey("t"), Value("v", Version(9, 3), 1));
    chain.CommitSets({&remoteData});
    const auto tombstone = chain.Stored(AppKey("t"));
    ASSERT_TRUE(tombstone);
    EXPECT_EQ(tombstone->GetState(), std::optional<std::uint8_t>(1));
    EXPECT_FALSE(tombstone->GetMTime());
}

// With the synchroniser at 50, a time is kept only if it is from our node and its counter is at
// least 50. So 60 and 50 stay and 40 goes, while the other node's 60 goes although it is higher.
// The values themselves are stored in each case.
TEST_F(VersionClientTest, RemoteValuesKeepOnlyOurUnsynchronizedTimes)
{
    sync->synchronized = Version(OurNode, 50);
    chain.store.Open();
    MetaStoreUpdates remote(MetaStoreUpdates::UpdateOrigin::RemoteTime);
    remote.AddPut(AppKey("other"), Value("v", Version(OurNode + 1, 60), 0));
    remote.AddPut(AppKey("ours-after"), Value("v", Version(OurNode, 60), 0));
    remote.AddPut(AppKey("ours-at"), Value("v", Version(OurNode, 50), 0));
    remote.AddPut(AppKey("ours-before"), Value("v", Version(OurNode, 40), 0));
    chain.CommitSets({&remote});
    EXPECT_FALSE(chain.Stored(AppKey("other"))->GetMTime());
    EXPECT_EQ(chain.Stored(AppKey("ours-after"))->GetMTime(), Version(OurNode, 60));
    EXPECT_EQ(chain.Stored(AppKey("ours-at"))->GetMTime(), Version(OurNode, 50));
    EXPECT_FALSE(chain.Stored(AppKey("ours-before"))->GetMTime());
    // The base still follows our remote time.
    EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 60));
}

// The put takes counter 1 and the delete counter 2. The tombstone carries the deleted content
// along with the delete's own time.
TEST_F(VersionClientTest, LocalDeletesStillLeaveTombstones)
{
    chain.store.Open();
    chain.PutLocal("a", "content");
    chain.DeleteLocal("a");
    const auto tombstone = chain.Stored(AppKey("a"));
    ASSERT_TRUE(tombstone);
    EXPECT_EQ(tombstone->GetState(), std::optional<std::uint8_t>(1));
    EXPECT_EQ(tombstone->GetValue().ToString(), "(\"content\")");
    EXPECT_EQ(tombstone->GetMTime(), Version(OurNode, 2));
}

// No stage here offers a synchroniser time, so the bound is zero and even our low counter 5 counts
// as not yet synchronised and is kept.
TEST(VersionClientWithoutSynchronizerTest, SynchronizerTimeCountsAsZero)
{
    VersionStore chain(MakeMemKeyStore(),
                       std::make_shared<ClientMetaStoreVersion>(Logger("MetaStore"), OurNode));
    chain.store.Open();
    EXPECT_EQ(chain.version->GetModTime(), Version(OurNode, 0));
    MetaStoreUpdates remote(MetaStoreUpdates::UpdateOrigin::RemoteTime);
    remote.AddPut(AppKey("ours"), Value("v", Version(OurNode, 5), 0));
    chain.CommitSets({&remote});
    EXPECT_EQ(chain.Stored(AppKey("ours"))->GetMTime(), Version(OurNode, 5));
}
} // namespace

} // namespace VersionClientTestLocal
