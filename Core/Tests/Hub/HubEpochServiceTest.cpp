#include "Support/Hub/HubEpochService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/EpochExceptions.h"
#include "Node/EpochProxy.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Session/ServerSessionStandIn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubEpochServiceTestLocal {
namespace {

using ServiceTest::FailureOf;
using EpochFuture = std::future<std::uint64_t>;

// The in-process stand-in hub on the direct road (wire mode) and the client's epoch proxy, with
// a session whose token the test gives (none: the proxy sends none).
class HubEpochServiceTest : public ::testing::Test
{
protected:
    struct Client
    {
        ActorRef proxy;
        std::shared_ptr<std::vector<std::string>> failures =
            std::make_shared<std::vector<std::string>>();
    };

    void StartHub(bool openSession)
    {
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = openSession;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        service = system.GetActor(hub->DirectAddress(HubTest::EpochServiceName));
    }

    Client MakeClient(const std::string& token = "")
    {
        Client client;
        const std::string name = "client-" + std::to_string(++clients);
        ActorRef session;
        if (!token.empty())
        {
            session =
                system.CreateActorOf(system.GetDefaultDispatcher(), name + "-session", [token] {
                    auto standIn = std::make_unique<ServerSessionStandIn>();
                    standIn->SetSessionToken(token);
                    return standIn;
                });
        }
        const auto failures = client.failures;
        client.proxy =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, session, failures] {
                return std::make_unique<ServiceTest::OnVirtualClock<EpochProxy>>(
                    service, session, session,
                    [failures](const std::string& text) { failures->push_back(text); });
            });
        system.RunUntilIdle();
        return client;
    }

    EpochFuture Connect(const Client& client, std::uint32_t node, std::uint64_t startEpoch)
    {
        EpochFuture future = ActorsTest::SendCall(0, client.proxy, &EpochBase::ConnectEpoch,
                                                  NodeId(node), startEpoch);
        system.RunUntilIdle();
        return future;
    }

    EpochFuture Report(const Client& client, std::uint32_t node, std::uint64_t epoch,
                       std::uint64_t connection)
    {
        EpochFuture future = ActorsTest::SendCall(0, client.proxy, &EpochBase::ReportEpoch,
                                                  NodeId(node), epoch, connection);
        system.RunUntilIdle();
        return future;
    }

    // The result code of the refused call's ReportEpochExtendedException; -1 for another outcome.
    static int RefusalCode(EpochFuture& future)
    {
        try
        {
            future.get();
        }
        catch (const ReportEpochExtendedException& error)
        {
            return static_cast<int>(error.GetErrorCode());
        }
        catch (...)
        {}
        return -1;
    }

    ScratchFolder folder;
    TestHubOptions options;
    TestActorSystem system;
    std::unique_ptr<TestHub> hub;
    ActorRef service;
    int clients = 0;
};

// The chain rules, call after call, without sessions (nothing is bound).
TEST_F(HubEpochServiceTest, ConnectionsAndEpochsFollowTheChainRules)
{
    StartHub(true);
    const Client client = MakeClient();
    HubTest::HubCommands commands(*hub);
    enum class Op
    {
        Connect,
        Report,
        Reset,
    };
    struct Row
    {
        const char* name;
        Op op;
        std::uint32_t node;
        std::uint64_t epoch;
        std::uint64_t connection;
        // The answered value, or with `refused` the result code.
        std::uint64_t expected;
        bool refused = false;
    };
    const std::vector<Row> rows = {
        {"a new node starts at its start epoch", Op::Connect, 1, 5, 0, 1},
        {"the report answers the start epoch", Op::Report, 1, 6, 1, 5},
        {"an equal epoch is not out of date", Op::Report, 1, 6, 1, 6},
        {"an epoch below E[n] is out of date", Op::Report, 1, 5, 1, 2, true},
        {"a known node keeps E[n] and gets a new connection", Op::Connect, 1, 100, 0, 2},
        {"the old connection is refused", Op::Report, 1, 7, 1, 1, true},
        {"the new connection goes on from E[n]", Op::Report, 1, 7, 2, 6},
        {"a node never connected is refused", Op::Report, 2, 1, 2, 1, true},
        {"a second node", Op::Connect, 2, 0, 0, 3},
        {"another node's connection is refused", Op::Report, 1, 8, 3, 1, true},
        {"epoch-reset 1", Op::Reset, 1, 0, 0, 0},
        {"after the reset the report answers 0", Op::Report, 1, 8, 2, 0},
        {"the other node's chain is untouched", Op::Report, 2, 4, 3, 0},
        {"epoch-reset", Op::Reset, 0, 0, 0, 0},
        {"every chain is reset", Op::Report, 2, 5, 3, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.op == Op::Reset)
        {
            EXPECT_EQ(commands.Execute(row.node == 0 ? "epoch-reset"
                                                     : "epoch-reset " + std::to_string(row.node)),
                      "OK");
            continue;
        }
        EpochFuture future = row.op == Op::Connect
                                 ? Connect(client, row.node, row.epoch)
                                 : Report(client, row.node, row.epoch, row.connection);
        ASSERT_TRUE(ServiceTest::IsReady(future));
        if (row.refused)
        {
            EXPECT_EQ(RefusalCode(future), static_cast<int>(row.expected));
        }
        else
        {
            EXPECT_EQ(future.get(), row.expected);
        }
    }
    EXPECT_EQ(hub->Epochs().EpochOf(1), std::optional<std::uint64_t>(0));
    EXPECT_EQ(hub->Epochs().EpochOf(2), std::optional<std::uint64_t>(5));
    EXPECT_EQ(hub->Epochs().EpochOf(3), std::nullopt);
    EXPECT_EQ(client.failures->size(), 4u) << "one handler call per refusal";
}

// The first connect of a session binds it to its node: a call of that session naming another node
// is refused with type 6, and another session's connection is refused as out of connection. The
// chains outlive a restart of the services.
TEST_F(HubEpochServiceTest, TheFirstConnectBindsTheSessionToItsNode)
{
    StartHub(false);
    const std::string firstToken = hub->Sessions().Open("alice", options.filespaceId);
    const std::string secondToken = hub->Sessions().Open("bob", options.filespaceId);
    const Client first = MakeClient(firstToken);
    const Client second = MakeClient(secondToken);

    EpochFuture connected = Connect(first, 1, 0);
    const std::uint64_t connection = connected.get();
    EXPECT_EQ(hub->Sessions().Find(firstToken)->node, "1");
    EpochFuture otherConnect = Connect(first, 2, 0);
    EXPECT_EQ(FailureOf<UnauthorizedException>(otherConnect),
              "The session belongs to node 1, not 2");
    EpochFuture otherReport = Report(first, 2, 1, connection);
    EXPECT_EQ(FailureOf<UnauthorizedException>(otherReport),
              "The session belongs to node 1, not 2");

    EpochFuture secondConnected = Connect(second, 2, 0);
    const std::uint64_t secondConnection = secondConnected.get();
    EpochFuture crossed = Report(first, 1, 1, secondConnection);
    EXPECT_EQ(RefusalCode(crossed), 1);
    EXPECT_EQ(*first.failures, std::vector<std::string>{"Epoch failure."});

    EpochFuture reported = Report(first, 1, 1, connection);
    EXPECT_EQ(reported.get(), 0u);
    hub->RestartServices();
    EpochFuture afterRestart = Report(first, 1, 2, connection);
    EXPECT_EQ(afterRestart.get(), 1u);
}

TEST_F(HubEpochServiceTest, TheResetCommandTakesOneNodeOrNone)
{
    StartHub(true);
    HubTest::HubCommands commands(*hub);
    EXPECT_EQ(commands.Execute("epoch-reset 4"), "OK");
    EXPECT_EQ(hub->Epochs().EpochOf(4), std::optional<std::uint64_t>(0));
    EXPECT_EQ(commands.Execute("epoch-reset"), "OK");
    for (const char* bad :
         {"epoch-reset x", "epoch-reset -1", "epoch-reset 1 2", "epoch-reset 4294967296"})
    {
        SCOPED_TRACE(bad);
        EXPECT_EQ(commands.Execute(bad).rfind("ERR epoch-reset: the node must be", 0), 0u);
    }
}

} // namespace
} // namespace HubEpochServiceTestLocal
