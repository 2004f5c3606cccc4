#include "Session/HubToken.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HubTokenTestLocal {
namespace {

// A token as another issuer writes it: header keys not in sorted order, spacing of its own.
std::string Jwt(const std::string& header, const std::string& payload,
                const std::string& signature = "c2lnbmF0dXJl")
{
    return Base64UrlEncode<std::string>(header) + "." + Base64UrlEncode<std::string>(payload) +
           "." + signature;
}

TEST(HubTokenTest, KeepsTheTextAsIssuedAndReadsTheSubject)
{
    struct Case
    {
        std::string payload;
        std::string subject;
    };
    const std::vector<Case> cases = {
        {R"({"sub":"alice","filespaceId":"fs-1","exp":4102444800})", "alice"},
        {R"({ "exp" : 1, "sub" : "bob" })", "bob"},
        // Missing, empty or not a text: no subject.
        {R"({"exp":1})", ""},
        {R"({"sub":""})", ""},
        {R"({"sub":42})", ""},
        {R"({"sub":{"name":"carol"}})", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.payload);
        const std::string text = Jwt(R"({"typ":"JWT", "alg":"HS256"})", c.payload);
        const HubToken token = HubToken::Parse(SecureString(text));
        EXPECT_EQ(std::string_view(token.Text()), text);
        EXPECT_EQ(token.Subject(), c.subject);
        EXPECT_FALSE(token.Empty());
    }
    EXPECT_TRUE(HubToken().Empty());
    EXPECT_EQ(HubToken().Text(), "");
}

TEST(HubTokenTest, TextThatIsNoJwtIsRefusedWithoutRepeatingIt)
{
    const std::vector<std::string> texts = {
        "",
        "secret-without-dots",
        "only.two",
        Base64UrlEncode<std::string>("not json") + "." + Base64UrlEncode<std::string>("{}") + ".x",
        Jwt(R"({"alg":"HS256"})", "[1,2]"),
    };
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        try
        {
            HubToken::Parse(SecureString(text));
            ADD_FAILURE() << "accepted";
        }
        catch (const InvalidArgumentException& error)
        {
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
            ASSERT_NE(wrapper, nullptr);
            EXPECT_STREQ(wrapper->GetWhat(), "Not a valid JWT");
            if (!text.empty())
            {
                EXPECT_EQ(std::string(error.what()).find(text), std::string::npos);
            }
        }
    }
}

} // namespace
} // namespace HubTokenTestLocal
