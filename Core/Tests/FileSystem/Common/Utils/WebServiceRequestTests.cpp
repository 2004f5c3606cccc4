// The parts of a web-service request that need no connection: base URL, request URI, header
// lines, trace ids, and the mapping of failed replies to exceptions.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Every base goes through MakeBaseUri before PrepareUri joins the path to it, so a row checks the
// two together. However many slashes end the base, exactly one stands before the path: "/api/v2//"
// and "a/b" give "/api/v2/a/b". A port in the base is kept.
TEST(WebServiceRequestTest, BaseAndRequestUris)
{
    struct Case
    {
        std::string base;
        std::string path;
        // Without a value the base keeps its own query, as "?keep=1" shows. With a value the
        // base's query is replaced, not merged: "?drop=1" is gone and the parameters are
        // percent-encoded, so "v w" becomes "v%20w" and a value of "&" becomes "%26".
        std::optional<Poco::URI::QueryParameters> query;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"https://h.example/api/v2//", "a/b", {}, "https://h.example/api/v2/a/b"},
        {"https://h.example/api/v2/", "me", {}, "https://h.example/api/v2/me"},
        {"https://h.example", "a/b", {}, "https://h.example/a/b"},
        {"https://h.example/", "a", {}, "https://h.example/a"},
        {"https://h.example:8443/x?keep=1", "a", {}, "https://h.example:8443/x/a?keep=1"},
        {"https://h.example/x?drop=1", "a", Poco::URI::QueryParameters{{"k", "v w"}, {"n", "&"}},
         "https://h.example/x/a?k=v%20w&n=%26"},
        // "?" and "#" that the caller encoded stay in their segment.
        {"https://h.example/x", "ws/a%3Fb%23c/d", {}, "https://h.example/x/ws/a%3Fb%23c/d"},
        {"http://127.0.0.1:8080/api", "status", {}, "http://127.0.0.1:8080/api/status"},
    };
    for (const Case& c : cases)
    {
        const Poco::URI base = WebServiceFetcher::MakeBaseUri(c.base);
        EXPECT_EQ(WebServiceFetcher::PrepareUri(base, c.path, c.query).toString(), c.expected)
            << c.base << " + " << c.path;
    }
    // MakeBaseUri strips the trailing slashes by itself, before any path is joined. A bare root
    // path shrinks to an empty one.
    EXPECT_EQ(WebServiceFetcher::MakeBaseUri("https://h.example/api//").toString(),
              "https://h.example/api");
    EXPECT_EQ(WebServiceFetcher::MakeBaseUri("https://h.example/").getPath(), "");
    // An empty string is accepted and yields an empty URI. The refusal comes only when PrepareUri
    // is given that URI.
    EXPECT_TRUE(WebServiceFetcher::MakeBaseUri("").empty());
}

// The URI would turn an encoded "/" into a separator, and a dot segment may be resolved away on
// the way: either would send the bearer token to another path.
TEST(WebServiceRequestTest, PathsThatWouldChangeTheirRouteAreRefused)
{
    const Poco::URI base = WebServiceFetcher::MakeBaseUri("https://h.example/api/v2");
    // The encoded slash is refused in either letter case, and dot segments are refused whether
    // plain or encoded, at the start, in the middle or at the end of the path.
    for (const char* path : {"workspaces/a%2Fb", "workspaces/a%2fb/x", "workspaces/%2E%2E/admin",
                             "workspaces/../admin", "./me", "workspaces/%2e"})
    {
        EXPECT_THROW(WebServiceFetcher::PrepareUri(base, path, {}), InvalidArgumentException)
            << path;
    }
    // Dots are refused only when they make up a whole segment. "a..b" merely contains two, and
    // "%2E%2Ex" decodes to "..x", which is an ordinary name.
    EXPECT_NO_THROW(WebServiceFetcher::PrepareUri(base, "workspaces/a..b/%2E%2Ex", {}));
}

TEST(WebServiceRequestTest, NoBaseUriIsNotAvailable)
{
    EXPECT_EQ(ThrownMessage<WebServiceNotAvailableException>(
                  [] { WebServiceFetcher::PrepareUri(Poco::URI(), "status", {}); }),
              "Unable to fetch from web service as uri is unavailable");
}

// No bearer token may cross plain HTTP to another machine.
TEST(WebServiceRequestTest, PlainHttpOnlyOnThisMachine)
{
    // This machine may be named by its IPv4 address, its IPv6 address or "localhost", with or
    // without a port. The empty base passes too, because it names no host that a token could
    // reach.
    for (const char* allowed : {"https://h.example/api", "http://127.0.0.1:1/x", "http://[::1]:2",
                                "http://localhost/x", ""})
    {
        EXPECT_NO_THROW(WebServiceFetcher::CheckScheme(WebServiceFetcher::MakeBaseUri(allowed)))
            << allowed;
    }
    // The host has to match as a whole: "127.0.0.1.example" begins like the loopback address but
    // is another machine. A private network address is also another machine, and a base without a
    // scheme is refused.
    for (const char* refused : {"http://h.example/api", "http://10.0.0.1/", "ftp://localhost.x/",
                                "http://127.0.0.1.example/", "h.example/api"})
    {
        EXPECT_THROW(WebServiceFetcher::CheckScheme(WebServiceFetcher::MakeBaseUri(refused)),
                     InvalidArgumentException)
            << refused;
    }
}

TEST(WebServiceRequestTest, HeaderLines)
{
    using Headers = HttpFailure::Headers;
    // These four lines are expected in every request, whatever the credentials. The comparison is
    // of whole sequences, so their order counts as well.
    const Headers fixed{{"Content-Type", "application/json"},
                        {"X-Trace-Id", "trace"},
                        {"Zeltorane-Platform", "OSX"},
                        {"Zeltorane-Application", "ZeltoDaemon"}};
    // Credential lines follow the fixed ones, with the bearer line ahead of the certificate.
    const auto with = [&](Headers extra) {
        Headers headers = fixed;
        headers.insert(headers.end(), extra.begin(), extra.end());
        return headers;
    };
    struct Case
    {
        // An absent token and an empty one differ: the first adds no line, the second adds "Bearer
        // " with nothing after it.
        std::optional<SecureString> token;
        // The certificate is sent as base64 of its raw bytes: 01 ff 63 becomes "Af9j", and the
        // four bytes of "cert" need padding, "Y2VydA==". The binary literal is split because
        // "\xff" followed directly by "c" would be read as one longer hex escape.
        std::optional<std::string> certificate;
        Headers expected;
    };
    const std::vector<Case> cases{
        {{}, {}, fixed},
        {SecureString("t0k"), {}, with({{"Authorization", "Bearer t0k"}})},
        {SecureString(), {}, with({{"Authorization", "Bearer "}})},
        {{},
         std::string("\x01\xff"
                     "c",
                     3),
         with({{"X-Certificate", "Af9j"}})},
        {SecureString("t"), std::string("cert"),
         with({{"Authorization", "Bearer t"}, {"X-Certificate", "Y2VydA=="}})},
    };
    for (const Case& c : cases)
    {
        FetchParams params("GET", "x", c.token, std::string("{}"));
        params.certificate = c.certificate;
        Headers made = WebServiceFetcher::MakeRequestHeaders(params, "trace");
        EXPECT_EQ(made, c.expected);
        // The wipe zeroes the bearer line in place and leaves every other line as it was.
        WebServiceFetcher::WipeCredentialHeaders(made);
        for (std::size_t i = 0; i < made.size(); ++i)
        {
            const auto& [name, value] = made[i];
            EXPECT_EQ(name, c.expected[i].first);
            // The whole value is zeroed, prefix included, and its length stays: "Bearer t0k"
            // becomes ten zero characters.
            EXPECT_EQ(value, name == "Authorization"
                                 ? std::string(c.expected[i].second.size(), '\0')
                                 : c.expected[i].second);
        }
    }
}

TEST(WebServiceRequestTest, TraceIdsAre36Base64CharactersAndDistinct)
{
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i)
    {
        const std::string id = WebServiceFetcher::GenerateTraceId();
        ASSERT_EQ(id.size(), 36u);
        // The set leaves out "=", so an id must be unpadded base64. 36 characters are nine full
        // groups of four, which stand for 27 bytes.
        EXPECT_EQ(id.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
                  std::string::npos)
            << id;
        ids.insert(id);
    }
    // The set drops repeats, so a size of 100 means that no two ids were equal.
    EXPECT_EQ(ids.size(), 100u);
}

TEST(WebServiceRequestTest, ExtractErrorMessage)
{
    // Each message found is followed by a newline, and an object without one is skipped, so a list
    // with no messages at all gives an empty text. Where the shape is not as expected, the body
    // comes back unchanged: a single entry that is not an object is enough, even after a good one,
    // and so is an empty list.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"errors":[{"message":"a"},{"message":"b"}]})", "a\nb\n"},
        {R"({"errors":[{"code":1},{"message":"b"}]})", "b\n"},
        {R"({"errors":[{"code":1}]})", ""},
        {R"({"errors":[{"message":"a"},"text"]})", R"({"errors":[{"message":"a"},"text"]})"},
        {R"({"errors":[]})", R"({"errors":[]})"},
        {R"({"errors":"no"})", R"({"errors":"no"})"},
        {R"({"error":"x"})", R"({"error":"x"})"},
        {R"([{"message":"a"}])", R"([{"message":"a"}])"},
        {"not json", "not json"},
        {"", ""},
    };
    for (const auto& [body, expected] : cases)
    {
        EXPECT_EQ(ExtractErrorMessage(body), expected) << body;
    }
}

TEST(WebServiceRequestTest, StatusMapping)
{
    const auto failure = [](int code, std::string body) {
        return HttpException("h/x", "GET", code, {}, std::move(body));
    };
    FetchParams plain("GET", "x");
    FetchParams withMessage("GET", "x");
    withMessage.errorMessage = "Invalid email or password.";

    // For a 400 the messages in the reply win over the errorMessage of the request, although
    // withMessage has one set.
    const auto badRequest = [&] {
        WebServiceFetcher::HandleHttpException(
            failure(400, R"({"errors":[{"message":"a"},{"message":"b"}]})"), withMessage);
    };
    EXPECT_EQ(ThrownMessage<HttpErrorException>(badRequest), "a\nb\n");
    // The call is repeated to catch the exception itself, since the status code is not part of the
    // text compared above.
    try
    {
        badRequest();
    }
    catch (const HttpErrorException& error)
    {
        EXPECT_EQ(error.GetStatusCode(), 400);
    }

    struct Case
    {
        int code;
        const FetchParams* params;
        std::string expected;
    };
    // For 401 and 404 the precedence is the reverse of 400: errorMessage, when set, replaces the
    // reply's text, and "denied" shows through only without it.
    for (const Case& c : std::vector<Case>{{401, &plain, "denied"},
                                           {401, &withMessage, "Invalid email or password."},
                                           {404, &plain, "denied"},
                                           {404, &withMessage, "Invalid email or password."}})
    {
        const auto call = [&] {
            WebServiceFetcher::HandleHttpException(failure(c.code, "denied"), *c.params);
        };
        EXPECT_EQ(c.code == 401 ? ThrownMessage<UnauthorizedException>(call)
                                : ThrownMessage<ResourceNotFoundException>(call),
                  c.expected)
            << c.code;
    }
    // For these codes HandleHttpException returns normally even with errorMessage set, so a caller
    // cannot take its return to mean that the request succeeded.
    for (int code : {403, 409, 500, 503})
    {
        EXPECT_NO_THROW(WebServiceFetcher::HandleHttpException(failure(code, "x"), withMessage))
            << code;
    }
}

} // namespace
