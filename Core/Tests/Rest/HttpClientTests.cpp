#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Rest/HttpClient.h"
#include "Rest/RestfulService.h"

#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HttpClientTestsLocal {
namespace {

// Answers "<route>/<what>" with a fixed body per `what`, and "echo" with the decoded query.
class ReplyHandler : public HttpHandler
{
protected:
    void HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters& parameters,
                 std::istream*, std::ostream* reply) override
    {
        if (path == "object")
            *reply << R"({"a": 1, "b": [true]})";
        else if (path == "array")
            *reply << "[1,2]";
        else if (path == "number")
            *reply << "3";
        else if (path == "text")
            *reply << "not json at all";
        else if (path == "echo")
        {
            std::string text;
            for (const auto& [name, value] : parameters)
                text += "\"" + name + "=" + value + "\",";
            *reply << "[" << text.substr(0, text.empty() ? 0 : text.size() - 1) << "]";
        }
        else
            THROW_EXCEPTION(ResourceNotFoundException("nothing at " + path));
    }
};

uint16_t FreePort()
{
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

class HttpClientTest : public ::testing::Test
{
protected:
    void SetUp() override { StartServer(0); }

    void StartServer(uint16_t at)
    {
        service = std::make_unique<RestfulService>("127.0.0.1", at, "HttpClientTest");
        service->Listen();
        service->RegisterHandler("r", std::make_shared<ReplyHandler>());
        service->Start();
        const std::string endpoint = service->GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoul(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    std::unique_ptr<HttpClient> MakeClient(std::string host = "127.0.0.1")
    {
        return std::make_unique<HttpClient>([this, host] {
            ++providerCalls;
            return HttpClient::SessionParameters{host, port, 10};
        });
    }

    HttpHeaders TokenHeaders() const
    {
        HttpHeaders headers;
        if (service)
        {
            headers.set("Authorization", "Bearer " + std::string(service->GetAccessToken()));
        }
        return headers;
    }

    // The request's outcome and what it printed on the standard error stream.
    std::pair<bool, std::string> Request(HttpClient& client, const std::string& path,
                                         DisplayError display,
                                         const HttpParameters& parameters = {})
    {
        ::testing::internal::CaptureStderr();
        const bool succeeded = client.Get(path, parameters, TokenHeaders(), display);
        return {succeeded, ::testing::internal::GetCapturedStderr()};
    }

    std::unique_ptr<RestfulService> service;
    uint16_t port = 0;
    std::atomic<int> providerCalls{0};
};

} // namespace

TEST_F(HttpClientTest, KeepsAnObjectOrAnArrayAndSendsTheQueryEncoded)
{
    auto client = MakeClient();
    auto [succeeded, printed] = Request(*client, "r/object", DisplayError::Show);
    ASSERT_TRUE(succeeded) << printed;
    ASSERT_TRUE(client->GetObject());
    EXPECT_EQ(client->GetObject()->getValue<int>("a"), 1);
    EXPECT_FALSE(client->GetArray());
    EXPECT_FALSE(client->GetResult().isEmpty());

    std::tie(succeeded, printed) = Request(*client, "/r/array", DisplayError::Show);
    ASSERT_TRUE(succeeded) << printed;
    ASSERT_TRUE(client->GetArray());
    EXPECT_EQ(client->GetArray()->size(), 2u);
    EXPECT_FALSE(client->GetObject());

    // Characters that would otherwise split or end the query arrive as they were sent.
    std::tie(succeeded, printed) =
        Request(*client, "r/echo", DisplayError::Show, {{"a b", "x&y=z"}, {"#", "%+é"}});
    ASSERT_TRUE(succeeded) << printed;
    ASSERT_TRUE(client->GetArray());
    EXPECT_EQ(client->GetArray()->getElement<std::string>(0), "a b=x&y=z");
    EXPECT_EQ(client->GetArray()->getElement<std::string>(1), "#=%+é");
    EXPECT_EQ(printed, "");
}

TEST_F(HttpClientTest, RequestTargetTable)
{
    EXPECT_EQ(HttpClient::MakeTarget("app/info", {}), "/app/info");
    EXPECT_EQ(HttpClient::MakeTarget("/app/info", {}), "/app/info");
    EXPECT_EQ(HttpClient::MakeTarget("x", {{"a b", "c&d"}, {"k", ""}, {"é", "=/?"}}),
              "/x?a%20b=c%26d&k=&%C3%A9=%3D%2F%3F");
}

TEST_F(HttpClientTest, AFailedStatusClearsTheLastReplyAndPrintsOnlyWhenShown)
{
    auto client = MakeClient();
    ASSERT_TRUE(Request(*client, "r/object", DisplayError::Hide).first);

    const auto [hidden, hiddenText] = Request(*client, "r/missing", DisplayError::Hide);
    EXPECT_FALSE(hidden);
    EXPECT_EQ(hiddenText, "");
    EXPECT_TRUE(client->GetResult().isEmpty());
    EXPECT_FALSE(client->GetObject());
    EXPECT_FALSE(client->GetArray());

    const auto [shown, shownText] = Request(*client, "r/missing", DisplayError::Show);
    EXPECT_FALSE(shown);
    EXPECT_EQ(shownText, "Request failed with: Not Found\nnothing at missing\n");

    // A request the service's guard refuses is a failed status like any other.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(client->Get("r/object", {}, {}, DisplayError::Show));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Request failed with: Unauthorized\n\n");
}

TEST_F(HttpClientTest, JsonThatIsNeitherObjectNorArrayFailsAndTextThatIsNoJsonSucceedsEmpty)
{
    auto client = MakeClient();
    const auto [number, numberText] = Request(*client, "r/number", DisplayError::Show);
    EXPECT_FALSE(number);
    EXPECT_NE(numberText.find("Response is not a JSON object."), std::string::npos);
    EXPECT_EQ(client->GetResult().convert<int>(), 3);
    EXPECT_FALSE(client->GetObject());

    const auto [text, textPrinted] = Request(*client, "r/text", DisplayError::Show);
    EXPECT_TRUE(text);
    EXPECT_EQ(textPrinted, "");
    EXPECT_TRUE(client->GetResult().isEmpty());
    EXPECT_FALSE(client->GetObject());
    EXPECT_FALSE(client->GetArray());
}

TEST_F(HttpClientTest, NothingListeningFailsWithTheNotRunningText)
{
    service.reset();
    port = FreePort();
    auto client = MakeClient();
    EXPECT_EQ(Request(*client, "r/object", DisplayError::Hide),
              std::make_pair(false, std::string()));
    EXPECT_EQ(
        Request(*client, "r/object", DisplayError::Show),
        std::make_pair(false, std::string("Zelto is currently not running on this instance.\n")));
}

TEST_F(HttpClientTest, OneSessionServesEveryRequestAndConnectsAgainAfterAFailure)
{
    auto client = MakeClient();
    EXPECT_EQ(ThrownMessage<InvalidSessionException>([&] { client->GetSocketAddress(); }),
              "HttpClient has no session!");
    ASSERT_TRUE(Request(*client, "r/object", DisplayError::Hide).first);
    ASSERT_TRUE(Request(*client, "r/array", DisplayError::Hide).first);
    EXPECT_EQ(client->GetSocketAddress().host().toString(), "127.0.0.1");

    // The same session meets a server that is gone, then one back on the same port.
    const uint16_t samePort = port;
    service.reset();
    EXPECT_FALSE(Request(*client, "r/object", DisplayError::Hide).first);
    StartServer(samePort);
    const auto [again, printed] = Request(*client, "r/object", DisplayError::Show);
    EXPECT_TRUE(again) << printed;
    EXPECT_TRUE(client->GetObject());
    EXPECT_EQ(providerCalls, 1);
}

TEST_F(HttpClientTest, AnEmptyHostSendsAndPrintsNothing)
{
    auto client = MakeClient("");
    for (const auto display : {DisplayError::Hide, DisplayError::Show})
    {
        const auto [succeeded, printed] = Request(*client, "r/object", display);
        EXPECT_FALSE(succeeded);
        EXPECT_EQ(printed, "");
    }
    EXPECT_FALSE(client->Put("r/object", {}, TokenHeaders(), DisplayError::Show));
    EXPECT_EQ(ThrownMessage<InvalidSessionException>([&] { client->GetSocketAddress(); }),
              "HttpClient has no session!");
}

TEST_F(HttpClientTest, EachVerbSendsItsMethod)
{
    auto client = MakeClient();
    ::testing::internal::CaptureStderr();
    // The handler serves GET only: the others reach it and are answered 405.
    EXPECT_FALSE(client->Put("r/object", {}, TokenHeaders(), DisplayError::Show));
    EXPECT_FALSE(client->Post("r/object", {}, TokenHeaders(), DisplayError::Show));
    EXPECT_FALSE(client->Delete("r/object", {}, TokenHeaders(), DisplayError::Show));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    const std::string once = "Request failed with: Method Not Allowed\n"
                             "This operation is not implemented.\n";
    EXPECT_EQ(printed, once + once + once);
}

} // namespace HttpClientTestsLocal
