/*
 * Checks how claims are read out of a workspace access token and which failures reach the user and
 * the log. A test writes the payload with Claims, and Parsed wraps it through Jwt and parses it.
 * The resulting token goes to the extractors of the fixture's TokenClaims, whose log output is
 * captured and read back with Lines. Because the capture keeps growing, loops over several cases
 * clear it before each one.
 */
#include "FileSystem/Auth/UserSession/TokenClaims.h"

#include "Common/Log/Logger.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoException.h"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace TokenClaimsTestLocal {

using Auth::TokenClaims;

// Kept in lower case with hyphens, the form boost prints, since the complete-token test compares
// the printed uuid with this text.
const std::string PrincipalId = "3d9f0a7e-2b64-4c1d-9e85-7a6b5c4d3e21";
const std::string UserId = "a1b2c3d4-e5f6-4789-8abc-def012345678";

// A workspace access token in the JWT compact form over the payload's members (JSON text
// without the braces); the signature is never checked.
SecureString Jwt(const std::string& members)
{
    // Three base64url parts joined by two dots. The text "one.two" in a later test has a single
    // dot and so is no token.
    const std::string text = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." +
                             Base64UrlEncode("{" + members + "}") + "." +
                             Base64UrlEncode("signature");
    return SecureString(text.begin(), text.end());
}

// The claims of a complete token, one of them replaced (by "name": value) or, with an empty
// replacement, removed.
std::string Claims(const std::string& name = "", const std::string& replacement = "")
{
    // The values are JSON text with their own quotes, so a replacement can be of another JSON
    // type, such as null or 17, and a string replacement must bring its quotes along.
    const std::vector<std::pair<std::string, std::string>> claims = {
        {"workspaceId", R"("ws-42")"},
        {"principalId", "\"" + PrincipalId + "\""},
        {"userId", "\"" + UserId + "\""},
        {"email", R"("ann@example.com")"},
        {"iss", R"("https://api.example.com/v1")"},
    };
    std::string text;
    for (const auto& [claim, value] : claims)
    {
        // The default name matches no claim, so Claims() writes all five.
        const std::string written = claim == name ? replacement : value;
        if (!written.empty())
        {
            // The separator depends on what has been written so far, not on the position in the
            // list: with workspaceId removed, the text starts at "principalId" without a leading
            // comma.
            text += (text.empty() ? "\"" : ", \"") + claim + "\": " + written;
        }
    }
    return text;
}

Poco::JWT::Token Parsed(const std::string& members)
{
    const auto token = TokenClaims::TryParseToken(Jwt(members));
    // ASSERT_TRUE would not compile in a function that returns a value. The test is marked as
    // failed and goes on with an empty token.
    EXPECT_TRUE(token.has_value());
    return token.value_or(Poco::JWT::Token());
}

// Every test gets a fresh fixture, so log records do not carry over between tests. The capture is
// declared first and thus outlives the logger, and log must precede claims, which is built from
// it.
class TokenClaimsTest : public testing::Test
{
protected:
    // The error and warning lines written, in order.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const auto& record : capture.GetRecords())
        {
            // A lower level is more severe. Debug capture lets other lines in, and they are
            // dropped here.
            if (record.level <= LogLevel::Warning)
            {
                lines.push_back((record.level == LogLevel::Warning ? "W " : "E ") + record.text);
            }
        }
        return lines;
    }

    LogCapture capture{"", LogLevel::Debug};
    Logger log{"TokenClaimsTest"};
    TokenClaims claims{log};
};

TEST_F(TokenClaimsTest, ReadsEveryClaimOfACompleteToken)
{
    const Poco::JWT::Token token = Parsed(Claims());
    EXPECT_EQ(claims.ExtractWorkspaceId(token), "ws-42");
    EXPECT_EQ(boost::lexical_cast<std::string>(claims.ExtractPrincipalId(token)), PrincipalId);
    const auto user = claims.ExtractUserId(token);
    // The next line dereferences the optional, so the test has to stop here when it is empty.
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(boost::lexical_cast<std::string>(*user), UserId);
    EXPECT_EQ(claims.ExtractWebServiceUrl(token).toString(), "https://api.example.com/v1");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(TokenClaimsTest, TokensThatAreNoJwtParseToNothing)
{
    for (const std::string& text :
         {std::string("sa_token:1234:secret"), std::string(""), std::string("one.two")})
    {
        EXPECT_FALSE(TokenClaims::TryParseToken(SecureString(text.begin(), text.end()))) << text;
    }
}

// All these failures give the user the same credentials message; the log line alone tells which
// claim was at fault and why.
TEST_F(TokenClaimsTest, MissingOrMalformedClaimsFailWithTheirLogLine)
{
    struct Case
    {
        std::string claim;
        std::string replacement;
        std::function<void(const Poco::JWT::Token&)> read;
        std::string line;
    };
    // The lambdas bind the fixture's claims and drop the results, so extractors with different
    // return types fit one table column.
    const auto workspace = [&](const Poco::JWT::Token& token) { claims.ExtractWorkspaceId(token); };
    const auto principal = [&](const Poco::JWT::Token& token) { claims.ExtractPrincipalId(token); };
    const auto issuer = [&](const Poco::JWT::Token& token) { claims.ExtractWebServiceUrl(token); };
    const Case cases[] = {
        {"workspaceId", "", workspace, "E Unable to parse workspaceId from token"},
        {"workspaceId", "null", workspace, "E Unable to parse workspaceId from token"},
        {"principalId", "", principal, "E Invalid principalId supplied in token"},
        {"principalId", R"("not-a-uuid")", principal, "E Invalid principalId supplied in token"},
        {"principalId", "17", principal, "E Invalid principalId supplied in token"},
        {"iss", "", issuer,
         "E Web service url is missing in token: Invalid access: Can not convert empty value."},
        {"iss", R"("https://api.example.com:port")", issuer,
         "E Web service url has invalid format: Bad URI syntax: bad or invalid port number: port"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.claim + ": " + test.replacement);
        // Lines is compared as a whole, so a line left from the previous case would fail this one.
        capture.Clear();
        const Poco::JWT::Token token = Parsed(Claims(test.claim, test.replacement));
        EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] { test.read(token); }),
                  "Hmm, that didn't work. Please check your username / password.");
        EXPECT_EQ(Lines(), std::vector<std::string>{test.line});
    }
}

// An absent userId gives an empty optional and a warning, while a malformed one throws the cast's
// own exception instead of WrongCredentialsException, as principalId does.
TEST_F(TokenClaimsTest, UserIdIsOptionalButMustBeAUuid)
{
    EXPECT_FALSE(claims.ExtractUserId(Parsed(Claims("userId"))).has_value());
    EXPECT_EQ(Lines(), std::vector<std::string>{"W Unable to parse userId from token"});
    EXPECT_THROW(claims.ExtractUserId(Parsed(Claims("userId", R"("user-7")"))),
                 boost::bad_lexical_cast);
}

TEST_F(TokenClaimsTest, WebServiceUrlMustBeHttpsOrLocal)
{
    // The scheme is compared without regard to case, and plain http passes for loopback hosts,
    // including all of 127.x.x.x. The host counts as a whole: 127.example.com and
    // localhost.example.com merely begin like local ones and are refused.
    const std::pair<std::string, bool> urls[] = {
        {"https://api.example.com/v1", true},
        {"HTTPS://API.example.com", true},
        {"http://localhost:8080/api", true},
        {"http://127.0.0.1:3000", true},
        {"http://127.8.9.10", true},
        {"http://[::1]:8443/", true},
        {"http://api.example.com/v1", false},
        {"http://127.example.com", false},
        {"http://localhost.example.com", false},
        {"ftp://api.example.com", false},
        {"api.example.com", false},
        {"//api.example.com", false},
    };
    for (const auto& [url, allowed] : urls)
    {
        capture.Clear();
        const Poco::JWT::Token token = Parsed(Claims("iss", "\"" + url + "\""));
        if (allowed)
        {
            EXPECT_NO_THROW(claims.ExtractWebServiceUrl(token)) << url;
            EXPECT_TRUE(Lines().empty()) << url;
        }
        else
        {
            EXPECT_THROW(claims.ExtractWebServiceUrl(token), WrongCredentialsException) << url;
            // The log holds the URI as Poco writes it, so the expected text goes through Poco::URI
            // as well.
            EXPECT_EQ(Lines(), std::vector<std::string>{"E Web service url is not allowed: " +
                                                        Poco::URI(url).toString()})
                << url;
        }
    }
}

} // namespace TokenClaimsTestLocal
