/*
 * Checks how two clients settle rival root pointers of one file when they meet on a shared hub.
 * The fixture starts both client stores and puts a log store over the first; the second is changed
 * directly through write batches. The test writes a block through the log store, commits a
 * different root pointer at the second client, and then synchronizes by hand, since the order of
 * those calls decides who reaches the hub first. In the end both clients must read the same root
 * pointer and the same collection marker for the object that lost.
 */
#include "BlockStore/LogStore/LogStore.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Metadata/KvHelpers/V3/LayoutKvHelper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TwoClientTestSupport.h"

#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LogStoreLayoutConflictsTestLocal {

using ClientStoreTest::ClientStore;
using LogStoreTest::ConfigManagerFake;
using LogStoreTest::ConfigState;
using ObjectLayout::Pointer;

namespace {

const FileId File(NodeId(7u), 0x0102);

// Two clients of a version-3 filespace on one stand-in hub; the first one's blocks go through a
// log store over its metadata store.
class LogStoreLayoutConflictsTest : public ::testing::Test
{
protected:
    LogStoreLayoutConflictsTest()
        : hub(MetadataTest::MakeSharedHub(system))
        , objects(system)
    {
        // The pool is one instance for the whole process, so the block size is set before any
        // store here can take a buffer from it.
        BlockBufferPool::Instance().SetDataSize(LogStoreTest::BlockSize);
        for (ClientStore* client : {&first, &second})
        {
            client->name = client == &first ? "FirstClientStore" : "SecondClientStore";
            client->Start();
            client->Call(&SynchronizerControl::ResumeSync);
        }
        // The same bucket and prefix as in the parameters below; keep the two in step.
        config->section = {LogStoreTest::Section("bucketName", StandInObjectStore::DefaultBucket),
                           LogStoreTest::Section("objectPrefix", "prefix")};
        // The capture copies the shared pointer, so the fake actor and the fixture look at one and
        // the same state.
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ConfigManager", [state = config] {
                return std::make_unique<ConfigManagerFake>(state);
            });
        BlockStore::LogStoreParams params;
        params.bucketName = StandInObjectStore::DefaultBucket;
        params.objectPrefix = "prefix";
        // The node id of the first client, whose metadata store this log store writes to.
        params.nodeId = 1;
        params.filespaceVersion = FilespaceVersion::V3;
        const ActorRef objectStore = objects.GetActor();
        const ActorRef metaStore = first.actor;
        const ActorRef configs = configManager;
        // The factory captures local copies instead of this. It is mutable because it moves the
        // parameters out, so it can hand them over in full only once.
        logStore =
            system.CreateActorOf(system.GetDefaultDispatcher(), BlockStore::LogStore::ActorName,
                                 [objectStore, metaStore, configs, params]() mutable {
                                     return std::make_unique<BlockStore::LogStore>(
                                         objectStore, metaStore, configs, std::move(params));
                                 });
        // Lets the start messages of all actors run out before the test sends its first call.
        system.RunUntilIdle();
    }

    ~LogStoreLayoutConflictsTest() override
    {
        // Users stop before what they use: the log store refers to the config manager and to the
        // first client's store.
        system.StopActor(logStore, 10);
        system.StopActor(configManager, 10);
        second.Stop();
        first.Stop();
        // Drained last, when the stores of this test have stopped, so that its buffers don't stay
        // behind in the shared pool.
        BlockBufferPool::Instance().Drain();
    }

    static void Commit(ClientStore& client, const Tuple& key, const Tuple& value)
    {
        auto batch = client.Call(&TupleKeyStore::CreateWriteBatch);
        batch->Put(key, value);
        client.Call(&TupleKeyStore::Commit, batch);
    }

    // The range from the key to itself covers just that key. An absent key gives an empty tuple,
    // which the test recognizes by a Count() of 0.
    static Tuple Read(ClientStore& client, const Tuple& key)
    {
        auto iterator =
            client.Call(&TupleKeyStore::GetIterator, KeyRangeQuery(TupleRange(key, key)));
        Tuple value;
        if (iterator->IsValid())
        {
            value.Assign(iterator->GetValue());
        }
        return value;
    }

    // Both versions stand ahead of the stores in the member order, so they are in force before
    // those are built and until they are gone.
    const ScopedFilespaceVersion version{FilespaceVersion::V3};
    const ScopedKeyStackVersion stack{KeyStackVersion::V1};
    const ObjectLayout::V3::LayoutKvHelper helper;
    TestActorSystem system;
    std::unique_ptr<StandInHub> hub;
    ClientStore first{system, 1};
    ClientStore second{system, 2};
    StandInObjectStore objects;
    std::shared_ptr<ConfigState> config = std::make_shared<ConfigState>();
    ActorRef configManager;
    ActorRef logStore;
};

TEST_F(LogStoreLayoutConflictsTest, TheirRootPointerWinsAndOurWrittenObjectIsMarkedForCollection)
{
    // Our block becomes an object and our root pointer, not yet on the hub.
    BlockStore::PutRequest put = LogStoreTest::LogStoreRig::MakePut(File, {{0, "our data"}});
    ActorsTest::Call(system, logStore, &BlockStore::BlockStoreBase::Put, &put);
    const Tuple rootKey = helper.MakeRootPointerKey(File);
    // A missing or unreadable root pointer makes value() throw, which ends the test here.
    const Pointer ours = helper.ParseRootPointerValue(Read(first, rootKey)).value();
    const std::vector<std::string> objectKeys =
        objects.Storage().Keys(StandInObjectStore::DefaultBucket);
    // The object's name contains the pointer's physId as text. Finding it proves that the upload
    // took place, so the marker checked later names an object that exists.
    ASSERT_TRUE(std::any_of(objectKeys.begin(), objectKeys.end(), [&](const std::string& key) {
        return key.find(boost::uuids::to_string(ours.physId)) != std::string::npos;
    }));

    // Another node replaced the file's root pointer meanwhile, and reached the hub first.
    Pointer theirs;
    theirs.physId = boost::uuids::uuid{{0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    theirs.type = Pointer::Type::Data;
    theirs.data = {0, 9};
    theirs.ver = Version(NodeId(2u), 5);
    // Goes straight into the second store, which hasn't seen our root pointer yet; no object is
    // stored for it, as only the records matter here.
    Commit(second, rootKey, helper.MakeRootPointerValue(theirs));
    // The second client brings its root pointer to the hub, the first then meets it with its own
    // and has to give way, and the last call lets the second one fetch the marker that resulted.
    second.Call(&SynchronizerControl::Synchronize);
    first.Call(&SynchronizerControl::Synchronize);
    second.Call(&SynchronizerControl::Synchronize);

    const Tuple marker = helper.MakeObjectRecordKey(File, ours);
    for (ClientStore* client : {&first, &second})
    {
        SCOPED_TRACE(client->name);
        EXPECT_EQ(helper.ParseRootPointerValue(Read(*client, rootKey)), theirs);
        // Compared as hex, so that a mismatch prints readable bytes.
        EXPECT_EQ(MetadataTest::Hex(Read(*client, marker)),
                  MetadataTest::Hex(helper.MakeObjectRecordValue(ours)));
        // The winner must have no marker, since that would offer the object in use for collection.
        EXPECT_EQ(Read(*client, helper.MakeObjectRecordKey(File, theirs)).Count(), 0u);
    }
}

} // namespace
} // namespace LogStoreLayoutConflictsTestLocal
