#include "ObjectStore/Common/Http/CurlEngine.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/SendAndWait.h"

#include <boost/url/parse.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <string>
#include <vector>

namespace HttpRequestTestLocal {

std::string BodyOf(const HttpResponse& response)
{
    std::string text;
    if (response.body)
    {
        response.body->seekg(0);
        text.assign(std::istreambuf_iterator<char>(*response.body), {});
    }
    return text;
}

} // namespace HttpRequestTestLocal

TEST(HttpRequestTest, FormatsByteRanges)
{
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const struct
    {
        std::uint64_t offset;
        std::uint64_t length;
        const char* expected;
    } cases[] = {
        {0, 4096, "bytes=0-4095"},
        {4096, 1, "bytes=4096-4096"},
        {max, 1, "bytes=18446744073709551615-18446744073709551615"},
        {max, 2, "bytes=18446744073709551615-0"}, // wraps
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(FormatByteRange(c.offset, c.length), c.expected);
    }
}

TEST(HttpRequestTest, StripsTheQueryOfAUrl)
{
    EXPECT_EQ(StripUrlQuery("https://h/b/k?X-Amz-Signature=abc&x=1"), "https://h/b/k");
    EXPECT_EQ(StripUrlQuery("https://h/b/k"), "https://h/b/k");
    EXPECT_EQ(StripUrlQuery("?only"), "");
}

TEST(HttpRequestTest, ClientExceptionReportsTheFirst256CharactersAndNoQuery)
{
    const std::string url = "https://host/bucket/key?X-Amz-Signature=secretsignature";
    const std::string exact(256, 'a');
    const HttpStoreClientException whole(url, "GET", 404, {{"a", "b"}}, exact, "details");
    EXPECT_STREQ(whole.what(), ("HTTP failure:\n"
                                "    Request:\n"
                                "        URL: https://host/bucket/key\n"
                                "        Method: GET\n"
                                "    Response:\n"
                                "        Code: 404\n"
                                "        Body: " +
                                exact)
                                   .c_str());
    EXPECT_EQ(whole.url, "https://host/bucket/key");
    EXPECT_EQ(whole.body, exact);
    EXPECT_EQ(whole.details, "details");
    EXPECT_EQ(whole.headers.size(), 1u);

    const HttpStoreClientException cut(url, "HEAD", 500, {}, exact + "b", "");
    const std::string text = cut.what();
    EXPECT_NE(text.find("        Body: " + exact + "... (truncated)"), std::string::npos);
    EXPECT_EQ(text.find('b', text.find("Body: ")), std::string::npos);
    EXPECT_EQ(text.find("secretsignature"), std::string::npos);
    EXPECT_EQ(cut.body, exact + "b");
}

TEST(HttpRequestTest, RetriesOnlyTimeoutsThrottlingAndServerErrors)
{
    for (std::uint32_t code : {408u, 429u, 500u, 503u, 599u})
    {
        EXPECT_TRUE(HttpStoreClientException("u", "GET", code, {}, "", "").retriable) << code;
    }
    for (std::uint32_t code : {200u, 400u, 403u, 404u, 416u, 499u, 600u})
    {
        EXPECT_FALSE(HttpStoreClientException("u", "GET", code, {}, "", "").retriable) << code;
    }
}

TEST(HttpRequestTest, BuildsTheEngineRequest)
{
    std::string data = "0123456789";
    HttpClientRequest measured(boost::urls::parse_uri("http://h:81/b/k?x=%2F+").value());
    measured.SetBody(MemRange(data.data(), data.size()));
    measured.contentLength.reset(); // the stream's own length counts
    measured.contentType = "application/octet-stream";
    measured.headers.emplace("Range", "bytes=0-1");
    measured.headers.emplace("A-First", "1");
    measured.headers.emplace("A-First", "2"); // the present value stays
    const auto request = measured.CreateHttpRequest(HttpMethod::Put);
    EXPECT_EQ(request->url, "http://h:81/b/k?x=%2F+"); // as encoded, untouched
    EXPECT_EQ(request->method, HttpMethod::Put);
    const HttpHeaderList expected = {{"content-type", "application/octet-stream"},
                                     {"content-length", "10"},
                                     {"A-First", "1"},
                                     {"Range", "bytes=0-1"}};
    EXPECT_EQ(request->headers, expected);
    EXPECT_EQ(request->bodyLength, 10u);

    HttpClientRequest declared(boost::urls::parse_uri("http://h/k").value());
    declared.SetBody(MemRange(data.data(), data.size()));
    declared.contentLength = 4; // shorter than the stream: this is what is sent
    const auto shorter = declared.CreateHttpRequest(HttpMethod::Put);
    EXPECT_EQ(shorter->headers.at(1), (std::pair<std::string, std::string>("content-length", "4")));
    EXPECT_EQ(shorter->bodyLength, 4u);

    HttpClientRequest bodyless(boost::urls::parse_uri("http://h/k").value());
    EXPECT_TRUE(bodyless.CreateHttpRequest(HttpMethod::Get)->headers.empty());
}

TEST(HttpRequestTest, ResponseTargetsOverTheEngine)
{
    using HttpRequestTestLocal::BodyOf;
    std::string served = "0123456789abcdef";
    FaultServer server([&served](const FaultRequest& request) {
        if (request.method == "PUT")
        {
            return FaultReply::Status(200);
        }
        return FaultReply::Status(200, served);
    });
    CurlEngine engine(ClientConfiguration{});
    const std::string text = server.Url() + "/object";
    const auto url = boost::urls::parse_uri(text).value();

    // Into the caller's buffer, exactly as long as the body.
    std::vector<char> memory(16 + 4, '#');
    BasicMutableBuffer exact(memory.data(), 16);
    HttpClientRequest intoBuffer(url);
    intoBuffer.SetResponseBuffer(&exact);
    auto response = SendAndWait(engine, intoBuffer.CreateHttpRequest(HttpMethod::Get));
    EXPECT_EQ(response.transportError, HttpTransportError::None) << response.transportMessage;
    EXPECT_EQ(response.bodyBytes, 16u);
    EXPECT_EQ(std::string(memory.data(), 20), served + "####");

    // A body longer than the buffer fails and never writes past its end.
    std::fill(memory.begin(), memory.end(), '#');
    BasicMutableBuffer small(memory.data(), 10);
    HttpClientRequest overlong(url);
    overlong.SetResponseBuffer(&small);
    response = SendAndWait(engine, overlong.CreateHttpRequest(HttpMethod::Get));
    EXPECT_EQ(response.transportError, HttpTransportError::BodyOverflow);
    EXPECT_EQ(response.bodyBytes, 10u);
    EXPECT_EQ(std::string(memory.data(), 20), "0123456789##########");

    // Dropped, and kept in memory by default.
    HttpClientRequest sink(url);
    sink.SetSinkResponseBody();
    response = SendAndWait(engine, sink.CreateHttpRequest(HttpMethod::Get));
    EXPECT_EQ(response.bodyBytes, 16u);
    HttpClientRequest memoryDefault(url);
    EXPECT_EQ(BodyOf(SendAndWait(engine, memoryDefault.CreateHttpRequest(HttpMethod::Get))),
              served);

    // An upload reads the caller's memory with its length.
    std::string upload = "upload-bytes";
    HttpClientRequest put(url);
    put.SetBody(MemRange(upload.data(), upload.size()));
    response = SendAndWait(engine, put.CreateHttpRequest(HttpMethod::Put));
    EXPECT_EQ(response.statusCode, 200);
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "PUT");
    EXPECT_EQ(requests.back().body, upload);
    EXPECT_EQ(requests.back().Header("content-length"), "12");
}
