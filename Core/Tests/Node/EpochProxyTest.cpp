/*
 * Runs an EpochProxy actor against a scripted service on a test actor system and checks what it
 * sends, returns and throws. A test pushes answers to the shared script, then calls through
 * Connect or Report, which drain the system before they hand back the future. A refusal in the
 * payload also reaches the failure handler, and the default handler appends its text to the
 * fixture's list, so that list tells refusals from other failures. The last test checks the epoch
 * exceptions by themselves, without an actor.
 */
#include "Node/EpochProxy.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/Tuple/TupleTestUtils.h"
#include "Node/Epoch.pb.h"
#include "Node/EpochExceptions.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace EpochProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;
using TupleTest::ToHex;
using EpochFuture = std::future<std::uint64_t>;

// A successful answer whose epoch payload `fill` sets.
Answer Epoch(std::function<void(EpochResponseMsg&)> fill)
{
    // `fill` is captured by value because the answer outlives this call. MutableExtension creates
    // the payload, so it is present even when `fill` sets nothing.
    return Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(epoch_response));
    });
}

// The envelope succeeds and only the payload carries the refusal, unlike Answer::Error, which
// fails the envelope itself.
Answer Refused(EpochResponseMsg::ResultCode code)
{
    return Epoch([code](EpochResponseMsg& answer) { answer.set_result(code); });
}

class EpochProxyTest : public ::testing::Test
{
protected:
    EpochProxyTest()
    {
        // The service comes first: the proxy's factory reads the `service` member when it runs, so
        // the reference must be set by then.
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "EpochService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        // The actor name matters to the tests: the time-out text expected further down starts with
        // it.
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "RemoteEpochService", [this] {
            return std::make_unique<ServiceTest::OnVirtualClock<EpochProxy>>(
                service, ActorRef(), ActorRef(),
                [this](const std::string& text) { failures.push_back(text); });
        });
        system.RunUntilIdle();
    }

    // With an answer scripted, the future is ready on return. After Answer::Drop it is still
    // pending, and the test has to advance the clock to finish it.
    EpochFuture Connect(std::uint32_t node, std::uint64_t startEpoch)
    {
        EpochFuture future =
            ActorsTest::SendCall(0, proxy, &EpochBase::ConnectEpoch, NodeId(node), startEpoch);
        system.RunUntilIdle();
        return future;
    }

    // Works as Connect does. The last two arguments are both 64-bit integers, so swapping epoch
    // and connection would still compile.
    EpochFuture Report(std::uint32_t node, std::uint64_t epoch, std::uint64_t connection)
    {
        EpochFuture future = ActorsTest::SendCall(0, proxy, &EpochBase::ReportEpoch, NodeId(node),
                                                  epoch, connection);
        system.RunUntilIdle();
        return future;
    }

    // Replaces the handler given at construction. The exchange is complete when this returns,
    // which the test of the replaced handler relies on.
    void SetHandler(EpochFailureHandler handler)
    {
        ActorsTest::Call(system, proxy, &EpochProxyControl::SetEpochFailureHandler,
                         std::move(handler));
    }

    TestActorSystem system;
    // Filled by its default initializer before the constructor body runs, so the service's factory
    // finds it set.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
    // Texts the default handler received, in order. Once SetHandler has replaced that handler,
    // nothing is added here any more.
    std::vector<std::string> failures;
};

// The four answers are taken in call order. Zero is a proper value when its field is present, so
// the proxy must go by presence. No answer sets a result, which then reads as OK.
TEST_F(EpochProxyTest, CallsSendTheirPayloadAndReturnTheAnsweredValue)
{
    script->Push(Epoch([](EpochResponseMsg& answer) { answer.set_connection(5); }));
    script->Push(Epoch([](EpochResponseMsg& answer) { answer.set_connection(0); }));
    script->Push(Epoch([](EpochResponseMsg& answer) { answer.set_previous_epoch(300); }));
    // Both values are present here: a report has to return the previous epoch, 0, and not the
    // connection, 9.
    script->Push(Epoch([](EpochResponseMsg& answer) {
        answer.set_previous_epoch(0);
        answer.set_connection(9);
    }));
    EXPECT_EQ(Connect(7, 300).get(), 5u);
    EXPECT_EQ(Connect(7, 0).get(), 0u);
    EXPECT_EQ(Report(7, 301, 5).get(), 300u);
    EXPECT_EQ(Report(4294967295u, 0, 0).get(), 0u);

    const std::vector<ServiceTest::ReceivedRequest> received = script->Received();
    // Stops the test on a wrong count, since the loop below indexes four payloads by the same
    // number.
    ASSERT_EQ(received.size(), 4u);
    // Tags 08, 10, 18 and 20 are fields 1 to 4: type, node id, epoch and connection. 300 is 2 *
    // 128 + 44, so it is sent as AC 02. A connect has no field 4, while a report writes it even
    // for 0.
    const char* const payloads[] = {
        "08 01 10 07 18 AC 02",
        "08 01 10 07 18 00",
        "08 02 10 07 18 AD 02 20 05",
        "08 02 10 FF FF FF FF 0F 18 00 20 00",
    };
    for (std::size_t i = 0; i < received.size(); ++i)
    {
        SCOPED_TRACE(i);
        const ServiceBaseProto::RequestMsg& envelope = received[i].envelope;
        EXPECT_EQ(ToHex(envelope.GetExtension(epoch_request).SerializeAsString()), payloads[i]);
        EXPECT_EQ(envelope.timeout_ms(), 30000u);
        EXPECT_FALSE(envelope.has_priority());
    }
    EXPECT_TRUE(failures.empty());
}

// A success without the value the call answers fails instead of handing out 0.
TEST_F(EpochProxyTest, ASuccessWithoutTheExpectedFieldIsAnInternalError)
{
    struct Case
    {
        const char* name;
        bool connect;
        Answer answer;
    };
    // Each row lacks the field its call returns: a connect needs connection, a report needs
    // previous_epoch. In the first row the 3 must not pass for a connection, and in the last an
    // explicit OK is not enough.
    const std::vector<Case> cases = {
        {"connect answered with previous_epoch only", true,
         Epoch([](EpochResponseMsg& answer) { answer.set_previous_epoch(3); })},
        {"connect answered without the epoch payload", true, Answer::Success()},
        {"report answered with connection only", false,
         Epoch([](EpochResponseMsg& answer) { answer.set_connection(3); })},
        {"report answered with result OK only", false,
         Epoch([](EpochResponseMsg& answer) { answer.set_result(EpochResponseMsg::OK); })},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        script->Push(row.answer);
        EpochFuture future = row.connect ? Connect(7, 1) : Report(7, 2, 3);
        EXPECT_EQ(FailureOf<InternalErrorException>(future), "Internal error.");
    }
    // A malformed success is not a refusal, so the handler stays out of it.
    EXPECT_TRUE(failures.empty());
}

// Each refused result calls the handler once, then fails naming the node and the result code.
TEST_F(EpochProxyTest, ARefusalCallsTheHandlerAndFailsWithNodeAndCode)
{
    struct Case
    {
        bool connect;
        std::uint32_t node;
        // The expected message ends with this code's number: 1 for ERROR_OUT_OF_CONNECTION, 2 for
        // ERROR_OUT_OF_DATE.
        EpochResponseMsg::ResultCode code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {true, 5, EpochResponseMsg::ERROR_OUT_OF_CONNECTION, "NodeId: 5 Error code: 1"},
        {false, 5, EpochResponseMsg::ERROR_OUT_OF_CONNECTION, "NodeId: 5 Error code: 1"},
        {false, 12, EpochResponseMsg::ERROR_OUT_OF_DATE, "NodeId: 12 Error code: 2"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.message);
        // The list outlives a row, and the check at the end of the loop expects exactly one text.
        failures.clear();
        script->Push(Refused(row.code));
        EpochFuture future = row.connect ? Connect(row.node, 1) : Report(row.node, 2, 3);
        // get() on a future that nothing completes would hang the test, so readiness is asserted
        // first.
        ASSERT_TRUE(IsReady(future));
        try
        {
            future.get();
            ADD_FAILURE() << "the call succeeded";
        }
        catch (const ReportEpochExtendedException& error)
        {
            EXPECT_EQ(error.GetNodeId(), row.node);
            EXPECT_EQ(error.GetErrorCode(), static_cast<std::uint64_t>(row.code));
            // A cast sideways: the caught type does not show whether the error was thrown wrapped,
            // only the run-time type does.
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            ASSERT_NE(wrapped, nullptr);
            EXPECT_EQ(std::string(wrapped->GetWhat()), row.message);
        }
        EXPECT_EQ(failures, std::vector<std::string>{"Epoch failure."});
    }
}

// The filespace client's handler throws its own failure: that one reaches the caller.
TEST_F(EpochProxyTest, AHandlerThatThrowsDecidesTheFailure)
{
    // The proxy's text becomes the start of this exception's message, and the handler adds its own
    // code, 2.
    SetHandler([](const std::string& text) { THROW_EXCEPTION(ReportEpochException(2, text)); });
    script->Push(Refused(EpochResponseMsg::ERROR_OUT_OF_DATE));
    EpochFuture future = Report(3, 2, 1);
    EXPECT_EQ(FailureOf<ReportEpochException>(future), "Epoch failure. Error code: 2");
}

// Calling an empty std::function throws std::bad_function_call, and that error reaches the caller
// in place of ReportEpochExtendedException.
TEST_F(EpochProxyTest, WithoutAHandlerARefusalFailsWithBadFunctionCall)
{
    SetHandler(nullptr);
    script->Push(Refused(EpochResponseMsg::ERROR_OUT_OF_CONNECTION));
    EpochFuture future = Connect(5, 1);
    ASSERT_TRUE(IsReady(future));
    EXPECT_THROW(future.get(), std::bad_function_call);
}

// The replaced handler is destroyed at the replacement; the new one serves the next refusal.
TEST_F(EpochProxyTest, AReplacedHandlerIsTheOneCalled)
{
    // After the move into the lambda the handler alone owns the token, so the weak pointer tells
    // whether a copy of that handler is still alive.
    auto oldToken = std::make_shared<int>(0);
    std::weak_ptr<int> oldAlive = oldToken;
    std::vector<std::string> oldTexts;
    std::vector<std::string> newTexts;
    SetHandler([&oldTexts, token = std::move(oldToken)](const std::string& text) {
        oldTexts.push_back(text);
    });
    EXPECT_FALSE(oldAlive.expired());
    SetHandler([&newTexts](const std::string& text) { newTexts.push_back(text); });
    EXPECT_TRUE(oldAlive.expired());

    script->Push(Refused(EpochResponseMsg::ERROR_OUT_OF_DATE));
    EpochFuture future = Connect(5, 1);
    EXPECT_EQ(FailureOf<ReportEpochExtendedException>(future), "NodeId: 5 Error code: 2");
    EXPECT_TRUE(oldTexts.empty());
    EXPECT_EQ(newTexts, std::vector<std::string>{"Epoch failure."});
    EXPECT_TRUE(failures.empty());
}

// The envelope's failures are the template's; the handler is not called for them.
TEST_F(EpochProxyTest, EnvelopeFailuresComeFromTheTemplate)
{
    script->Push(Answer::Error(7, "Epoch out of date"));
    EpochFuture epochError = Report(5, 2, 1);
    EXPECT_EQ(FailureOf<EpochServiceException>(epochError), "Epoch out of date");

    // Nothing answers a dropped request, so only the virtual clock can end it. The limit is 30000
    // ms: the call is pending at 29500 and has failed by 31000.
    script->Push(Answer::Drop());
    EpochFuture dropped = Connect(5, 1);
    system.AdvanceTime(29500);
    EXPECT_FALSE(IsReady(dropped));
    system.AdvanceTime(1500);
    EXPECT_EQ(FailureOf<TimeoutException>(dropped),
              "RemoteEpochService: Call to the Zeltorane Filespaces service timed out.");

    // With the heartbeat reported lost the next call fails at once, so no answer is scripted for
    // it.
    ActorsTest::Call(system, proxy, &HeartbeatObserver::OnHeartbeatChanged, false);
    EpochFuture refused = Connect(5, 1);
    EXPECT_EQ(FailureOf<TransportException>(refused),
              "Failed to establish connection to the Zeltorane Filespaces service.");
    EXPECT_TRUE(failures.empty());
}

} // namespace
} // namespace EpochProxyTestLocal

namespace EpochExceptionsTestLocal {

// The given text comes first, followed by a space and the numbers; an empty text leaves no leading
// space. Ids and codes print as unsigned, up to the largest value, and an exception made from text
// alone has code 0.
TEST(EpochExceptionsTest, MessagesNameTheNodeAndTheCode)
{
    EXPECT_STREQ(ReportEpochExtendedException(12, 2, "").what(), "NodeId: 12 Error code: 2");
    const ReportEpochExtendedException named(4294967295u, 1, "Refused.");
    EXPECT_STREQ(named.what(), "Refused. NodeId: 4294967295 Error code: 1");
    EXPECT_EQ(named.GetNodeId(), 4294967295u);
    EXPECT_EQ(named.GetErrorCode(), 1u);
    EXPECT_STREQ(ReportEpochException(2, "").what(), "Error code: 2");
    EXPECT_STREQ(ReportEpochException(18446744073709551615u, "Lost.").what(),
                 "Lost. Error code: 18446744073709551615");
    EXPECT_EQ(ReportEpochException("plain").GetErrorCode(), 0u);
}

} // namespace EpochExceptionsTestLocal
