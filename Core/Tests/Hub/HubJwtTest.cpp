#include "Support/Hub/HubJwt.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Peers/ScratchFolder.h"

#include <Poco/Base64Encoder.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubJwtTestLocal {
namespace {

using namespace std::chrono_literals;
using HubTest::HubJwtMaker;
using HubTest::VerifyHubToken;

constexpr const char* Filespace = "fs-1";

std::string Base64Url(const std::string& text)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out, Poco::BASE64_URL_ENCODING | Poco::BASE64_NO_PADDING);
    encoder << text;
    encoder.close();
    return out.str();
}

class HubJwtTest : public ::testing::Test
{
protected:
    ScratchFolder folder;
    const std::filesystem::path keyFile = HubTest::WriteHubTokenKey(folder.Path(), "key one");
    const std::string key = HubTest::ReadHubTokenKey(keyFile);
    const HubJwtMaker tokens{keyFile};
};

TEST_F(HubJwtTest, ASignedTokenGivesItsClaims)
{
    const HubTest::HubTokenClaims claims =
        VerifyHubToken(key, tokens.Make("alice", Filespace), Filespace);
    EXPECT_EQ(claims.subject, "alice");
    EXPECT_EQ(claims.filespaceId, Filespace);
    EXPECT_GT(claims.expiresAt, std::chrono::system_clock::now() + 59min);
}

TEST_F(HubJwtTest, TokensThatFailACheckAreRefusedWithTheReason)
{
    ScratchFolder other;
    const HubJwtMaker otherKey(HubTest::WriteHubTokenKey(other.Path(), "key two"));
    const std::string good = tokens.Make("alice", Filespace);
    const std::string header = good.substr(0, good.find('.'));
    const std::string signature = good.substr(good.rfind('.'));
    const std::string unsignedHeader = Base64Url(R"({"alg":"none","typ":"JWT"})");
    const std::string payload =
        Base64Url(R"({"sub":"alice","filespaceId":"fs-1","exp":99999999999})");
    struct Case
    {
        std::string name;
        std::string token;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another key", otherKey.Make("alice", Filespace), "Invalid token: bad signature"},
        {"another filespace", tokens.Make("alice", "fs-2"),
         "Invalid token: issued for filespace fs-2"},
        {"expired", tokens.Make("alice", Filespace, -1s), "Invalid token: expired"},
        {"no subject", tokens.Make("", Filespace), "Invalid token: empty \"sub\" claim"},
        {"not a JWT", "not-a-token", "Invalid token: not a JWT"},
        {"empty", "", "Invalid token: not a JWT"},
        {"unsigned", unsignedHeader + "." + payload + ".", "Invalid token: not signed with HS256"},
        {"another payload under the signature", header + "." + payload + signature,
         "Invalid token: bad signature"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            VerifyHubToken(key, c.token, Filespace);
            ADD_FAILURE() << "accepted";
        }
        catch (const UnauthorizedException& error)
        {
            EXPECT_NE(ExceptionToString(std::current_exception(), "", ExceptionDetails::Brief)
                          .find(c.reason),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST_F(HubJwtTest, KeyFilesMustHoldAKey)
{
    EXPECT_THROW(HubTest::ReadHubTokenKey(folder.Path() / "missing"), std::runtime_error);
    EXPECT_THROW(HubJwtMaker(HubTest::WriteHubTokenKey(folder.Path(), "")), std::runtime_error);
}

} // namespace
} // namespace HubJwtTestLocal
