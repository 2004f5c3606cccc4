/*
 * Checks how JSON replies become typed results and what each malformed reply raises. A test turns
 * text into an object with Json, hands it to a static parser of WebServiceResponseHelper, then
 * compares the fields or the failure. The workspace login reply nests a member-info object, so its
 * test and the member-info test both build on MemberReply. The failure contracts differ: member
 * info, both logins and the service account give one fixed UnauthorizedException text per parser,
 * filespace tokens give a WrongCredentialsException that names the missing member, and the
 * principal parser lets library exceptions through. The tests share only constant data, so they
 * can run in any order.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/UserSession/Utils/WebServiceResponseHelper.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace WebServiceReplyTestLocal {

using Auth::WebServiceResponseHelper;

// The text must hold a JSON object at its top: extract does not convert, so an array or a bare
// value throws here, before the parser under test is reached. The returned pointer shares
// ownership, so the object outlives the temporary Parser.
Poco::JSON::Object::Ptr Json(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Copies the characters into an ordinary string, so that a token can be compared with a literal
// and printed when the comparison fails.
std::string Plain(const SecureString& text)
{
    return std::string(text.begin(), text.end());
}

// Kept in lowercase with hyphens, the form in which Boost prints a UUID: the tests cast the parsed
// id back to text and compare it with this string.
const std::string MemberId = "6f1c4b52-8d0e-4a57-9a55-2e0f5c1d7b11";

// A member-info reply with one member replaced ("null" keeps the member with JSON null) or
// removed (an empty replacement).
std::string MemberReply(const std::string& member = "", const std::string& replacement = "")
{
    // The values are raw JSON, so a text value carries its own quotes, and a replacement has to as
    // well. The default member name "" matches no entry here, which is why MemberReply() gives the
    // full reply.
    std::vector<std::pair<std::string, std::string>> members = {
        {"id", "\"" + MemberId + "\""},
        {"user", R"({"email": "ann@example.com"})"},
        {"joinedOn", R"("2024-02-01T10:00:00Z")"},
        {"workspace", R"({"id": "ws-1"})"},
        {"ePrivateKeyByUserKey", R"("ePriv")"},
        {"eInvitationPrivateKeyByMemberKey", R"("eInv")"},
        {"invitation", R"({"eWorkspaceCommonKeyByInvitationKey": "eCommon"})"},
    };
    std::string text = "{";
    for (const auto& [name, value] : members)
    {
        // For MemberReply("id", "null") this yields null and the reply holds "id": null; for
        // MemberReply("id") it yields an empty string and the member is left out.
        const std::string written = name == member ? replacement : value;
        if (!written.empty())
        {
            // A size above 1 means that something already follows the opening brace. Testing the
            // text and not the position in the list keeps the JSON valid when the first entry is
            // dropped: without "id", "user" comes first and gets no comma.
            text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + written;
        }
    }
    return text + "}";
}

TEST(WebServiceReplyTest, MemberInfoTable)
{
    const auto full =
        WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(Json(MemberReply()));
    EXPECT_EQ(boost::lexical_cast<std::string>(full.id), MemberId);
    EXPECT_EQ(full.email, "ann@example.com");
    EXPECT_EQ(full.joinedOn, "2024-02-01T10:00:00Z");
    EXPECT_EQ(full.workspaceId, "ws-1");
    EXPECT_EQ(full.ePrivateKeyByUserKey, "ePriv");
    EXPECT_EQ(full.eInvitationPrivateKeyByMemberKey, "eInv");
    EXPECT_EQ(full.eWorkspaceCommonKeyByInvitationKey, "eCommon");

    // The user is optional as a whole: null and absent both leave the email unset. A user that is
    // present has to be an object with an email, as the first rows of the broken table show.
    for (const std::string& user : {std::string("null"), std::string()})
    {
        EXPECT_FALSE(WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(
                         Json(MemberReply("user", user)))
                         .email.has_value())
            << "user: " << user;
    }
    // A number is a text as far as the client cares.
    EXPECT_EQ(WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(
                  Json(MemberReply("joinedOn", "20240201")))
                  .joinedOn,
              "20240201");

    // Each row spoils one member of an otherwise full reply, so a failure can come only from that
    // member. An empty replacement removes it.
    const std::pair<std::string, std::string> broken[] = {
        {"user", "{}"},
        {"user", R"("ann@example.com")"},
        {"id", R"("not-a-uuid")"},
        {"id", ""},
        {"id", "null"},
        {"joinedOn", ""},
        {"workspace", R"("ws-1")"},
        {"workspace", "{}"},
        {"invitation", "null"},
        {"ePrivateKeyByUserKey", "null"},
    };
    for (const auto& [member, replacement] : broken)
    {
        // The message is the same for every row, so the member and its replacement are printed to
        // tell which row failed.
        EXPECT_EQ(ThrownMessage<UnauthorizedException>([&] {
                      WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(
                          Json(MemberReply(member, replacement)));
                  }),
                  "Invalid workspace member info response.")
            << member << ": " << replacement;
    }
    // A null object is reported like a malformed one here, whereas the filespace token parser
    // answers it with Poco::NullPointerException.
    EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                  [] { WebServiceResponseHelper::ParseWorkspaceMemberInfoResponse(nullptr); }),
              "Invalid workspace member info response.");
}

// The member-info object sits under "currentMember", so its faults surface through the login
// parser and must carry the login message, not the member-info one.
TEST(WebServiceReplyTest, WorkspaceLoginTakesTokenWorkspaceAndKeysAndReportsItsOwnFailure)
{
    const auto login = WebServiceResponseHelper::ParseWorkspaceLoginResponse(
        Json(R"({"tokens": {"accessToken": "jwt"}, "currentMember": )" + MemberReply() + "}"));
    EXPECT_EQ(Plain(login.accessToken), "jwt");
    EXPECT_EQ(login.workspaceId, "ws-1");
    EXPECT_EQ(login.ePrivateKeyByUserKey, "ePriv");
    EXPECT_EQ(login.eInvitationPrivateKeyByMemberKey, "eInv");
    EXPECT_EQ(login.eWorkspaceCommonKeyByInvitationKey, "eCommon");

    // The first row drops "joinedOn", which the checks above do not read from the login result:
    // the nested member still has to be complete for the login to pass.
    const std::string broken[] = {
        R"({"tokens": {"accessToken": "jwt"}, "currentMember": )" + MemberReply("joinedOn") + "}",
        R"({"tokens": {}, "currentMember": )" + MemberReply() + "}",
        R"({"tokens": {"accessToken": "jwt"}, "currentMember": )" + MemberReply("workspace") + "}",
        R"({"tokens": {"accessToken": "jwt"}})",
        R"({"tokens": null, "currentMember": )" + MemberReply() + "}",
    };
    for (const std::string& reply : broken)
    {
        EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                      [&] { WebServiceResponseHelper::ParseWorkspaceLoginResponse(Json(reply)); }),
                  "Invalid workspace login response.")
            << reply;
    }
}

TEST(WebServiceReplyTest, GlobalLoginAndServiceAccountTables)
{
    // The iteration count arrives as text here and must come out as the number 100000; a text that
    // is no number, such as "many" below, fails the reply.
    const auto login = WebServiceResponseHelper::ParseGlobalLoginResponse(
        Json(R"({"accessToken": "at", "userEncryptedKey": "uek", "userEncryptedKeySalt": "salt",
                 "userEncryptedKeyIterations": "100000"})"));
    EXPECT_EQ(Plain(login.accessToken), "at");
    EXPECT_EQ(login.userEncryptedKey, "uek");
    EXPECT_EQ(login.userEncryptedKeySalt, "salt");
    EXPECT_EQ(login.userEncryptedKeyIterations, 100000);
    // Each reply has one fault: the token absent, the token null, the count not numeric, the count
    // absent.
    const std::string brokenLogins[] = {
        R"({"userEncryptedKey": "uek", "userEncryptedKeySalt": "s", "userEncryptedKeyIterations": 1})",
        R"({"accessToken": null, "userEncryptedKey": "uek", "userEncryptedKeySalt": "s",
            "userEncryptedKeyIterations": 1})",
        R"({"accessToken": "at", "userEncryptedKey": "uek", "userEncryptedKeySalt": "s",
            "userEncryptedKeyIterations": "many"})",
        R"({"accessToken": "at", "userEncryptedKey": "uek", "userEncryptedKeySalt": "s"})",
    };
    for (const std::string& reply : brokenLogins)
    {
        EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                      [&] { WebServiceResponseHelper::ParseGlobalLoginResponse(Json(reply)); }),
                  "Invalid global login response.")
            << reply;
    }
    EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                  [] { WebServiceResponseHelper::ParseGlobalLoginResponse(nullptr); }),
              "Invalid global login response.");

    const auto account = WebServiceResponseHelper::ParseServiceAccountResponse(
        Json(R"({"id": "sa", "workspaceId": "ws", "memberId": "m", "name": "robot",
                 "serviceIdentity": {"eAccountKeyByServiceIdentitySecretKey": "wrapped"}})"));
    EXPECT_EQ(account.id, "sa");
    EXPECT_EQ(account.workspaceId, "ws");
    EXPECT_EQ(account.memberId, "m");
    EXPECT_EQ(account.name, "robot");
    EXPECT_EQ(account.eAccountKeyByServiceIdentitySecretKey, "wrapped");
    // The wrapped key lies one level down, so a "serviceIdentity" that is absent or an array fails
    // like a null top-level member.
    const std::string brokenAccounts[] = {
        R"({"id": "sa", "workspaceId": "ws", "memberId": "m", "name": "robot"})",
        R"({"id": "sa", "workspaceId": "ws", "memberId": "m", "name": "robot",
            "serviceIdentity": []})",
        R"({"id": "sa", "workspaceId": "ws", "memberId": null, "name": "robot",
            "serviceIdentity": {"eAccountKeyByServiceIdentitySecretKey": "wrapped"}})",
    };
    for (const std::string& reply : brokenAccounts)
    {
        EXPECT_EQ(ThrownMessage<UnauthorizedException>(
                      [&] { WebServiceResponseHelper::ParseServiceAccountResponse(Json(reply)); }),
                  "Invalid service account response.")
            << reply;
    }
}

TEST(WebServiceReplyTest, FilespaceTokenTable)
{
    // Taken before the parse, so that the steady receive time can be bracketed: not earlier than
    // this, and not later than a reading made after the parse.
    const auto before = std::chrono::steady_clock::now();
    const auto tokens = WebServiceResponseHelper::ParseFilespaceTokenResponse(
        Json(R"({"accessToken": "at", "accessTokenTtl": "3600", "refreshToken": "rt",
                 "refreshTokenTtl": 86400})"));
    EXPECT_EQ(Plain(tokens.accessToken), "at");
    EXPECT_EQ(tokens.accessTokenTtl, 3600u);
    EXPECT_EQ(Plain(tokens.refreshToken), "rt");
    EXPECT_EQ(tokens.refreshTokenTtl, 86400u);
    EXPECT_GE(tokens.receivedSteadyTime, before);
    EXPECT_LE(tokens.receivedSteadyTime, std::chrono::steady_clock::now());
    EXPECT_LE(tokens.receivedSystemTime, std::chrono::system_clock::now());
    // A default-constructed time point counts 0 from the epoch, so a positive count shows that the
    // parser filled the field in.
    EXPECT_GT(tokens.receivedSystemTime.time_since_epoch().count(), 0);

    // The message is either the whole expected text or the payload prefix, which the loop below
    // recognises by comparing it with the prefix itself.
    struct Case
    {
        std::string reply;
        std::string message;
    };
    const std::string payload = "Filespace login returned unexpected payload: ";
    // The order of the checks shows in the rows that lack several members: the first has neither
    // token and is reported for the access token, and the second also lacks the refresh ttl but is
    // reported for the access ttl. A ttl that is present but negative, as number or text, or not
    // numeric gives the payload message instead.
    const Case cases[] = {
        {R"({"accessTokenTtl": 1, "refreshTokenTtl": 1})",
         "Filespace login response is missing access token"},
        {R"({"accessToken": "at", "accessTokenTtl": null, "refreshToken": "rt"})",
         "Filespace login response is missing access token ttl"},
        {R"({"accessToken": "at", "accessTokenTtl": 1, "refreshTokenTtl": 1})",
         "Filespace login response is missing refresh token"},
        {R"({"accessToken": "at", "accessTokenTtl": 1, "refreshToken": "rt"})",
         "Filespace login response is missing refresh token ttl"},
        {R"({"accessToken": "at", "accessTokenTtl": -1, "refreshToken": "rt",
             "refreshTokenTtl": 1})",
         payload},
        {R"({"accessToken": "at", "accessTokenTtl": 1, "refreshToken": "rt",
             "refreshTokenTtl": "soon"})",
         payload},
        {R"({"accessToken": "at", "accessTokenTtl": "-1", "refreshToken": "rt",
             "refreshTokenTtl": 1})",
         payload},
    };
    for (const Case& test : cases)
    {
        const std::string message = ThrownMessage<WrongCredentialsException>(
            [&] { WebServiceResponseHelper::ParseFilespaceTokenResponse(Json(test.reply)); });
        if (test.message == payload)
        {
            // The cause follows.
            EXPECT_TRUE(message.starts_with(payload) && message.size() > payload.size()) << message;
        }
        else
        {
            EXPECT_EQ(message, test.message) << test.reply;
        }
    }
    EXPECT_THROW(WebServiceResponseHelper::ParseFilespaceTokenResponse(nullptr),
                 Poco::NullPointerException);
}

TEST(WebServiceReplyTest, CurrentPrincipalTable)
{
    const std::string group = "0b7a2c1e-54f3-4d8a-8f0e-1a2b3c4d5e6f";
    // The raw literals around each id end with an opening quote and begin with the closing one, so
    // the ids are spliced in as JSON strings. The number 3 in the key chain must come out as the
    // text "3".
    const auto principal = WebServiceResponseHelper::ParseCurrentPrincipalResponse(
        Json(R"({"principalId": ")" + MemberId + R"(", "isAdmin": true, "groupCryptos": [
                 {"principalId": ")" +
             group + R"(", "keyChain": ["k1", "k2", 3]},
                 {"principalId": ")" +
             MemberId + R"(", "keyChain": []}]})"));
    EXPECT_EQ(boost::lexical_cast<std::string>(principal.principalId), MemberId);
    EXPECT_TRUE(principal.isAdmin);
    // Stops the test on a wrong size, as the lines below index both entries.
    ASSERT_EQ(principal.groupCryptos.size(), 2u);
    EXPECT_EQ(boost::lexical_cast<std::string>(principal.groupCryptos[0].principalId), group);
    EXPECT_EQ(principal.groupCryptos[0].keyChain, (std::vector<std::string>{"k1", "k2", "3"}));
    EXPECT_TRUE(principal.groupCryptos[1].keyChain.empty());

    // Absent groups and groups that are an object instead of an array both read as no groups, not
    // as an error.
    for (const std::string& groups : {std::string(), std::string(R"(, "groupCryptos": {})")})
    {
        EXPECT_TRUE(
            WebServiceResponseHelper::ParseCurrentPrincipalResponse(
                Json(R"({"principalId": ")" + MemberId + R"(", "isAdmin": false)" + groups + "}"))
                .groupCryptos.empty());
    }

    // The failures are the libraries' own: "json" for the JSON library's, "uuid" for the UUID
    // cast's.
    const auto kindOf = [](const std::string& reply) -> std::string {
        try
        {
            WebServiceResponseHelper::ParseCurrentPrincipalResponse(Json(reply));
        }
        catch (const Poco::Exception&)
        {
            return "json";
        }
        catch (const boost::bad_lexical_cast&)
        {
            return "uuid";
        }
        catch (...)
        {
            // No row expects "other" or "nothing", so an exception of another type, or none at
            // all, fails the comparison with a word that says which it was.
            return "other";
        }
        return "nothing";
    };
    // Ends after a comma, so that a row can continue with its next member.
    const std::string head = R"({"principalId": ")" + MemberId + R"(", )";
    // Unlike a ttl, "isAdmin" is not converted: 1 and the text "true" are both refused. Group
    // entries are checked as strictly as the principal: a missing key chain or an entry that is no
    // object gives "json", a malformed id gives "uuid".
    const std::pair<std::string, std::string> broken[] = {
        {head + R"("isAdmin": 1})", "json"},
        {head + R"("isAdmin": "true"})", "json"},
        {head + "}", "json"},
        {R"({"principalId": "nope", "isAdmin": true})", "uuid"},
        {head + R"("isAdmin": true, "groupCryptos": [{"principalId": ")" + MemberId + R"("}]})",
         "json"},
        {head + R"("isAdmin": true, "groupCryptos": [{"principalId": "x", "keyChain": []}]})",
         "uuid"},
        {head + R"("isAdmin": true, "groupCryptos": ["entry"]})", "json"},
    };
    for (const auto& [reply, kind] : broken)
    {
        EXPECT_EQ(kindOf(reply), kind) << reply;
    }
}

} // namespace WebServiceReplyTestLocal
