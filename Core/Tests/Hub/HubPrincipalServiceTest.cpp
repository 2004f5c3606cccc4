#include "Support/Hub/HubPrincipalService.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Utils/RandomUuid.h"
#include "FileSystem/Auth/V6/PrincipalKeysWorld.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxy.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerRequest.pb.h"
#include "MetaStore/Common/SyncStore.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubClient.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubPrincipalServiceTestLocal {
namespace {

using namespace AuthV6Test;
using Records = std::vector<KeyValue>;
constexpr std::uint64_t StopSeconds = 30;

template <typename T>
T Wait(std::future<T> future)
{
    return HubTest::WaitFor(future);
}

std::vector<std::string> KeysOf(const Records& records)
{
    std::vector<std::string> keys;
    for (const KeyValue& record : records)
    {
        keys.emplace_back(record.key.GetData(), record.key.GetSize());
    }
    return keys;
}

// The hub (pages of two records, the hub's key for SCRAM records) with its own threads, and a
// client system holding the principal manager proxy of a session of "alice".
class HubPrincipalServiceTest : public ::testing::Test
{
protected:
    HubPrincipalServiceTest()
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.principalPageSize = 2;
        options.serverKeyFile = folder.Path() / "hub-key.pem";
        std::ofstream(options.serverKeyFile) << serverKey->ExportKeys().second;
        hub = std::make_unique<TestHub>(options);
        hub->AttachDirect(client, true);
        const ActorRef service =
            client.GetActor(hub->DirectAddress(HubTest::PrincipalManagerServiceName));
        session = client.CreateActorOf(client.GetDefaultDispatcher(), "ServerSession",
                                       [] { return std::make_unique<ServerSessionStandIn>(); });
        ActorsTest::RunInActor<ServerSessionStandIn>(
            session, [token = hub->Sessions().Open("alice", options.filespaceId)](
                         ServerSessionStandIn& s) { s.SetSessionToken(token); });
        proxy = client.CreateActorOf(
            client.GetDefaultDispatcher(), "PrincipalManagerProxy", [service, session = session] {
                return std::make_unique<PrincipalManagerProxy>(service, session, session);
            });
    }

    ~HubPrincipalServiceTest() override
    {
        client.Stop(StopSeconds);
        hub.reset();
    }

    template <typename Method, typename... Args>
    auto Call(Method method, const Args&... args)
    {
        return Wait(ActorsTest::SendCall(0, proxy, method, args...));
    }

    KeyValue Principal(const std::string& name, std::uint8_t type)
    {
        return KeyValue(records.MakePrincipalKey(GenerateRandomUuid()),
                        records.MakePrincipalRecordValue(name, PrincipalCryptoData{}, Tuple(),
                                                         static_cast<Auth::PrincipalType>(type),
                                                         ""));
    }
    KeyValue Membership(const KeyValue& user, const KeyValue& group)
    {
        return KeyValue(records.MakeMembershipKey(records.GetPrincipalRecordId(user.key),
                                                  records.GetPrincipalRecordId(group.key)),
                        Tuple());
    }
    void Create(const KeyValue& principal, const KeyValue& scram = KeyValue())
    {
        Call(&RemotePrincipalManager::CreatePrincipal,
             ConstKeyValue{principal.key, principal.value}, ConstKeyValue{scram.key, scram.value},
             NodeId(7));
    }
    void Add(const KeyValue& membership)
    {
        Call(&RemotePrincipalManager::AddMembership,
             ConstKeyValue{membership.key, membership.value}, NodeId(7));
    }
    Records Principals()
    {
        return Call(&RemotePrincipalManager::ListPrincipals,
                    RemotePrincipalManager::ListPrincipalsParams{})
            .records;
    }
    Records Memberships()
    {
        return Call(&RemotePrincipalManager::ListMemberships,
                    RemotePrincipalManager::ListMembershipsParams{})
            .records;
    }
    std::uint64_t Calls(const std::string& operation)
    {
        return hub->Counters().Get(HubTest::PrincipalManagerServiceName, operation).calls;
    }

    ScratchFolder folder;
    const std::shared_ptr<RSACryptoHelper> serverKey = MakeRsaCryptoHelper(FilespaceVersion::V6);
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorSystem client{std::make_unique<ClientDispatcher>(2)};
    ActorRef session;
    ActorRef proxy;
    const PrincipalKeyValueHelper records;
};

TEST_F(HubPrincipalServiceTest, KeepsTheRecordsInTheHubStoreAndListsThemPageByPage)
{
    const KeyValue alice = Principal("alice", 0);
    const KeyValue bob = Principal("bob", 0);
    const KeyValue staff = Principal("staff", 1);
    const KeyValue admins = Principal("admins", 1);
    const KeyValue orphan = Principal("orphan", 1);
    for (const KeyValue* principal : {&alice, &bob, &staff, &admins, &orphan})
    {
        Create(*principal);
    }
    Add(Membership(alice, staff));
    Add(Membership(alice, admins));
    Add(Membership(bob, staff));

    // Five principals in pages of two: three requests, the records in key order.
    std::vector<std::string> expected = KeysOf({alice, bob, staff, admins, orphan});
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return ConstTuple(a).Compare(ConstTuple(b)) < 0;
    });
    EXPECT_EQ(KeysOf(Principals()), expected);
    EXPECT_EQ(Calls("LIST_PRINCIPALS"), 3u);
    EXPECT_EQ(Memberships().size(), 3u);
    EXPECT_EQ(Calls("LIST_MEMBERSHIPS"), 2u);

    // The hub wrote them into its own store: the five principals, three memberships and one
    // change record of each principal (the memberships' rewrite their users'), which carry hub
    // versions so that every client's sync pulls them.
    const std::string dump = hub->KeyStore().Dump(KeySpaces::App);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '{') - 1, 13) << dump;
    std::size_t liveChanges = 0;
    for (std::size_t at = dump.find("(6, 8, "); at != std::string::npos;
         at = dump.find("(6, 8, ", at + 1))
    {
        liveChanges += dump.find("LIVE", at) < dump.find("\"key\"", at) ? 1 : 0;
    }
    EXPECT_EQ(liveChanges, 5u) << dump;

    // The session's user, and its memberships each beside its group; bob's stay out.
    const RemotePrincipalManager::ListLoginItemsResponse items = Call(
        &RemotePrincipalManager::ListLoginItems, RemotePrincipalManager::ListLoginItemsParams{});
    ASSERT_TRUE(items.user);
    EXPECT_EQ(KeysOf({*items.user}), KeysOf({alice}));
    ASSERT_EQ(items.memberships.size(), 2u);
    for (std::size_t i = 0; i < items.memberships.size(); ++i)
    {
        EXPECT_EQ(records.GetPrincipalRecordId(items.groups.at(i).key),
                  records.GetMembershipGroupId(items.memberships[i].key));
    }

    Call(&RemotePrincipalManager::RemoveMembership, ConstTuple(Membership(bob, staff).key),
         NodeId(7));
    Call(&RemotePrincipalManager::DeletePrincipal, ConstTuple(orphan.key), NodeId(7));
    EXPECT_EQ(Memberships().size(), 2u);
    EXPECT_EQ(Principals().size(), 4u);
}

TEST_F(HubPrincipalServiceTest, RefusesUnknownRecordsWithTypeFourAndChangesNothing)
{
    const KeyValue alice = Principal("alice", 0);
    const KeyValue staff = Principal("staff", 1);
    Create(alice);
    const std::string before = hub->KeyStore().Dump(KeySpaces::App);
    const KeyValue stranger = Principal("stranger", 0);
    const struct
    {
        const char* what;
        std::function<void()> call;
    } refused[] = {
        {"update of an unknown principal",
         [&] {
             Call(&RemotePrincipalManager::UpdatePrincipal,
                  ConstKeyValue{stranger.key, stranger.value}, ConstKeyValue{}, NodeId(0));
         }},
        {"deletion of an unknown principal",
         [&] {
             Call(&RemotePrincipalManager::DeletePrincipal, ConstTuple(stranger.key), NodeId(0));
         }},
        {"removal of an unknown membership",
         [&] {
             Call(&RemotePrincipalManager::RemoveMembership,
                  ConstTuple(Membership(alice, staff).key), NodeId(0));
         }},
        {"a principal created twice", [&] { Create(alice); }},
        {"a membership key as a principal", [&] { Create(Membership(alice, staff)); }},
        {"a SCRAM record of another principal",
         [&] { Create(stranger, KeyValue(records.MakeScramKey(GenerateRandomUuid()), Tuple())); }},
    };
    for (const auto& [what, call] : refused)
    {
        EXPECT_THROW(call(), InvalidArgumentException) << what;
    }
    EXPECT_EQ(hub->KeyStore().Dump(KeySpaces::App), before);
    EXPECT_EQ(Principals().size(), 1u);
}

TEST_F(HubPrincipalServiceTest, ARootMadeByTheClientLogsInByPassword)
{
    // The client's own principal manager makes the root user through the proxy, as a version 6
    // filespace's first start does.
    FakeSession owner;
    ClientPrincipalManagerParams params;
    params.filespaceVersion = FilespaceVersion::V6;
    params.recordHelper = std::make_shared<const PrincipalKeyValueHelper>();
    params.nodeId = NodeId(7);
    params.sessionInfo = &owner;
    params.owner = &owner;
    params.keyStore = hub->KeyStore().Hub().GetActor();
    params.metaStore = params.keyStore;
    params.principalService = proxy;
    params.serverSession = session;
    params.serverCrypto = std::make_shared<ServerCryptoConfig>(serverKey);
    const ActorRef host = client.CreateActorOf(client.GetDefaultDispatcher(), "Host",
                                               [] { return std::make_unique<ScriptedActor>(); });
    const AESCrypto aes;
    const SecureString masterKey = aes.GenerateKey();
    UserParams root = PrincipalKeysWorld::User("root", "Root-pa55");
    root.configKey = aes.GenerateKey();
    root.masterKey = masterKey;
    Wait(ActorsTest::SendScript(host, [&] {
        ScopedFilespaceVersion version(FilespaceVersion::V6);
        ClientPrincipalManagerImpl manager(params);
        manager.CreateRootUser(masterKey, root);
    }));

    HubTest::HubClient login(*hub, true);
    const HubTest::HubPasswordLogin done = login.PasswordLogin("root", "Root-pa55");
    EXPECT_EQ(done.loginType, "SCRAM");
    const std::string token(done.tokens.accessToken.begin(), done.tokens.accessToken.end());
    EXPECT_EQ(HubTest::VerifyHubToken(HubTest::ReadHubTokenKey(options.tokenKeyFile), token,
                                      options.filespaceId)
                  .subject,
              "root");
    EXPECT_THROW(login.PasswordLogin("root", "Root-pa56"), UnauthorizedException);
}

// On a loaded machine the hub's store may not have run at all when the first calls reach it:
// each is queued behind what the store was made with, and its mailbox serves at most two
// messages of a band in a row. The procedures must be in place all the same.
TEST(HubPrincipalProceduresTest, AnswerTheStoresFirstCallsBeforeItsActorHasRun)
{
    TestActorSystem system;
    HubTest::HubKeyStore store(system, {}, std::make_shared<HubTest::HubEpochTable>(),
                               std::make_shared<HubTest::HubCounterTable>(), FilespaceVersion::V6);
    PrincipalManagerRequestMsg list;
    list.set_type(LIST_PRINCIPALS);
    const std::string asked = list.SerializeAsString();
    const auto invoke = [&](const char* procedure, const Tuple& args) {
        return ExternalQuery<>::SendCall(0, store.Hub().GetActor(), &SyncStore::InvokeStageProc,
                                         ProcParams(procedure, args, Tuple()));
    };
    std::future<StageProcResult> page =
        invoke(HubTest::PrincipalCallProcedure,
               MakeAdaptiveTuple(MemRange(asked.data(), asked.size()), std::string("alice"), 2u));
    std::future<StageProcResult> scram =
        invoke(HubTest::ScramLookupProcedure, MakeTuple(std::string("alice")));

    const StageProcResult answered = HubTest::AwaitFromOutside(system, std::move(page));
    EXPECT_EQ(answered.result.Get(0).ScalarAsUint64(), 0u) << answered.result.Get(1).TextAsString();
    EXPECT_EQ(HubTest::AwaitFromOutside(system, std::move(scram)).result.Count(), 0u);
}

// The key stack is the process's, and whoever makes a hub over a kept store sets it only for as
// long as the making takes (a client in the same process has its own). The store must have opened
// its records at that key stack, whenever its actor comes to run.
TEST(HubPrincipalProceduresTest, AnswerFromAKeptStoreAfterTheKeyStackItWasMadeAtHasGone)
{
    const ScratchFolder scratch;
    const ScopedKeyStackVersion clients(KeyStackVersion::V3);
    const KeyStackVersion kept = MakeKeyStackVersion(FilespaceVersion::V6);
    {
        const ScopedKeyStackVersion keyStack(kept);
        ActorSystem system(std::make_unique<ClientDispatcher>(2));
        HubTest::HubKeyStore store(
            system, scratch.Path(), std::make_shared<HubTest::HubEpochTable>(),
            std::make_shared<HubTest::HubCounterTable>(), FilespaceVersion::V6);
        store.Phantom(9).Write("k", "v");
    }
    TestActorSystem system;
    std::optional<HubTest::HubKeyStore> store;
    {
        const ScopedKeyStackVersion keyStack(kept);
        store.emplace(system, scratch.Path(), std::make_shared<HubTest::HubEpochTable>(),
                      std::make_shared<HubTest::HubCounterTable>(), FilespaceVersion::V6);
    }
    std::future<StageProcResult> scram = ExternalQuery<>::SendCall(
        0, store->Hub().GetActor(), &SyncStore::InvokeStageProc,
        ProcParams(HubTest::ScramLookupProcedure, MakeTuple(std::string("root")), Tuple()));
    EXPECT_EQ(HubTest::AwaitFromOutside(system, std::move(scram)).result.Count(), 0u);
}

// Made at another key stack than the one its records were written at, the hub refuses to be made
// at all rather than starting an actor that answers nothing; its records stay as they were.
TEST(HubPrincipalProceduresTest, AKeptStoreReadAtAnotherKeyStackIsRefusedAndKept)
{
    const ScratchFolder scratch;
    const auto make = [&](ActorSystem& system) {
        return std::make_unique<HubTest::HubKeyStore>(
            system, scratch.Path(), std::make_shared<HubTest::HubEpochTable>(),
            std::make_shared<HubTest::HubCounterTable>(), FilespaceVersion::V6);
    };
    const auto records = [&] {
        std::ifstream in(scratch.Path() / "meta" / "data.mdb", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    {
        const ScopedKeyStackVersion keyStack(MakeKeyStackVersion(FilespaceVersion::V6));
        make(system)->Phantom(9).Write("k", "v");
    }
    const std::string written = records();
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    EXPECT_THROW(make(system), std::out_of_range);
    EXPECT_EQ(records(), written);
}

} // namespace
} // namespace HubPrincipalServiceTestLocal
