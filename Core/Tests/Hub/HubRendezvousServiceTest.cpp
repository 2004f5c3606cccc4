/*
 * Checks how a hub answers rendezvous queries and keeps registrations, with calls made through a
 * proxy actor against an in-process hub. Each fixture test first calls Start, which builds the
 * hub, attaches it to the shared actor system and creates the proxy; Query and StartQuery need
 * that proxy. Nothing runs in the background: a call is sent, the system is run until idle, and
 * then the future is read. The fixture's tests run once per wire mode, while the table test at the
 * end calls the parsing and lookup code directly.
 */
#include "Support/Hub/HubRendezvousService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Common/Utils/HostName.h"
#include "Rendezvous/RendezvousService/RendezvousProxyActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubRendezvousServiceTestLocal {
namespace {

using ServiceTest::FailureOf;
using ServiceTest::IsReady;

// A rendezvous proxy against the hub's "RendezvousService" over the direct road, all on one
// virtual clock; the parameter is the road's wire mode.
class HubRendezvousServiceTest : public ::testing::TestWithParam<bool>
{
protected:
    void Start(TestHubOptions options = {})
    {
        // Overwrites whatever key file the caller set. The options are taken by value, so a test's
        // own copy stays as it was.
        options.tokenKeyFile = keyFile;
        // The hub gets the fixture's system, so it shares one clock with the proxy. It must be
        // attached before the service address below is used.
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, GetParam());
        const ActorRef service =
            system.GetActor(std::string("actor.direct://local/") + HubTest::RendezvousServiceName);
        // The factory captures the actor reference by value, so it does not depend on this stack
        // frame when the system calls it.
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RendezvousProxy", [service] {
            return std::make_unique<ServiceTest::OnVirtualClock<RendezvousProxyActor>>(
                service, std::chrono::milliseconds(30000), std::chrono::milliseconds(600000));
        });
        system.RunUntilIdle();
    }

    // Returns the future unread, so that a test expecting a failure can pass it to FailureOf;
    // Query would rethrow the error instead.
    std::future<RegistrationInfo> StartQuery(const std::string& name)
    {
        auto future = ActorsTest::SendCall(0, proxy, &RendezvousBase::GetRegistration, name);
        system.RunUntilIdle();
        return future;
    }

    RegistrationInfo Query(const std::string& name)
    {
        auto future = StartQuery(name);
        // This check does not stop the function: if the answer were missing, get() below would
        // wait for it. A failed call is rethrown by get().
        EXPECT_TRUE(IsReady(future));
        return future.get();
    }

    ScratchFolder folder;
    // Initialised from folder.Path(), so it has to stay declared after folder.
    const std::filesystem::path keyFile = HubTest::WriteHubTokenKey(folder.Path());
    TestActorSystem system;
    // Declared after system, and therefore destroyed before the actor system it was given.
    std::unique_ptr<TestHub> hub;
    ActorRef proxy;
};

TEST_P(HubRendezvousServiceTest, TheHubIsFoundByItsFilespaceNameAndDomainOnly)
{
    TestHubOptions options;
    options.filespaceName = "fs";
    options.domain = "corp.example";
    Start(options);
    // The hub registers itself with its filespace id as the node UUID, so the expected value is
    // parsed from the same option.
    const boost::uuids::uuid id = boost::uuids::string_generator()(options.filespaceId);
    for (const char* name : {"fs", "corp.example"})
    {
        SCOPED_TRACE(name);
        const RegistrationInfo found = Query(name);
        EXPECT_EQ(found.nodeInfo.nodeUuid, id);
        EXPECT_EQ(found.nodeInfo.nodeIndex, 0u);
        EXPECT_EQ(found.nodeInfo.hostName, GetHostName());
        EXPECT_EQ(found.nodeInfo.version, ExecutableVersion::current.version);
        // Not listening: no endpoint yet.
        EXPECT_TRUE(found.nodeInfo.dataEndpoints.empty());
        EXPECT_TRUE(found.filespaceInfo.ssoParams.empty());
    }
    EXPECT_TRUE(Query("other").IsEmpty());
    // Names are matched with their case: "fs" is found above, "FS" is not.
    EXPECT_TRUE(Query("FS").IsEmpty());

    // The endpoints follow the command, in order; an empty list leaves none.
    HubTest::HubCommands commands(*hub);
    EXPECT_EQ(commands.Execute("rendezvous-endpoints 127.0.0.1:1, 127.0.0.1:2"), "OK");
    EXPECT_EQ(Query("corp.example").nodeInfo.dataEndpoints,
              (std::vector<std::string>{"127.0.0.1:1", "127.0.0.1:2"}));
    EXPECT_EQ(commands.Execute("rendezvous-endpoints"), "OK");
    EXPECT_TRUE(Query("fs").nodeInfo.dataEndpoints.empty());
    // Two queries in the loop, two for unknown names and two after the commands make six. Unknown
    // names count too, and no answer came from a cache in the proxy.
    EXPECT_EQ(hub->Counters().Get("RendezvousService", "QUERY").calls, 6u);
}

TEST_P(HubRendezvousServiceTest, RegistrationsAreKeptInMemoryUntilDeregistered)
{
    Start();
    RegistrationInfo info;
    info.nodeInfo.nodeUuid =
        boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
    info.nodeInfo.nodeIndex = 3;
    info.nodeInfo.hostName = "node-3";
    info.nodeInfo.dataEndpoints = {"10.1.1.1:8910"};
    info.nodeInfo.version = ExecutableVersion::SemVer(5, 1, 2);
    info.filespaceInfo.ssoProvider = "okta";
    info.filespaceInfo.ssoParams = {{"AppId", "x"}};
    // Registers under a name other than the hub's own, so the entry read back can't be the one the
    // hub made for itself.
    ActorsTest::Call(system, proxy, &RendezvousBase::Register, std::string("other"), info);
    const RegistrationInfo found = Query("other");
    EXPECT_EQ(found.nodeInfo.nodeUuid, info.nodeInfo.nodeUuid);
    EXPECT_EQ(found.nodeInfo.nodeIndex, 3u);
    EXPECT_EQ(found.nodeInfo.dataEndpoints, info.nodeInfo.dataEndpoints);
    EXPECT_EQ(found.nodeInfo.version, info.nodeInfo.version);
    EXPECT_EQ(found.filespaceInfo.ssoProvider, "okta");
    EXPECT_EQ(found.filespaceInfo.ssoParams, info.filespaceInfo.ssoParams);
    // Kept across a restart of the services.
    hub->RestartServices();
    EXPECT_EQ(Query("other").nodeInfo.hostName, "node-3");

    // Deregister takes no name here, yet the entry registered through this proxy is gone
    // afterwards.
    ActorsTest::Call(system, proxy, &RendezvousBase::Deregister);
    EXPECT_TRUE(Query("other").IsEmpty());
    // The hub's own registration can go the same way.
    EXPECT_TRUE(hub->Rendezvous().Deregister("hub"));
    EXPECT_TRUE(Query("hub").IsEmpty());
}

TEST_P(HubRendezvousServiceTest, FaultRulesAndBadRequestsFailTheCall)
{
    Start();
    // The rule is spent after one QUERY: the first query fails with the rule's closing text as its
    // message, the second gets its answer.
    hub->Faults().Add("fail RendezvousService.QUERY*1 2 rendezvous down");
    auto failed = StartQuery("hub");
    EXPECT_EQ(FailureOf<IoException>(failed), "rendezvous down");
    EXPECT_FALSE(Query("hub").IsEmpty());

    // A registration whose node UUID is not 16 bytes is refused.
    RegistrationInfo nil;
    auto refused = ActorsTest::SendCall(0, proxy, &RendezvousBase::Register, std::string("x"), nil);
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<InvalidArgumentException>(refused),
              "A registration needs a 16-byte node UUID");
}

// The generator's names become test name suffixes, so they must be unique: false gives "Objects"
// and true gives "Wire".
INSTANTIATE_TEST_SUITE_P(Roads, HubRendezvousServiceTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wire" : "Objects"; });

TEST(HubRendezvousTableTest, EndpointListsAndFilespaceIds)
{
    struct ListCase
    {
        const char* list;
        std::vector<std::string> endpoints;
    };
    // The last row mixes the separators: commas, spaces and a tab all split the list, and runs of
    // them or a trailing comma add no empty entry, so three endpoints come out.
    const std::vector<ListCase> cases = {
        {"", {}},
        {"a:1", {"a:1"}},
        {"a:1,b:2", {"a:1", "b:2"}},
        {" a:1 ,\tb:2  c:3,", {"a:1", "b:2", "c:3"}},
    };
    for (const ListCase& row : cases)
    {
        SCOPED_TRACE(row.list);
        EXPECT_EQ(HubTest::ParseRendezvousEndpoints(row.list), row.endpoints);
    }
    // A filespace id that is no UUID gives the hub no registration of its own.
    const HubTest::HubRendezvousTable table("filespace-1", "fs", "corp.example");
    EXPECT_FALSE(table.Find("fs"));
    EXPECT_FALSE(table.Find("corp.example"));
}

} // namespace
} // namespace HubRendezvousServiceTestLocal
