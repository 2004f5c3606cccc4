#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/MetaStoreBase.h"
#include "MetaStore/Common/MetaStoreProcContext.h"
#include "MetaStore/MetaStoreClient/ClientStoreTestSupport.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubFetchFilesTestLocal {
namespace {

using ClientStoreTest::ClientStore;

constexpr const char* FetchProcedure = "FetchLockedFiles";

// The file's record of the kind (16 base pointer, 20 global metadata), or a node's local
// metadata record with `node`.
Tuple Record(const FileId& file, std::uint8_t kind, std::optional<std::uint32_t> node = {})
{
    Tuple key = MakeTuple(std::uint8_t{2}, file, kind);
    if (node)
    {
        key.Append(TupleElement::FromUInt32(*node));
    }
    return key;
}

// The stand-in hub in process, its "KeyStoreService" reached through the real proxy as
// "RemoteKeystore" (open sessions), and the whole client chain of two nodes A and B linked to it;
// B runs a procedure that hands its call's files to the fetch and answers (conflicts, result).
class HubFetchFilesTest : public ::testing::Test
{
protected:
    HubFetchFilesTest()
    {
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        const ActorRef service = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        proxy = system.CreateActorOf(
            system.GetDefaultDispatcher(), ClientMetaStoreActor::RemoteKeyStoreName, [service] {
                return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                    service, ActorRef(), ActorRef(), 5);
            });
        system.RunUntilIdle();
        a.name = "ClientA";
        b.name = "ClientB";
        for (ClientStore* client : {&a, &b})
        {
            client->Start();
            client->Call(&SynchronizerControl::ResumeSync);
        }
        b.OnActor([this](ClientMetaStoreActor&) {
            b.store->RegisterProcedure(FetchProcedure, [](MetaStoreProcContext* context,
                                                          const ProcParams& params) {
                std::vector<FileId> files;
                const ConstTuple list(params.args.Get(0).AsMemRange());
                for (std::uint64_t i = 0; i < list.Count(); ++i)
                {
                    files.push_back(list.Get(i).AsFileId());
                }
                const MetaStoreFetchOutcome outcome = context->AwaitFetchFiles(files);
                context->SetResult(MakeTuple(static_cast<std::uint8_t>(outcome.conflicts ? 1 : 0),
                                             outcome.result));
            });
        });
    }

    ~HubFetchFilesTest() override
    {
        a.Stop();
        b.Stop();
        system.StopActor(proxy, 10);
        hub.reset();
    }

    void Put(ClientStore& client, const Tuple& key, const std::string& value)
    {
        auto batch = client.Call(&TupleKeyStore::CreateWriteBatch);
        batch->Put(key, MakeTuple(value));
        client.Call(&TupleKeyStore::Commit, batch);
    }

    // B's values of the keys from `first` to `last`, in key order.
    std::vector<std::string> ReadOnB(const Tuple& first, const Tuple& last)
    {
        std::vector<std::string> values;
        for (auto iterator =
                 b.Call(&TupleKeyStore::GetIterator, KeyRangeQuery(TupleRange(first, last)));
             iterator->IsValid(); iterator->MoveNext())
        {
            values.push_back(iterator->GetValue().Get(0).TextAsString());
        }
        return values;
    }
    // B's value of the key; "" when it has none.
    std::string ReadOnB(const Tuple& key)
    {
        const std::vector<std::string> values = ReadOnB(key, key);
        return values.empty() ? std::string() : values.front();
    }

    // The procedure's answer: the conflicts flag, then the record count of each file.
    std::vector<std::uint64_t> FetchOnB(const std::vector<FileId>& files)
    {
        Tuple list;
        for (const FileId& file : files)
        {
            list.Append(TupleElement::FromFileId(file));
        }
        const MetaStoreProcResult answer = b.Call(
            &MetaStoreBase::InvokeProc, ProcParams(FetchProcedure, MakeTuple(list), Tuple()));
        std::vector<std::uint64_t> read = {answer.result.Get(0).GetWord()};
        const ConstTuple counts(answer.result.Get(1).AsMemRange());
        for (std::uint64_t i = 0; i < counts.Count(); ++i)
        {
            read.push_back(counts.Get(i).GetWord());
        }
        return read;
    }

    std::uint64_t HubFetches()
    {
        return hub->Counters().Get(HubTest::KeyStoreServiceName, "FetchData").calls;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScratchFolder folder;
    TestActorSystem system;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef proxy;
    ClientStore a{system, 1};
    ClientStore b{system, 2};
};

// B has the file's records cached from before A's write; the fetch brings A's records of it (and
// not A's local metadata), and B reads them at once without asking the hub again.
TEST_F(HubFetchFilesTest, TheFetchBringsTheRecordsAnotherNodeWrote)
{
    const FileId file(NodeId(1), 40);
    const FileId empty(NodeId(1), 41);
    Put(a, Record(file, 20), "old size");
    a.Call(&SynchronizerControl::Synchronize);
    ASSERT_EQ(ReadOnB(Record(file, 16), Record(file, 20)), std::vector<std::string>{"old size"});

    Put(a, Record(file, 16), "base");
    Put(a, Record(file, 20), "new size");
    Put(a, Record(file, 20, 1), "A's own");
    a.Call(&SynchronizerControl::Synchronize);
    // Cached: without the fetch B still sees what it read.
    EXPECT_EQ(ReadOnB(Record(file, 16), Record(file, 20)), std::vector<std::string>{"old size"});

    EXPECT_EQ(FetchOnB({file, empty}), (std::vector<std::uint64_t>{0, 2, 0}));
    const std::uint64_t fetches = HubFetches();
    EXPECT_EQ(ReadOnB(Record(file, 20)), "new size");
    EXPECT_EQ(ReadOnB(Record(file, 16)), "base");
    EXPECT_EQ(HubFetches(), fetches);
    // An empty list fetches nothing.
    EXPECT_EQ(FetchOnB({}), std::vector<std::uint64_t>{0});
    EXPECT_EQ(HubFetches(), fetches);
}

// B changed the record too and has not pushed it: applying A's record meets B's change.
TEST_F(HubFetchFilesTest, ApplyingOverTheNodesOwnChangeReportsConflicts)
{
    const FileId file(NodeId(1), 50);
    Put(a, Record(file, 20), "first");
    a.Call(&SynchronizerControl::Synchronize);
    ASSERT_EQ(ReadOnB(Record(file, 20)), "first");
    Put(b, Record(file, 20), "B's");
    Put(a, Record(file, 20), "A's");
    a.Call(&SynchronizerControl::Synchronize);

    EXPECT_EQ(FetchOnB({file}).front(), 1u);
}

} // namespace
} // namespace HubFetchFilesTestLocal
