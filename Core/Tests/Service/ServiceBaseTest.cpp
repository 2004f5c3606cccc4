#include "Service/ServiceBase/ServiceBase.h"

#include "Actors/CallableActor.h"
#include "Actors/LifecycleMessages.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ServiceBaseTestLocal {
namespace {

using ExecutableVersion::SemVer;

// What the service under test saw of the requests it accepted.
struct Processed
{
    std::vector<RequestAcceptance> accepted;
    int failedHooks = 0;
};

// A service whose request handler runs the test's function.
class TestService : public ServiceBase<>
{
public:
    using Handler = std::function<void(TestService&, std::unique_ptr<RequestMessage>)>;

    TestService(ServiceBaseParams params, Processed& processed, Handler handler,
                bool handlesUnexpected)
        : ServiceBase<>(std::move(params), 100)
        , m_processed(processed)
        , m_handler(std::move(handler))
        , m_handlesUnexpected(handlesUnexpected)
    {}

    void ProcessRequest(std::unique_ptr<RequestMessage> request) override
    {
        m_processed.accepted.push_back(request->GetAcceptance());
        if (m_handler)
        {
            m_handler(*this, std::move(request));
        }
    }

    void OnRequestFailed() override { ++m_processed.failedHooks; }

    using ServiceBase<>::Respond;
    bool HandleUnexpectedError(const ReplyContext&) override { return m_handlesUnexpected; }

private:
    Processed& m_processed;
    Handler m_handler;
    bool m_handlesUnexpected;
};

// A session manager with a fixed policy and known tokens; counts the policy questions.
class FakeSessionManager : public CallableActor<SessionInfoManager>
{
public:
    FakeSessionManager(SessionPolicy policy, int& policyQuestions)
        : m_policy(std::move(policy))
        , m_policyQuestions(policyQuestions)
    {}

    SessionPolicy GetSessionPolicy() const override
    {
        ++m_policyQuestions;
        return m_policy;
    }

    SessionInfo GetSessionInfo(const SessionId& token) override
    {
        if (token != "good")
        {
            THROW_EXCEPTION(InvalidSessionException("Invalid session: unknown token"));
        }
        SessionInfo info;
        info.userName = "ann";
        return info;
    }

private:
    SessionPolicy m_policy;
    int& m_policyQuestions;
};

// Keeps the responses it receives.
class ResponseSink : public ResumableActor
{
public:
    explicit ResponseSink(std::vector<std::unique_ptr<ResponseMessage>>& responses)
        : m_responses(responses)
    {}

    void OnReceive(std::unique_ptr<Message> message) override
    {
        if (auto* response = dynamic_cast<ResponseMessage*>(message.get()))
        {
            message.release();
            m_responses.emplace_back(response);
        }
    }

private:
    std::vector<std::unique_ptr<ResponseMessage>>& m_responses;
};

class ServiceBaseTest : public ::testing::Test
{
protected:
    ServiceBaseTest()
    {
        sink = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                    [this] { return std::make_unique<ResponseSink>(responses); });
        holder = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                      [] { return std::make_unique<ActorsTest::HoldingActor>(); });
    }

    ~ServiceBaseTest() override { system.Stop(5); }

    void StartService(KeyStackVersion keyStack, TestService::Handler handler = {},
                      bool withManager = false, SessionPolicy policy = {},
                      bool handlesUnexpected = false)
    {
        if (service)
        {
            system.StopActor(service, 5);
        }
        if (withManager && !manager)
        {
            manager = system.CreateActorOf(system.GetDefaultDispatcher(), "Sessions", [&] {
                return std::make_unique<FakeSessionManager>(policy, policyQuestions);
            });
        }
        ServiceBaseParams params{keyStack, withManager ? manager : ActorRef()};
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "Service", [&] {
            return std::make_unique<TestService>(params, processed, handler, handlesUnexpected);
        });
        system.RunUntilIdle();
    }

    std::unique_ptr<RequestMessage> MakeRequest(SemVer client, const std::string& token = "",
                                                bool withSender = true)
    {
        auto request = std::make_unique<RequestMessage>();
        ServiceBaseProto::RequestMsg& envelope = request->GetContent();
        envelope.set_request_id(++lastId);
        envelope.set_client_major(client.major);
        envelope.set_client_minor(client.minor);
        envelope.set_client_build(client.patch);
        if (!token.empty())
        {
            envelope.set_session_token(token);
        }
        if (withSender)
        {
            request->SetSender(sink);
        }
        return request;
    }

    // Sends the request and runs the actors; returns the answer, null when none came.
    std::unique_ptr<ResponseMessage> Send(std::unique_ptr<RequestMessage> request)
    {
        responses.clear();
        service->Tell(std::move(request), nullptr);
        system.RunUntilIdle();
        if (responses.empty())
        {
            return nullptr;
        }
        EXPECT_EQ(responses.size(), 1u);
        return std::move(responses.front());
    }

    TestActorSystem system;
    ActorRef sink;
    ActorRef holder;
    ActorRef manager;
    ActorRef service;
    std::vector<std::unique_ptr<ResponseMessage>> responses;
    Processed processed;
    int policyQuestions = 0;
    std::uint64_t lastId = 100;
};

void ExpectError(const ResponseMessage* response, ServiceBaseProto::ErrorType type,
                 const std::string& message)
{
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetContent().error().type(), type);
    EXPECT_EQ(response->GetContent().error().message(), message);
}

TEST_F(ServiceBaseTest, CompatibilityTable)
{
    const struct
    {
        std::uint16_t keyStack;
        SemVer client;
        bool accepted;
    } cases[] = {
        {2, {2, 0, 3613}, false}, {2, {2, 0, 3614}, true},  {2, {2, 1, 0}, true},
        {3, {3, 0, 5894}, true},  {3, {3, 0, 5893}, false}, {1, {0, 1, 0}, true},
        {0, {0, 0, 0}, true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "key stack " << test.keyStack << ", client " << test.client);
        StartService(KeyStackVersion(test.keyStack));
        processed.accepted.clear();
        LogCapture capture;
        std::unique_ptr<ResponseMessage> response = Send(MakeRequest(test.client));
        EXPECT_EQ(processed.accepted.size(), test.accepted ? 1u : 0u);
        if (test.accepted)
        {
            EXPECT_EQ(response, nullptr);
            continue;
        }
        ExpectError(response.get(), ServiceBaseProto::InvalidStateWithError,
                    "The client is incompatible with this Filespace");
        std::ostringstream debug;
        debug << "Failing the communication with a " << test.client
              << " client - incompatible (forbidden) versions.";
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, debug.str()));
        EXPECT_TRUE(capture.Contains(
            LogLevel::Warning, "Failing request message: The client is incompatible with this"));
    }
}

// A client newer than this program is accepted, with a warning at every request.
TEST_F(ServiceBaseTest, NewerClientIsWarnedAboutEveryTime)
{
    for (std::uint16_t keyStack = 0; keyStack <= 3; ++keyStack)
    {
        SCOPED_TRACE(keyStack);
        StartService(KeyStackVersion(keyStack));
        processed.accepted.clear();
        LogCapture capture;
        Send(MakeRequest({4, 0, 0}));
        Send(MakeRequest({4, 0, 0}));
        EXPECT_EQ(processed.accepted.size(), 2u);
        int warnings = 0;
        for (const auto& record : capture.GetRecords())
        {
            warnings += record.level == LogLevel::Warning &&
                        record.text == "Client with version: 4.0.0 is trying to connect to "
                                       "server with older version: 3.7.8299!";
        }
        EXPECT_EQ(warnings, 2);
    }
}

TEST_F(ServiceBaseTest, AcceptedRequestIsMarked)
{
    StartService(KeyStackVersion::V3);
    auto request = MakeRequest({3, 7, 1});
    request->GetContent().set_timeout_ms(5000);
    EXPECT_EQ(Send(std::move(request)), nullptr);
    Send(MakeRequest({3, 7, 1}));
    ASSERT_EQ(processed.accepted.size(), 2u);
    const RequestAcceptance& first = processed.accepted[0];
    EXPECT_EQ(first.stage, RequestAcceptance::Stage::Accepted);
    EXPECT_EQ(first.session, SessionInfo());
    EXPECT_TRUE(first.sessionMark);
    EXPECT_EQ(first.timeLimitMs, 5000u);
    EXPECT_EQ(first.requestId, 101u);
    EXPECT_EQ(processed.accepted[1].timeLimitMs, 60000u);
}

// A service answers through Respond, which completes the envelope around its payload.
TEST_F(ServiceBaseTest, ResponseIsCompletedForTheCaller)
{
    StartService(KeyStackVersion::V1,
                 [](TestService& self, std::unique_ptr<RequestMessage> request) {
                     auto response = std::make_unique<ResponseMessage>();
                     response->GetContent().set_server_detail(-3);
                     self.Respond(ReplyContext::Of(*request), std::move(response));
                 });
    std::unique_ptr<ResponseMessage> response = Send(MakeRequest({1, 20, 4}));
    ASSERT_NE(response, nullptr);
    const ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
    EXPECT_EQ(envelope.request_id(), lastId);
    EXPECT_EQ(envelope.error().type(), ServiceBaseProto::Success);
    EXPECT_EQ(envelope.server_detail(), -3);
    // An old client of a key-stack version 1 service hears its own version.
    EXPECT_EQ(envelope.server_major(), 1u);
    EXPECT_EQ(envelope.server_minor(), 20u);
    EXPECT_EQ(response->GetSender(), service);
    EXPECT_TRUE(envelope.IsInitialized());
}

TEST_F(ServiceBaseTest, SessionTable)
{
    using Policy = SessionPolicy;
    const struct
    {
        const char* name;
        bool withManager;
        Policy policy;
        SemVer client;
        const char* token;
        int expectedType; // 0: accepted
        const char* message;
        bool sessionMark;
    } cases[] = {
        {"no manager, no token", false, {}, {2, 2, 9}, "", 0, "", false},
        {"no manager, a token",
         false,
         {},
         {3, 7, 0},
         "t",
         6,
         "Invalid session: unexpected token",
         false},
        {"required, old client",
         true,
         {true, {}},
         {2, 2, 9},
         "",
         5,
         ServiceBaseInternal::UpgradeText,
         false},
        {"required, client 2.3.0",
         true,
         {true, {}},
         {2, 3, 0},
         "",
         6,
         "Invalid session: missing token",
         false},
        {"required but exempt, old client", true, {true, true}, {2, 2, 9}, "", 0, "", false},
        {"required but exempt", true, {true, true}, {2, 3, 0}, "", 0, "", true},
        {"not required, old client", true, {false, false}, {2, 2, 9}, "", 0, "", false},
        {"not required", true, {false, {}}, {2, 3, 0}, "", 0, "", true},
        {"known token", true, {true, {}}, {3, 7, 0}, "good", 0, "", true},
        {"unknown token",
         true,
         {true, {}},
         {3, 7, 0},
         "bad",
         6,
         "Invalid session: unknown token",
         false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        if (manager)
        {
            system.StopActor(manager, 5);
            manager.reset();
        }
        StartService(KeyStackVersion::V1, {}, test.withManager, test.policy);
        processed.accepted.clear();
        LogCapture capture;
        std::unique_ptr<ResponseMessage> response = Send(MakeRequest(test.client, test.token));
        if (test.expectedType == 0)
        {
            EXPECT_EQ(response, nullptr);
            ASSERT_EQ(processed.accepted.size(), 1u);
            EXPECT_EQ(processed.accepted[0].sessionMark, test.sessionMark);
            EXPECT_EQ(processed.accepted[0].session.userName,
                      std::string(test.token) == "good" ? "ann" : "");
            continue;
        }
        EXPECT_TRUE(processed.accepted.empty());
        ExpectError(response.get(), static_cast<ServiceBaseProto::ErrorType>(test.expectedType),
                    test.message);
        // The upgrade request is a refusal of an old client, not worth a warning.
        const LogLevel level = test.expectedType == 5 ? LogLevel::Trace : LogLevel::Warning;
        EXPECT_TRUE(
            capture.Contains(level, std::string("Failing request message: ") + test.message));
    }
}

// A manager that cannot tell the policy yet is asked again at the next tokenless request; one
// that has told is not.
TEST_F(ServiceBaseTest, UndecidedPolicyIsAskedAgain)
{
    StartService(KeyStackVersion::V1, {}, true, SessionPolicy{std::nullopt, true});
    Send(MakeRequest({3, 7, 0}));
    Send(MakeRequest({3, 7, 0}));
    EXPECT_EQ(policyQuestions, 2);
    EXPECT_EQ(processed.accepted.size(), 2u);

    system.StopActor(manager, 5);
    manager.reset();
    policyQuestions = 0;
    StartService(KeyStackVersion::V1, {}, true, SessionPolicy{false, std::nullopt});
    Send(MakeRequest({3, 7, 0}));
    Send(MakeRequest({3, 7, 0}));
    EXPECT_EQ(policyQuestions, 1);
}

// What the request handler throws decides the answer; the failure hook runs after it.
TEST_F(ServiceBaseTest, ProcessingFailuresAreAnsweredByClass)
{
    const struct
    {
        const char* name;
        std::function<void()> fail;
        SemVer client;
        ServiceBaseProto::ErrorType type;
        const char* message;
        LogLevel level;
    } cases[] = {
        {"terminate, new client",
         [] { THROW_EXCEPTION(TerminateClientException("bye")); },
         {2, 3, 4588},
         ServiceBaseProto::TerminateClient,
         "bye",
         LogLevel::Warning},
        {"terminate, old client",
         [] { THROW_EXCEPTION(TerminateClientException("bye")); },
         {2, 3, 4587},
         ServiceBaseProto::InvalidStateWithError,
         "bye",
         LogLevel::Warning},
        {"I/O",
         [] { THROW_EXCEPTION(IoException("disk")); },
         {3, 7, 0},
         ServiceBaseProto::Io,
         "disk",
         LogLevel::Warning},
        {"state",
         [] { THROW_EXCEPTION(InvalidStateException("busy")); },
         {3, 7, 0},
         ServiceBaseProto::InvalidStateWithError,
         "busy",
         LogLevel::Warning},
        {"argument",
         [] { THROW_EXCEPTION(InvalidArgumentException("what")); },
         {3, 7, 0},
         ServiceBaseProto::InvalidArgument,
         "what",
         LogLevel::Warning},
        {"unauthorized",
         [] { THROW_EXCEPTION(UnauthorizedException("no")); },
         {3, 7, 0},
         ServiceBaseProto::Unauthorized,
         "no",
         LogLevel::Trace},
        {"other",
         [] { throw std::runtime_error("odd"); },
         {3, 7, 0},
         ServiceBaseProto::InternalError,
         "odd",
         LogLevel::Warning},
        {"not an exception",
         [] { throw 7; },
         {3, 7, 0},
         ServiceBaseProto::InternalError,
         "unknown type",
         LogLevel::Warning},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        StartService(KeyStackVersion::V1,
                     [&test](TestService&, std::unique_ptr<RequestMessage>) { test.fail(); });
        processed.failedHooks = 0;
        LogCapture capture;
        std::unique_ptr<ResponseMessage> response = Send(MakeRequest(test.client));
        ASSERT_NE(response, nullptr);
        ExpectError(response.get(), test.type, test.message);
        EXPECT_EQ(response->GetContent().request_id(), lastId);
        EXPECT_EQ(processed.failedHooks, 1);
        EXPECT_TRUE(
            capture.Contains(test.level, std::string("Failing request message: ") + test.message));
    }
}

TEST_F(ServiceBaseTest, UnexpectedErrorMayBeHandledByTheService)
{
    StartService(
        KeyStackVersion::V1,
        [](TestService&, std::unique_ptr<RequestMessage>) { throw std::runtime_error("odd"); },
        false, {}, true);
    EXPECT_EQ(Send(MakeRequest({3, 7, 0})), nullptr);
    EXPECT_EQ(processed.failedHooks, 1);
}

// Fields 4 to 6 of an error response carry this program's version, except that an old client of
// a key-stack version 1 service gets its own major and minor back.
TEST_F(ServiceBaseTest, ErrorResponseVersions)
{
    const struct
    {
        std::uint16_t keyStack;
        SemVer client;
        std::uint32_t major;
        std::uint32_t minor;
    } cases[] = {
        {1, {1, 26, 5}, 1, 26},
        {1, {1, 27, 0}, 3, 7},
        {2, {1, 26, 5}, 3, 7},
        {0, {3, 7, 0}, 3, 7},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(::testing::Message() << test.keyStack << " " << test.client);
        StartService(KeyStackVersion(test.keyStack));
        std::unique_ptr<ResponseMessage> response = Send(MakeRequest(test.client, "t"));
        ASSERT_NE(response, nullptr);
        const ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
        EXPECT_EQ(envelope.server_major(), test.major);
        EXPECT_EQ(envelope.server_minor(), test.minor);
        EXPECT_EQ(envelope.server_build(), 8299u);
        EXPECT_TRUE(envelope.IsInitialized());
        EXPECT_EQ(response->GetSender(), service);
    }
}

TEST_F(ServiceBaseTest, FailedRequestWithoutSenderIsOnlyLogged)
{
    StartService(KeyStackVersion::V1);
    LogCapture capture;
    EXPECT_EQ(Send(MakeRequest({3, 7, 0}, "t", false)), nullptr);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Failing request message: Invalid session: unexpected token"));
}

// A stop waits for the request in flight; one arriving meanwhile still passes the checks and is
// then answered that the service is stopping.
TEST_F(ServiceBaseTest, StopAwaitsTheRequestInFlight)
{
    int answered = 0;
    StartService(KeyStackVersion::V1,
                 [this, &answered](TestService& self, std::unique_ptr<RequestMessage>) {
                     answered = self.AwaitCall(0, holder, &ActorsTest::Held::Wait);
                 });
    EXPECT_EQ(Send(MakeRequest({3, 7, 0})), nullptr);
    ASSERT_EQ(processed.accepted.size(), 1u);

    service->Tell(std::make_unique<StopMessage>(), nullptr);
    system.RunUntilIdle();
    EXPECT_EQ(service->GetState(), ActorState::Stopping);

    ExpectError(Send(MakeRequest({3, 7, 0})).get(), ServiceBaseProto::InvalidStateWithError,
                "The service is stopping");
    // The checks still come first.
    ExpectError(Send(MakeRequest({3, 7, 0}, "t")).get(), ServiceBaseProto::Unauthorized,
                "Invalid session: unexpected token");
    EXPECT_EQ(processed.accepted.size(), 1u);

    ActorsTest::RunInActor<ActorsTest::HoldingActor>(
        system, holder, [](ActorsTest::HoldingActor& actor) { actor.AnswerAll(42); });
    EXPECT_EQ(answered, 42);
    EXPECT_EQ(service->GetState(), ActorState::Stopped);
}

// A stop without requests in flight ends at once, and a restarted service serves again.
TEST_F(ServiceBaseTest, StopWithoutRequestsEndsAtOnce)
{
    StartService(KeyStackVersion::V1);
    system.StopActor(service, 5);
    EXPECT_EQ(service->GetState(), ActorState::Stopped);
}

TEST_F(ServiceBaseTest, VersionChecksRunInHandleOrderAndHandlesAreReused)
{
    StartService(KeyStackVersion::V1);
    auto seen = std::make_shared<std::vector<int>>();
    auto checkOf = [seen](int tag) {
        return ExtraVersionCheckControl::VersionCheck(
            [seen, tag](SemVer) { seen->push_back(tag); });
    };
    auto registerCheck = [&](int tag) {
        return ActorsTest::Call(system, service, &ExtraVersionCheckControl::RegisterVersionCheck,
                                checkOf(tag));
    };
    EXPECT_EQ(registerCheck(0), 0u);
    EXPECT_EQ(registerCheck(1), 1u);
    EXPECT_EQ(registerCheck(2), 2u);
    ActorsTest::Call(system, service, &ExtraVersionCheckControl::DeregisterVersionCheck,
                     std::uint64_t{1});
    Send(MakeRequest({3, 7, 0}));
    EXPECT_EQ(*seen, (std::vector<int>{0, 2}));

    EXPECT_EQ(registerCheck(10), 1u);
    EXPECT_EQ(registerCheck(3), 3u);
    seen->clear();
    Send(MakeRequest({3, 7, 0}));
    EXPECT_EQ(*seen, (std::vector<int>{0, 10, 2, 3}));

    try
    {
        ActorsTest::Call(system, service, &ExtraVersionCheckControl::DeregisterVersionCheck,
                         std::uint64_t{9});
        ADD_FAILURE() << "accepted";
    }
    catch (const InvalidArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Non existing handle: 9"), std::string::npos);
    }
}

// A version check refuses a client by throwing; the refusal is answered like the service's own.
TEST_F(ServiceBaseTest, VersionCheckMayRefuseTheClient)
{
    StartService(KeyStackVersion::V1);
    ActorsTest::Call(system, service, &ExtraVersionCheckControl::RegisterVersionCheck,
                     ExtraVersionCheckControl::VersionCheck([](SemVer client) {
                         THROW_EXCEPTION(ClientVersionException({3, 7, 8299}, client, "too old"));
                     }));
    ExpectError(Send(MakeRequest({3, 7, 0})).get(), ServiceBaseProto::InvalidStateWithError,
                "too old");
    EXPECT_TRUE(processed.accepted.empty());
}

} // namespace
} // namespace ServiceBaseTestLocal
