#include "Actors/TcpTransport/RecycleHostAddressMessage.h"
#include "Actors/Transport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Rendezvous/RendezvousService/Rendezvous.pb.h"
#include "Rendezvous/RendezvousService/RendezvousHelper.h"
#include "Rendezvous/RendezvousService/RendezvousProxyActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace RendezvousProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;

constexpr const char* ConnectionLost =
    "Failed to establish connection to the Zeltorane Filespaces service.";
constexpr std::int64_t Renewal = 600000;
constexpr std::int64_t Retry = 30000;

// The addresses told to the service in RecycleHostAddressMessages; shared with the test.
struct Recycled
{
    std::mutex mutex;
    std::vector<std::string> addresses;

    std::vector<std::string> Get()
    {
        const std::lock_guard lock(mutex);
        return addresses;
    }
};

// The scripted service, standing in for the transport's reference as well: it keeps the
// addresses of the recycling messages told to it.
class RecyclingService : public ServiceTest::ScriptedService
{
public:
    RecyclingService(std::shared_ptr<ServiceTest::ServiceScript> script,
                     std::shared_ptr<Recycled> recycled)
        : ScriptedService(std::move(script))
        , recycled(std::move(recycled))
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (const auto* recycle = dynamic_cast<const RecycleHostAddressMessage*>(message.get()))
        {
            const std::lock_guard lock(recycled->mutex);
            recycled->addresses.push_back(recycle->address);
            return;
        }
        ScriptedService::OnReceive(std::move(message));
    }

private:
    std::shared_ptr<Recycled> recycled;
};

// The "actor.tcp" scheme of a test system: keeps the addresses asked for and answers each with
// the scripted service.
class AddressTakingTransport : public Transport
{
public:
    explicit AddressTakingTransport(ActorRef service)
        : service(std::move(service))
    {}
    void Start() override {}
    void Stop() override {}
    std::string GetScheme() const override { return "actor.tcp"; }
    ActorRef GetActor(const Poco::URI& address) override
    {
        addresses.push_back(address.toString());
        return service;
    }

    std::vector<std::string> addresses;

private:
    ActorRef service;
};

NodeInfo MakeNode()
{
    NodeInfo node;
    for (std::size_t i = 0; i < node.nodeUuid.size(); ++i)
    {
        node.nodeUuid.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    node.nodeIndex = 7;
    node.hostName = "hub-1";
    node.hashedMachineId = "not sent";
    node.dataEndpoints = {"10.0.0.1:8910", "10.0.0.2:8910"};
    node.restEndpoints = {"10.0.0.1:443"};
    node.version = ExecutableVersion::SemVer(4, 2, 77);
    return node;
}

RegistrationInfo MakeRegistration()
{
    RegistrationInfo info;
    info.nodeInfo = MakeNode();
    return info;
}

// A successful answer whose payload `fill` writes.
Answer Answering(std::function<void(RendezvousResponseMsg&)> fill)
{
    return Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(rendezvous_response));
    });
}

class RendezvousProxyTest : public ::testing::Test
{
protected:
    RendezvousProxyTest()
    {
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "RendezvousService", [this] {
            return std::make_unique<RecyclingService>(script, recycled);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RendezvousProxy", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<RendezvousProxyActor>>(
                service, std::chrono::milliseconds(30000), std::chrono::milliseconds(Renewal));
        });
        system.RunUntilIdle();
    }

    std::future<void> StartRegister(const std::string& name, const RegistrationInfo& info)
    {
        auto future = ActorsTest::SendCall(0, proxy, &RendezvousBase::Register, name, info);
        system.RunUntilIdle();
        return future;
    }

    std::future<RegistrationInfo> StartQuery(const std::string& name)
    {
        auto future = ActorsTest::SendCall(0, proxy, &RendezvousBase::GetRegistration, name);
        system.RunUntilIdle();
        return future;
    }

    RegistrationInfo Query(const std::string& name)
    {
        auto future = StartQuery(name);
        EXPECT_TRUE(IsReady(future));
        return future.get();
    }

    // The types of the requests received so far, in order.
    std::vector<RendezvousMsg::RequestType> Types() const
    {
        std::vector<RendezvousMsg::RequestType> types;
        for (const auto& request : script->Received())
        {
            types.push_back(request.envelope.GetExtension(rendezvous_request).type());
        }
        return types;
    }

    TestActorSystem system;
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    std::shared_ptr<Recycled> recycled = std::make_shared<Recycled>();
    ActorRef service;
    ActorRef proxy;
};

TEST(RendezvousHelperTest, ProxyReachesTheServiceAtTheAddressWithPort443ByDefault)
{
    struct AddressCase
    {
        const char* address;
        const char* uri;
    };
    const std::vector<AddressCase> cases = {
        {"rendezvous.example", "actor.tcp://rendezvous.example:443/RendezvousService"},
        {"rendezvous.example:8443", "actor.tcp://rendezvous.example:8443/RendezvousService"},
        {"127.0.0.1:9", "actor.tcp://127.0.0.1:9/RendezvousService"},
    };
    for (const AddressCase& row : cases)
    {
        SCOPED_TRACE(row.address);
        TestActorSystem system;
        auto script = std::make_shared<ServiceTest::ServiceScript>();
        const ActorRef service =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Service", [script] {
                return std::make_unique<ServiceTest::ScriptedService>(script);
            });
        auto transport = std::make_shared<AddressTakingTransport>(service);
        system.RegisterTransport(transport);
        LogCapture capture;
        const ActorRef proxy = RendezvousHelper::CreateRendezvous(row.address, &system);
        system.RunUntilIdle();
        ASSERT_EQ(transport->addresses, std::vector<std::string>{row.uri});
        // The address as it was passed in, not the URI.
        EXPECT_TRUE(capture.Contains(LogLevel::Info, std::string("Using rendezvous server on "
                                                                 "address: ") +
                                                         row.address));
        EXPECT_FALSE(capture.Contains(LogLevel::Info, row.uri));
        EXPECT_EQ(system.GetActor("RendezvousProxy"), proxy);

        // The proxy's calls are limited to 30 s and its loop renews every 600 s.
        std::future<void> registered = ActorsTest::SendCall(0, proxy, &RendezvousBase::Register,
                                                            std::string("fs"), MakeRegistration());
        system.RunUntilIdle();
        ASSERT_TRUE(IsReady(registered));
        registered.get();
        ASSERT_EQ(script->ReceivedCount(), 1u);
        EXPECT_EQ(script->Received()[0].envelope.timeout_ms(), 30000u);
        system.AdvanceTime(Renewal - 1);
        EXPECT_EQ(script->ReceivedCount(), 1u);
        system.AdvanceTime(1);
        EXPECT_EQ(script->ReceivedCount(), 2u);

        try
        {
            RendezvousHelper::CreateRendezvous(row.address, &system);
            ADD_FAILURE() << "a second proxy was created";
        }
        catch (const std::exception& error)
        {
            EXPECT_NE(std::string(error.what())
                          .find("Actor 'RendezvousProxy' already exists in the actor system."),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(RendezvousProxyTest, RegisterSendsTheWholeRecordAndQueriesSendTheName)
{
    RegistrationInfo info = MakeRegistration();
    StartRegister("fs", info).get();
    info.filespaceInfo.ssoProvider = "okta";
    info.filespaceInfo.ssoParams = {{"AppId", "a"}, {"Workflow", ""}};
    StartRegister("fs2", info).get();
    EXPECT_EQ(Query("fs.example").nodeInfo.nodeUuid, boost::uuids::uuid{});

    const auto received = script->Received();
    ASSERT_EQ(received.size(), 3u);
    for (const auto& request : received)
    {
        // No session-token source: no token, not even an empty one.
        EXPECT_FALSE(request.envelope.has_session_token());
        EXPECT_EQ(request.envelope.timeout_ms(), 30000u);
    }
    const RendezvousMsg& first = received[0].envelope.GetExtension(rendezvous_request);
    EXPECT_EQ(first.type(), RendezvousMsg::REGISTER);
    EXPECT_FALSE(first.has_query_msg());
    EXPECT_EQ(first.register_msg().name(), "fs");
    const NodeMsg& node = first.register_msg().node();
    const boost::uuids::uuid uuid = MakeNode().nodeUuid;
    EXPECT_EQ(node.node_uuid(), std::string(uuid.begin(), uuid.end()));
    EXPECT_EQ(node.node_index(), 7u);
    EXPECT_EQ(node.host_name(), "hub-1");
    EXPECT_EQ(node.version_major(), 4u);
    EXPECT_EQ(node.version_minor(), 2u);
    EXPECT_TRUE(node.has_version_patch());
    EXPECT_EQ(node.version_patch(), 77u);
    ASSERT_EQ(node.data_endpoints_size(), 2);
    EXPECT_EQ(node.data_endpoints(1), "10.0.0.2:8910");
    ASSERT_EQ(node.rest_endpoints_size(), 1);
    // The filespace part is always there; the provider only when there is one.
    ASSERT_TRUE(first.register_msg().has_filespace());
    EXPECT_FALSE(first.register_msg().filespace().has_sso_provider());
    EXPECT_EQ(first.register_msg().filespace().sso_params_size(), 0);
    const RendezvousRegisterMsg& second =
        received[1].envelope.GetExtension(rendezvous_request).register_msg();
    EXPECT_EQ(second.name(), "fs2");
    EXPECT_EQ(second.filespace().sso_provider(), "okta");
    ASSERT_EQ(second.filespace().sso_params_size(), 2);
    EXPECT_EQ(second.filespace().sso_params().at("Workflow"), "");
    const RendezvousMsg& query = received[2].envelope.GetExtension(rendezvous_request);
    EXPECT_EQ(query.type(), RendezvousMsg::QUERY);
    EXPECT_EQ(query.query_msg().name(), "fs.example");
    EXPECT_FALSE(query.has_register_msg());
}

TEST_F(RendezvousProxyTest, AnswersBecomeARegistrationOnlyWithASixteenByteUuid)
{
    const std::string uuid16(16, '\x11');
    auto fullNode = [uuid16](NodeMsg& node) {
        node.set_node_uuid(uuid16);
        node.set_node_index(9);
        node.set_host_name("h");
        node.set_version_major(300);
        node.set_version_minor(257);
        node.set_version_patch(70000);
        node.add_data_endpoints("d1");
        node.add_data_endpoints("d2");
        node.add_rest_endpoints("r");
    };
    auto withFilespace = [](FilespaceMsg& filespace) {
        filespace.set_sso_provider("p");
        (*filespace.mutable_sso_params())["OpenIdClientId"] = "c";
        (*filespace.mutable_sso_params())["Other"] = "";
    };
    struct AnswerCase
    {
        const char* name;
        Answer answer;
        bool found;
        bool withFilespace;
    };
    const std::vector<AnswerCase> cases = {
        {"no payload", Answer::Success(), false, false},
        {"filespace without node",
         Answering([&](RendezvousResponseMsg& m) { withFilespace(*m.mutable_filespace()); }), false,
         false},
        {"15-byte UUID", Answering([&](RendezvousResponseMsg& m) {
             fullNode(*m.mutable_node());
             m.mutable_node()->set_node_uuid(std::string(15, '\x11'));
             withFilespace(*m.mutable_filespace());
         }),
         false, false},
        {"17-byte UUID", Answering([&](RendezvousResponseMsg& m) {
             fullNode(*m.mutable_node());
             m.mutable_node()->set_node_uuid(std::string(17, '\x11'));
             withFilespace(*m.mutable_filespace());
         }),
         false, false},
        {"the UUID's text", Answering([&](RendezvousResponseMsg& m) {
             fullNode(*m.mutable_node());
             m.mutable_node()->set_node_uuid("11111111-1111-1111-1111-111111111111");
         }),
         false, false},
        {"node without filespace",
         Answering([&](RendezvousResponseMsg& m) { fullNode(*m.mutable_node()); }), true, false},
        {"node and filespace", Answering([&](RendezvousResponseMsg& m) {
             fullNode(*m.mutable_node());
             withFilespace(*m.mutable_filespace());
         }),
         true, true},
    };
    for (const AnswerCase& row : cases)
    {
        SCOPED_TRACE(row.name);
        script->Push(row.answer);
        const RegistrationInfo read = Query("fs");
        EXPECT_EQ(read.IsEmpty(), !row.found);
        if (!row.found)
        {
            EXPECT_EQ(read.nodeInfo.hostName, "");
            EXPECT_EQ(read.nodeInfo.nodeIndex, 0u);
            EXPECT_EQ(read.filespaceInfo.ssoProvider, "");
            EXPECT_TRUE(read.filespaceInfo.ssoParams.empty());
            continue;
        }
        EXPECT_EQ(std::string(read.nodeInfo.nodeUuid.begin(), read.nodeInfo.nodeUuid.end()),
                  uuid16);
        EXPECT_EQ(read.nodeInfo.nodeIndex, 9u);
        EXPECT_EQ(read.nodeInfo.hostName, "h");
        EXPECT_EQ(read.nodeInfo.hashedMachineId, "");
        // One byte each for major and minor: 300 reads as 44, 257 as 1.
        EXPECT_EQ(read.nodeInfo.version, ExecutableVersion::SemVer(44, 1, 70000));
        EXPECT_EQ(read.nodeInfo.dataEndpoints, (std::vector<std::string>{"d1", "d2"}));
        EXPECT_EQ(read.nodeInfo.restEndpoints, std::vector<std::string>{"r"});
        if (row.withFilespace)
        {
            EXPECT_EQ(read.filespaceInfo.ssoProvider, "p");
            EXPECT_EQ(read.filespaceInfo.ssoParams,
                      (std::map<std::string, std::string>{{"OpenIdClientId", "c"}, {"Other", ""}}));
        }
        else
        {
            EXPECT_EQ(read.filespaceInfo.ssoProvider, "");
            EXPECT_TRUE(read.filespaceInfo.ssoParams.empty());
        }
    }
}

TEST_F(RendezvousProxyTest, AnswersWithoutErrorRecordOrFromAnOlderServerSucceed)
{
    Answer bare = Answering(
        [](RendezvousResponseMsg& m) { m.mutable_node()->set_node_uuid(std::string(16, '\x01')); });
    bare.withError = false;
    bare.serverVersion = ExecutableVersion::SemVer(0, 0, 0);
    script->Push(bare);
    LogCapture capture;
    EXPECT_FALSE(Query("fs").IsEmpty());
    EXPECT_FALSE(capture.Contains(LogLevel::Error, "Incompatible versions! Server version: "));

    // Any other error type fails the call with the template's exception.
    script->Push(Answer::Error(4, "bad name"));
    auto refused = StartQuery("fs");
    EXPECT_EQ(FailureOf<InvalidArgumentException>(refused), "bad name");
}

TEST_F(RendezvousProxyTest, RenewalLoopRetriesEvery30SecondsAndRecyclesAfterTwoFailures)
{
    LogCapture capture;
    StartRegister("fs", MakeRegistration()).get();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Filespace fs registered"));
    // A second registration while one is stored starts no second loop; the loop renews it.
    RegistrationInfo second = MakeRegistration();
    second.nodeInfo.hostName = "hub-2";
    StartRegister("fs2", second).get();
    system.AdvanceTime(Renewal);
    ASSERT_EQ(script->ReceivedCount(), 3u);
    EXPECT_EQ(script->Received()[2].envelope.GetExtension(rendezvous_request).register_msg().name(),
              "fs2");
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Filespace fs2 registration renewed."));

    script->Push(Answer::Error(2, "down"));
    script->Push(Answer::Error(2, "down"));
    script->Push(Answer::Error(2, "down"));
    script->Push(Answer::Success());
    script->Push(Answer::Error(2, "down"));
    system.AdvanceTime(Renewal); // fails: the next turn 30 s later
    EXPECT_EQ(script->ReceivedCount(), 4u);
    EXPECT_TRUE(recycled->Get().empty());
    system.AdvanceTime(Retry - 1);
    EXPECT_EQ(script->ReceivedCount(), 4u);
    system.AdvanceTime(1); // fails again: recycled, the counter starts over
    EXPECT_EQ(script->ReceivedCount(), 5u);
    EXPECT_EQ(recycled->Get().size(), 1u);
    system.AdvanceTime(Retry); // fails once more: not yet recycled again
    EXPECT_EQ(script->ReceivedCount(), 6u);
    EXPECT_EQ(recycled->Get().size(), 1u);
    system.AdvanceTime(Retry); // succeeds: back to the 600 s period
    EXPECT_EQ(script->ReceivedCount(), 7u);
    system.AdvanceTime(Renewal - 1);
    EXPECT_EQ(script->ReceivedCount(), 7u);
    system.AdvanceTime(1); // fails: the success reset the counter, so no recycling
    EXPECT_EQ(script->ReceivedCount(), 8u);
    system.AdvanceTime(Retry);
    EXPECT_EQ(script->ReceivedCount(), 9u);
    EXPECT_EQ(recycled->Get().size(), 1u);

    std::size_t renewWarnings = 0;
    std::size_t limitWarnings = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        renewWarnings += record.level == LogLevel::Warning &&
                         record.text.rfind("Failed to renew registration: ", 0) == 0;
        limitWarnings += record.level == LogLevel::Warning &&
                         record.text == "Failed registration counter limit exceeded. The "
                                        "Rendezvous service will be re-resolved";
    }
    EXPECT_EQ(renewWarnings, 4u);
    EXPECT_EQ(limitWarnings, 1u);
    for (RendezvousMsg::RequestType type : Types())
    {
        EXPECT_EQ(type, RendezvousMsg::REGISTER);
    }
}

TEST_F(RendezvousProxyTest, FailedRegisterIsLoggedRethrownAndStillRenewed)
{
    script->Push(Answer::Error(6, "not yours"));
    LogCapture capture;
    std::future<void> registered = StartRegister("fs", MakeRegistration());
    EXPECT_EQ(FailureOf<UnauthorizedException>(registered), "not yours");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to register: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "not yours"));
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "Filespace fs registered"));
    system.AdvanceTime(Renewal);
    ASSERT_EQ(script->ReceivedCount(), 2u);
    EXPECT_EQ(script->Received()[1].envelope.GetExtension(rendezvous_request).register_msg().name(),
              "fs");
}

TEST_F(RendezvousProxyTest, DeregisterEndsTheLoopAndALaterRegisterStartsANewOne)
{
    StartRegister("fs", MakeRegistration()).get();
    ActorsTest::Call(system, proxy, &RendezvousBase::Deregister);
    ASSERT_EQ(Types(), (std::vector{RendezvousMsg::REGISTER, RendezvousMsg::DEREGISTER}));
    EXPECT_EQ(
        script->Received()[1].envelope.GetExtension(rendezvous_request).deregister_msg().name(),
        "fs");
    {
        LogCapture capture;
        system.AdvanceTime(Renewal);
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Ending the registration loop"));
    }
    EXPECT_EQ(script->ReceivedCount(), 2u);
    system.AdvanceTime(10 * Renewal);
    EXPECT_EQ(system.PendingDelayedCount(), 0u);

    StartRegister("fs", MakeRegistration()).get();
    system.AdvanceTime(Renewal);
    EXPECT_EQ(Types(), (std::vector{RendezvousMsg::REGISTER, RendezvousMsg::DEREGISTER,
                                    RendezvousMsg::REGISTER, RendezvousMsg::REGISTER}));

    // A failed deregistration reaches the caller; the registration is forgotten all the same.
    script->Push(Answer::Error(2, "gone"));
    auto deregistered = ActorsTest::SendCall(0, proxy, &RendezvousBase::Deregister);
    system.RunUntilIdle();
    EXPECT_EQ(FailureOf<IoException>(deregistered), "gone");
    system.AdvanceTime(Renewal);
    EXPECT_EQ(script->ReceivedCount(), 5u);
}

TEST_F(RendezvousProxyTest, RecyclingTellsTheStoredAddressOrTheServiceReferencesOwn)
{
    ActorsTest::Call(system, proxy, &RendezvousProxyControl::RecycleHostAddress);
    ActorsTest::Call(system, proxy, &RendezvousProxyControl::SetHostAddress,
                     std::string("actor.tcp://other:443/RendezvousService"));
    ActorsTest::Call(system, proxy, &RendezvousProxyControl::RecycleHostAddress);
    ActorsTest::Call(system, proxy, &RendezvousProxyControl::SetHostAddress, std::string());
    ActorsTest::Call(system, proxy, &RendezvousProxyControl::RecycleHostAddress);
    EXPECT_EQ(recycled->Get(), (std::vector<std::string>{service->GetName(),
                                                         "actor.tcp://other:443/RendezvousService",
                                                         service->GetName()}));
    // The message never reaches the service as a request.
    EXPECT_EQ(script->ReceivedCount(), 0u);
}

TEST_F(RendezvousProxyTest, AfterTheConnectionLostCallEveryCallIsRefused)
{
    script->SetDefault(Answer::Hold());
    auto pending = StartQuery("fs");
    EXPECT_FALSE(IsReady(pending));
    ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, false);
    EXPECT_EQ(FailureOf<TransportException>(pending), ConnectionLost);
    auto refused = StartQuery("fs");
    EXPECT_EQ(FailureOf<TransportException>(refused), ConnectionLost);
    auto registered = StartRegister("fs", MakeRegistration());
    EXPECT_EQ(FailureOf<TransportException>(registered), ConnectionLost);
    EXPECT_EQ(script->ReceivedCount(), 1u);
}

TEST_F(RendezvousProxyTest, UnansweredCallTimesOutAfterThirtySeconds)
{
    script->SetDefault(Answer::Drop());
    auto query = StartQuery("fs");
    system.AdvanceTime(29999);
    EXPECT_FALSE(IsReady(query));
    system.AdvanceTime(1001);
    EXPECT_EQ(FailureOf<TimeoutException>(query),
              "RendezvousProxy: Call to the Zeltorane Filespaces service timed out.");
}

} // namespace
} // namespace RendezvousProxyTestLocal
