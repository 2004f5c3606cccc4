/*
 * Drives the auth proxy against a scripted service on a test actor system and checks both
 * directions of its mapping: the request message the service receives and the record the caller
 * gets back. A test pushes an answer into the shared script, then starts an operation through the
 * fixture, which runs the system until idle and hands back a future. The answer has to be in the
 * script first, because starting a call already runs it. Results of different types are folded
 * into one record, so that one table and one comparison serve all operations. Further tests cover
 * absent answer parts, a refusal and a timeout.
 */
#include "Session/AuthProxy.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Session/AuthMessage.pb.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Service/CallFailure.h"
#include "Support/Service/ProbeProxy.h"
#include "Support/Service/ScriptedService.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AuthProxyTestLocal {
namespace {

using ServiceTest::Answer;
using ServiceTest::FailureOf;
using ServiceTest::IsReady;

// A successful answer whose payload is `fill`'s.
Answer Answering(std::function<void(AuthResponseMsg&)> fill)
{
    // The lambda keeps its own copy of fill, so the answer can wait in the script after this
    // function returns. MutableExtension creates the payload when it is asked for, so a fill that
    // does nothing still gives a present, empty payload, unlike a plain Success().
    return Answer::Success([fill](const RequestMessage&, ResponseMessage& response) {
        fill(*response.GetContent().MutableExtension(auth_response));
    });
}

// The three operations' results in one comparable form.
struct Result
{
    // An operation fills its own member only; the other two stay default on both sides of the
    // comparison and so compare equal.
    AuthChallengeParams challenge;
    AuthCompletedParams completed;
    TokensParams tokens;
};

// The list sizes are asserted before the loops index both sides, as a shorter expected list would
// be read past its end. A failed ASSERT leaves this function only: the token checks are then
// skipped, but the calling test goes on.
void ExpectEqual(const Result& actual, const Result& expected)
{
    EXPECT_EQ(actual.challenge.loginType, expected.challenge.loginType);
    EXPECT_EQ(actual.challenge.nonce, expected.challenge.nonce);
    ASSERT_EQ(actual.challenge.scram.size(), expected.challenge.scram.size());
    for (std::size_t index = 0; index < actual.challenge.scram.size(); ++index)
    {
        EXPECT_EQ(actual.challenge.scram[index].salt, expected.challenge.scram[index].salt);
        EXPECT_EQ(actual.challenge.scram[index].iterations,
                  expected.challenge.scram[index].iterations);
    }
    ASSERT_EQ(actual.challenge.rozo.size(), expected.challenge.rozo.size());
    for (std::size_t index = 0; index < actual.challenge.rozo.size(); ++index)
    {
        EXPECT_EQ(actual.challenge.rozo[index].keyData, expected.challenge.rozo[index].keyData);
    }
    EXPECT_EQ(actual.completed.accessToken, expected.completed.accessToken);
    EXPECT_EQ(actual.completed.refreshToken, expected.completed.refreshToken);
    EXPECT_EQ(actual.tokens.accessToken, expected.tokens.accessToken);
    EXPECT_EQ(actual.tokens.refreshToken, expected.tokens.refreshToken);
}

// The Start methods are public because the call builders further down are free functions whose
// lambdas reach the fixture from outside, not through a derived test class.
class AuthProxyTest : public ::testing::Test
{
public:
    AuthProxyTest()
    {
        // Created before the proxy, whose factory reads the service member to learn where to send
        // its requests.
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "AuthService", [this] {
            return std::make_unique<ServiceTest::ScriptedService>(script);
        });
        proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "AuthProxy", [this] {
            // The proxy runs on the virtual clock, so the timeout test can move 30 seconds forward
            // with AdvanceTime instead of waiting for them.
            return std::make_unique<ServiceTest::OnVirtualClock<AuthProxy>>(service);
        });
        // Runs what the two creations queued before a test sends its first call.
        system.RunUntilIdle();
    }

    // The 5 is the call's priority, which the mapping test finds again in the request envelope.
    // The future need not be ready on return: if the script delays its answer, the system goes
    // idle with the call still open.
    std::future<std::unique_ptr<AuthChallengeParams>> StartInit(const AuthInitParams& params)
    {
        auto future = ActorsTest::SendCall(5, proxy, &AuthProxyBase::AuthInit, params);
        system.RunUntilIdle();
        return future;
    }

    std::future<std::unique_ptr<AuthCompletedParams>> StartProof(const AuthProofParams& params)
    {
        auto future = ActorsTest::SendCall(5, proxy, &AuthProxyBase::AuthProof, params);
        system.RunUntilIdle();
        return future;
    }

    // Renewal yields its record by value, while the other two operations yield a unique_ptr.
    std::future<TokensParams> StartRenewal(const RenewTokensParams& params)
    {
        auto future = ActorsTest::SendCall(5, proxy, &AuthProxyBase::RenewTokens, params);
        system.RunUntilIdle();
        return future;
    }

    // One call of the operation, run to its end; the record it returned.
    Result Run(const std::function<Result(AuthProxyTest&)>& call) { return call(*this); }

protected:
    TestActorSystem system;
    // Shared with the service actor, so answers pushed after the actor was created still reach it,
    // and the test can read back the requests it recorded.
    std::shared_ptr<ServiceTest::ServiceScript> script =
        std::make_shared<ServiceTest::ServiceScript>();
    ActorRef service;
    ActorRef proxy;
};

// One operation: the record it is called with, the request the hub must see, the hub's answer
// and the record the caller must get.
struct MappingCase
{
    const char* name;
    // A function rather than a finished result, because the row's answer must be in the script
    // before the call starts.
    std::function<Result(AuthProxyTest&)> call;
    // Fills an empty message with exactly the fields the proxy is expected to set; the test
    // compares the serialized bytes.
    std::function<void(AuthRequestMsg&)> expectedRequest;
    std::function<void(AuthResponseMsg&)> answer;
    Result expected;
};

// Builds expected and actual results alike, as do the two functions after it.
Result ChallengeResult(AuthChallengeParams challenge)
{
    Result result;
    result.challenge = std::move(challenge);
    return result;
}

Result CompletedResult(SecureString access, SecureString refresh)
{
    Result result;
    result.completed = AuthCompletedParams{std::move(access), std::move(refresh)};
    return result;
}

Result TokensResult(SecureString access, SecureString refresh)
{
    Result result;
    result.tokens = TokensParams{std::move(access), std::move(refresh)};
    return result;
}

std::function<Result(AuthProxyTest&)> Init(AuthInitParams params)
{
    // The record is copied out of the unique_ptr that get() returns, before that temporary dies at
    // the end of the expression. If the call failed, get() throws here, inside the running test.
    return [params](AuthProxyTest& test) { return ChallengeResult(*test.StartInit(params).get()); };
}

std::function<Result(AuthProxyTest&)> Proof(AuthProofParams params)
{
    return [params](AuthProxyTest& test) {
        // The returned record is held in a local because two fields are read from it, and a future
        // gives its value only once.
        const auto completed = test.StartProof(params).get();
        return CompletedResult(completed->accessToken, completed->refreshToken);
    };
}

std::function<Result(AuthProxyTest&)> Renew(RenewTokensParams params)
{
    return [params](AuthProxyTest& test) {
        const TokensParams tokens = test.StartRenewal(params).get();
        return TokensResult(tokens.accessToken, tokens.refreshToken);
    };
}

// The explicit length of 16 is needed because the first byte is zero: without it the string would
// end there and be empty. The last byte, 0xff, never occurs in UTF-8 text, so the nonce has to
// travel as raw bytes.
const std::string ClientNonce("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\xff",
                              16);

TEST_F(AuthProxyTest, RecordsAndMessagesMapBothWays)
{
    const std::vector<MappingCase> cases = {
        {"init and a challenge of both kinds", Init({"alice", ClientNonce}),
         [](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::INIT);
             m.mutable_init()->set_user_name("alice");
             m.mutable_init()->set_client_nonce(ClientNonce);
         },
         [](AuthResponseMsg& m) {
             AuthResponseMsg::AuthChallenge& c = *m.mutable_challenge();
             c.set_login_type("SCRAM");
             c.set_nonce(ClientNonce + "hub");
             c.add_rozo()->set_key_data("key one");
             c.add_rozo()->set_key_data("key two");
             auto* first = c.add_scram();
             // The length of 5 keeps the zero byte inside the salt; without it only "s" would be
             // sent, and a mapping that cuts at a zero byte would go unnoticed.
             first->set_salt(std::string("s\0one", 5));
             first->set_iterations(15000);
             auto* second = c.add_scram();
             second->set_salt("s2");
             // The largest unsigned 32-bit value, with all bits set. The record's count is signed,
             // so the expected result below holds the same bits as -1.
             second->set_iterations(4294967295u);
         },
         ChallengeResult({"SCRAM",
                          ClientNonce + "hub",
                          {{std::string("s\0one", 5), 15000}, {"s2", -1}},
                          {{"key one"}, {"key two"}}})},
        {"two SCRAM entries and no Rozo entry", Init({"", ""}),
         [](AuthRequestMsg& m) {
             // An empty string that has been set still counts as set and takes part in the
             // serialized bytes, so the proxy must set both fields even when the caller's values
             // are empty.
             m.set_type(AuthRequestMsg::INIT);
             m.mutable_init()->set_user_name("");
             m.mutable_init()->set_client_nonce("");
         },
         [](AuthResponseMsg& m) {
             AuthResponseMsg::AuthChallenge& c = *m.mutable_challenge();
             c.set_login_type("L");
             // The order runs against both salt ("b" before "a") and count (20000 before 15000),
             // so a mapping that sorted the entries either way would fail.
             auto* first = c.add_scram();
             first->set_salt("b");
             first->set_iterations(20000);
             auto* second = c.add_scram();
             second->set_salt("a");
             second->set_iterations(15000);
         },
         ChallengeResult({"L", "", {{"b", 20000}, {"a", 15000}}, {}})},
        {"proofs go each to its own field in order", Proof({"nonce", {"C1", "C2"}, {"A", "B"}}),
         [](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::PROOF);
             m.mutable_proof()->set_nonce("nonce");
             // The record lists the SCRAM proofs first and the Rozo proofs second. The distinct
             // values C1, C2 and A, B show up a swap of the two lists as well as a change of order
             // within one.
             m.mutable_proof()->add_rozo_proofs("A");
             m.mutable_proof()->add_rozo_proofs("B");
             m.mutable_proof()->add_scram_proofs("C1");
             m.mutable_proof()->add_scram_proofs("C2");
         },
         [](AuthResponseMsg& m) {
             m.mutable_completed()->mutable_tokens()->set_access_token("access");
             m.mutable_completed()->mutable_tokens()->set_refresh_token("refresh");
         },
         CompletedResult("access", "refresh")},
        {"proof with empty lists", Proof({"n", {}, {}}),
         [](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::PROOF);
             // Empty lists add no bytes to a message, so the type and the nonce are all that is
             // expected.
             m.mutable_proof()->set_nonce("n");
         },
         [](AuthResponseMsg& m) {
             // The access token is left unset and must read as an empty string, not as a failure.
             m.mutable_completed()->mutable_tokens()->set_refresh_token("refresh only");
         },
         CompletedResult("", "refresh only")},
        {"renewal with an empty refresh token", Renew({""}),
         [](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::TOKEN_RENEWAL);
             m.mutable_renew_tokens()->set_refresh_token("");
         },
         [](AuthResponseMsg& m) {
             m.mutable_tokens()->set_access_token("a2");
             m.mutable_tokens()->set_refresh_token("r2");
         },
         TokensResult("a2", "r2")},
    };
    for (const MappingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        script->Push(Answering(c.answer));
        // The script keeps its record of requests across rows, so the count before the call is
        // what shows that this row sent exactly one.
        const std::size_t before = script->ReceivedCount();
        ExpectEqual(Run(c.call), c.expected);

        const auto received = script->Received();
        ASSERT_EQ(received.size(), before + 1);
        const ServiceBaseProto::RequestMsg& envelope = received.back().envelope;
        AuthRequestMsg expected;
        c.expectedRequest(expected);
        // Comparing serialized bytes also catches a field the proxy sets without need, which a
        // check of single fields would miss.
        EXPECT_EQ(envelope.GetExtension(auth_request).SerializeAsString(),
                  expected.SerializeAsString());
        // None of the three operations sends a session token. The timeout of 30000 ms is the
        // proxy's own, while the priority is the 5 given to SendCall.
        EXPECT_FALSE(envelope.has_session_token());
        EXPECT_EQ(envelope.timeout_ms(), 30000u);
        EXPECT_EQ(envelope.priority(), 5);
    }
}

TEST_F(AuthProxyTest, AbsentAnswerPartsReadAsEmptyRecords)
{
    // Each operation reads its own part only: the others' parts read as absent.
    const auto othersParts = [](AuthResponseMsg& m) {
        m.mutable_tokens()->set_access_token("renewed");
        m.mutable_completed()->mutable_tokens()->set_access_token("completed");
    };
    struct Case
    {
        const char* name;
        Answer answer;
        // What proof and renewal must return for this row's answer. Init has no such field, since
        // no row carries a challenge and its result is empty in each.
        SecureString completedAccess;
        SecureString renewedAccess;
    };
    const std::vector<Case> cases = {
        {"no payload", Answer::Success(), "", ""},
        {"an empty payload", Answering([](AuthResponseMsg&) {}), "", ""},
        {"a completed login without tokens",
         Answering([](AuthResponseMsg& m) { m.mutable_completed()->mutable_tokens(); }), "", ""},
        {"the other operations' parts", Answering(othersParts), "completed", "renewed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same answer is pushed again before each of the three calls, so all operations read
        // an identical message.
        script->Push(c.answer);
        ExpectEqual(Run(Init({"u", ClientNonce})), Result{});
        script->Push(c.answer);
        ExpectEqual(Run(Proof({"n", {"p"}, {}})), CompletedResult(c.completedAccess, ""));
        script->Push(c.answer);
        ExpectEqual(Run(Renew({"r"})), TokensResult(c.renewedAccess, ""));
    }
}

TEST_F(AuthProxyTest, RefusedLoginReachesTheCallerWithTheHubsText)
{
    script->Push(Answer::Error(6, "wrong password"));
    auto refused = StartProof({"n", {"p"}, {}});
    // Error code 6 arrives as an UnauthorizedException, with the hub's text unchanged and no
    // prefix added.
    EXPECT_EQ(FailureOf<UnauthorizedException>(refused), "wrong password");
}

TEST_F(AuthProxyTest, UnansweredCallTimesOutAndTheLateAnswerIsDropped)
{
    // The answer is due at 32000 ms, after the call's limit of 30000 ms. The steps below stop at
    // 29999 (still open), 31000 (timed out, answer not yet sent) and 33000 (answer arrived late).
    script->Push(Answer::Delayed(32000, Answering([](AuthResponseMsg& m) {
                                     m.mutable_tokens()->set_access_token("late");
                                 })));
    // Serves the last call of the test, once the delayed answer has been used up.
    script->SetDefault(
        Answering([](AuthResponseMsg& m) { m.mutable_tokens()->set_access_token("next"); }));
    LogCapture capture;
    auto renewal = StartRenewal({"r"});
    system.AdvanceTime(29999);
    EXPECT_FALSE(IsReady(renewal));
    system.AdvanceTime(1001);
    EXPECT_EQ(FailureOf<TimeoutException>(renewal),
              "AuthProxy: Call to the Zeltorane Filespaces service timed out.");

    system.AdvanceTime(2000);
    // The late answer finds no call waiting under its id and leaves nothing but this Info line.
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "with an invalid id"));
    // The proxy goes on serving: the next call gets its own answer, not the late one.
    EXPECT_EQ(Run(Renew({"r"})).tokens.accessToken, "next");
}

} // namespace
} // namespace AuthProxyTestLocal
