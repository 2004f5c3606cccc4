#include "Session/SessionMessages.h"

#include "Common/Tuple/TupleTestUtils.h"
#include "Session/AuthMessage.pb.h"
#include "Session/SessionRequest.pb.h"
#include "Support/Service/WireCases.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SessionMessagesTestLocal {
namespace {

using TupleTest::FromHex;
using TupleTest::ToHex;

const std::string Nonce = FromHex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");

using ServiceTest::Build;

TEST(SessionMessagesTest, MessagesGiveTheirWireBytes)
{
    const std::vector<ServiceTest::WireCase> cases = {
        {"default auth request", Build<AuthRequestMsg>([](AuthRequestMsg&) {}), "", false},
        {"auth init", Build<AuthRequestMsg>([](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::INIT);
             m.mutable_init()->set_user_name("u");
             m.mutable_init()->set_client_nonce(Nonce);
         }),
         "08 01 12 15 0A 01 75 12 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", true},
        {"proof lists keep their order", Build<AuthRequestMsg>([](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::PROOF);
             m.mutable_proof()->set_nonce("n");
             m.mutable_proof()->add_rozo_proofs("r1");
             m.mutable_proof()->add_rozo_proofs("r2");
             m.mutable_proof()->add_scram_proofs("s");
         }),
         "08 02 1A 0E 0A 01 6E 12 02 72 31 12 02 72 32 1A 01 73", true},
        {"token renewal", Build<AuthRequestMsg>([](AuthRequestMsg& m) {
             m.set_type(AuthRequestMsg::TOKEN_RENEWAL);
             m.mutable_renew_tokens()->set_refresh_token("r");
         }),
         "08 03 22 03 0A 01 72", true},
        {"empty auth response", Build<AuthResponseMsg>([](AuthResponseMsg&) {}), "", true},
        {"challenge without nonce",
         Build<AuthResponseMsg::AuthChallenge>(
             [](AuthResponseMsg::AuthChallenge& m) { m.set_login_type("DEFAULT"); }),
         "0A 07 44 45 46 41 55 4C 54", true},
        {"scram entry without iterations",
         Build<AuthResponseMsg::AuthChallenge>([](AuthResponseMsg::AuthChallenge& m) {
             m.set_login_type("L");
             m.add_scram()->set_salt("s");
         }),
         "0A 01 4C 22 03 0A 01 73", false},
        {"completed login without tokens",
         Build<AuthResponseMsg::AuthCompleted>(
             [](AuthResponseMsg::AuthCompleted& m) { m.mutable_tokens(); }),
         "0A 00", true},
        {"default session request", Build<SessionRequestMsg>([](SessionRequestMsg&) {}), "", false},
        {"login with a one-byte token", Build<SessionRequestMsg>([](SessionRequestMsg& m) {
             m.set_type(SessionRequestMsg::LOGIN);
             m.mutable_login()->set_access_token("t");
         }),
         "08 02 1A 03 0A 01 74", true},
        {"legacy login with an empty second token",
         Build<SessionRequestMsg>([](SessionRequestMsg& m) {
             m.set_type(SessionRequestMsg::LEGACY_LOGIN);
             m.mutable_legacy_login()->set_id_token("a");
             m.mutable_legacy_login()->set_access_token("");
         }),
         "08 01 12 05 0A 01 61 12 00", true},
        {"legacy login without its second token",
         Build<SessionRequestMsg>([](SessionRequestMsg& m) {
             m.set_type(SessionRequestMsg::LEGACY_LOGIN);
             m.mutable_legacy_login()->set_id_token("a");
         }),
         "08 01 12 03 0A 01 61", false},
        {"session answer without a token", Build<SessionResponseMsg>([](SessionResponseMsg& m) {
             m.set_type(SessionRequestMsg::LOGIN);
         }),
         "08 02", true},
        {"session answer", Build<SessionResponseMsg>([](SessionResponseMsg& m) {
             m.set_type(SessionRequestMsg::LEGACY_LOGIN);
             m.set_session_token("st");
         }),
         "08 01 12 02 73 74", true},
    };
    ServiceTest::ExpectWireCases(cases);
}

TEST(SessionMessagesTest, DefaultsReadAsThePartsSay)
{
    const AuthRequestMsg auth;
    EXPECT_FALSE(auth.has_type());
    EXPECT_EQ(auth.type(), AuthRequestMsg::INIT);
    EXPECT_EQ(auth.init().user_name(), "");
    const AuthResponseMsg answer;
    EXPECT_EQ(answer.challenge().login_type(), "");
    EXPECT_EQ(answer.challenge().scram_size(), 0);
    EXPECT_EQ(answer.completed().tokens().access_token(), "");
    EXPECT_EQ(answer.tokens().refresh_token(), "");
    const SessionRequestMsg session;
    EXPECT_EQ(session.type(), SessionRequestMsg::LEGACY_LOGIN);
    EXPECT_EQ(session.login().access_token(), "");
    const SessionResponseMsg sessionAnswer;
    EXPECT_EQ(sessionAnswer.type(), SessionRequestMsg::LEGACY_LOGIN);
    EXPECT_EQ(sessionAnswer.session_token(), "");

    RegisterSessionMessages();
    EXPECT_EQ(AuthRequestMsg_Type_Name(AuthRequestMsg::TOKEN_RENEWAL), "TOKEN_RENEWAL");
    EXPECT_EQ(SessionRequestMsg_Type_Name(SessionRequestMsg::LOGIN), "LOGIN");
}

// A type value outside the enum is kept as an unknown varint and written back after the known
// fields; the type stays unset, so the message is not initialised.
TEST(SessionMessagesTest, UnknownTypeValuesAreKeptAndWrittenBack)
{
    std::vector<ServiceTest::UnknownValueCase> cases;
    cases.push_back({"auth request", std::make_unique<AuthRequestMsg>(), "08 04 22 03 0A 01 72",
                     "22 03 0A 01 72 08 04"});
    cases.push_back({"session request", std::make_unique<SessionRequestMsg>(),
                     "08 03 1A 03 0A 01 74", "1A 03 0A 01 74 08 03"});
    cases.push_back({"session answer", std::make_unique<SessionResponseMsg>(), "08 03 12 02 73 74",
                     "12 02 73 74 08 03"});
    ServiceTest::ExpectUnknownValuesKept(cases);
    const auto& auth = static_cast<const AuthRequestMsg&>(*cases[0].message);
    EXPECT_FALSE(auth.has_type());
    EXPECT_EQ(auth.renew_tokens().refresh_token(), "r");
    const auto& session = static_cast<const SessionRequestMsg&>(*cases[1].message);
    EXPECT_FALSE(session.has_type());
    EXPECT_EQ(session.login().access_token(), "t");
    const auto& answer = static_cast<const SessionResponseMsg&>(*cases[2].message);
    EXPECT_FALSE(answer.has_type());
    EXPECT_EQ(answer.session_token(), "st");

    // Clearing drops the kept bytes and resets the type's default.
    cases[1].message->Clear();
    EXPECT_EQ(cases[1].message->SerializePartialAsString(), "");
    EXPECT_EQ(session.type(), SessionRequestMsg::LEGACY_LOGIN);
}

TEST(SessionMessagesTest, MergeKeepsEverySubMessageAndAppendsLists)
{
    AuthRequestMsg target;
    target.mutable_init()->set_user_name("u");
    target.mutable_proof()->add_scram_proofs("a");
    AuthRequestMsg source;
    source.set_type(AuthRequestMsg::PROOF);
    source.mutable_proof()->set_nonce("n");
    source.mutable_proof()->add_scram_proofs("b");
    target.MergeFrom(source);
    EXPECT_EQ(target.type(), AuthRequestMsg::PROOF);
    EXPECT_EQ(target.init().user_name(), "u");
    EXPECT_EQ(target.proof().nonce(), "n");
    ASSERT_EQ(target.proof().scram_proofs_size(), 2);
    EXPECT_EQ(target.proof().scram_proofs(1), "b");

    SessionRequestMsg session;
    session.mutable_legacy_login()->set_id_token("i");
    SessionRequestMsg login;
    login.mutable_login()->set_access_token("t");
    session.MergeFrom(login);
    EXPECT_TRUE(session.has_legacy_login());
    EXPECT_TRUE(session.has_login());
}

TEST(SessionMessagesTest, EnvelopesParseEachExtensionTyped)
{
    RegisterSessionMessages();
    ServiceBaseProto::RequestMsg request;
    request.set_request_id(1);
    request.set_client_major(3);
    request.set_client_minor(7);
    request.MutableExtension(session_request)->set_type(SessionRequestMsg::LOGIN);
    request.MutableExtension(session_request)->mutable_login()->set_access_token("t");
    request.MutableExtension(auth_request)->set_type(AuthRequestMsg::TOKEN_RENEWAL);
    request.MutableExtension(auth_request)->mutable_renew_tokens()->set_refresh_token("r");
    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(1);
    response.mutable_error()->set_type(ServiceBaseProto::Success);
    response.set_server_major(3);
    response.set_server_minor(7);
    response.MutableExtension(session_response)->set_type(SessionRequestMsg::LOGIN);
    response.MutableExtension(session_response)->set_session_token("s");
    response.MutableExtension(auth_response)->mutable_tokens()->set_access_token("a");

    ServiceBaseProto::RequestMsg parsedRequest;
    ASSERT_TRUE(parsedRequest.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(parsedRequest.unknown_fields(), "");
    EXPECT_EQ(parsedRequest.GetExtension(session_request).login().access_token(), "t");
    EXPECT_EQ(parsedRequest.GetExtension(auth_request).renew_tokens().refresh_token(), "r");
    ServiceBaseProto::ResponseMsg parsedResponse;
    ASSERT_TRUE(parsedResponse.ParseFromString(response.SerializeAsString()));
    EXPECT_EQ(parsedResponse.unknown_fields(), "");
    EXPECT_EQ(parsedResponse.GetExtension(session_response).session_token(), "s");
    EXPECT_EQ(parsedResponse.GetExtension(auth_response).tokens().access_token(), "a");

    // A payload that misses a required field leaves the whole envelope uninitialised.
    request.MutableExtension(session_request)->mutable_login()->clear_access_token();
    EXPECT_FALSE(request.IsInitialized());
    // An answer without the payload reads as the default answer.
    response.ClearExtension(session_response);
    EXPECT_EQ(response.GetExtension(session_response).session_token(), "");
}

} // namespace
} // namespace SessionMessagesTestLocal
