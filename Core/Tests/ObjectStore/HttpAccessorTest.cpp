/*
 * Tests HttpObjectAccessor, which finds sizes, reads ranges and puts objects over HTTP, against a
 * local server with scripted replies. A builder turns a parsed URL, buffer and offset into the
 * request, the accessor sends it, and the answer is either checked against the range asked for or
 * passed to the S3 error handler, which raises the exception. Besides the results, the tests look
 * at what the server received, since the number of requests and their headers are part of the
 * behaviour. Retriable errors tell the caller to try again; the reads themselves make one request
 * each. The rest covers URL parsing, disabling and reconfiguring a live accessor, and reading
 * through a proxy.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/HttpStore/HttpObjectAccessor.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpUrl.h"
#include "ObjectStore/HttpStore/S3HttpErrorHandler.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace HttpAccessorTestLocal {

// Without a builder the requests go straight to the URL's host; the cache test passes its own
// builder to send them elsewhere.
std::unique_ptr<HttpObjectAccessor>
MakeAccessor(std::unique_ptr<HttpRequestBuilder> builder = nullptr)
{
    HttpClientSettings settings;
    settings.requestTimeoutMs = 2000;
    return std::make_unique<HttpObjectAccessor>(
        S3HttpErrorHandler(), settings,
        builder ? std::move(builder) : std::make_unique<DefaultHttpRequestBuilder>());
}

// A HEAD answer: headers only, however long the object.
FaultReply HeadReply(int code, const std::string& headers)
{
    FaultReply reply;
    // No length is added here, so a test has to write the Content-Length it wants, or leave it out
    // on purpose. No body follows even where a length is announced, as HTTP requires of an answer
    // to HEAD.
    reply.raw = "HTTP/1.1 " + std::to_string(code) + " Status\r\n" + headers + "\r\n";
    reply.close = true;
    return reply;
}

// Sends the bytes exactly as given, which allows answers whose headers and body disagree.
FaultReply Raw(const std::string& raw)
{
    FaultReply reply;
    reply.raw = raw;
    reply.close = true;
    return reply;
}

// Text in which the byte at position i is the digit (from + i) % 10; Digits(12) is "012345678901".
std::string Digits(std::size_t count, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
    {
        text += static_cast<char>('0' + (from + i) % 10);
    }
    return text;
}

} // namespace HttpAccessorTestLocal

using namespace HttpAccessorTestLocal;

TEST(HttpAccessorTest, SizeProbeTable)
{
    using Handler = FaultServer::Handler;
    // Each row gives the server's behaviour, the expected result and the number of requests it
    // takes: 1 when HEAD is enough, 2 with a GET of the first byte, 3 when a GET without a range
    // has to follow.
    const struct
    {
        const char* name;
        Handler handler;
        HttpFileSizeStatus status;
        std::uint64_t size;
        std::size_t requests;
    } cases[] = {
        {"HEAD gives the length",
         [](const FaultRequest&) { return HeadReply(200, "Content-Length: 500\r\n"); },
         HttpFileSizeStatus::Ok, 500, 1},
        {"HEAD refused, the range 0-0 tells the size",
         [](const FaultRequest& request) {
             // The total after the slash, 12345, is the size. The single body byte and the zero
             // length of the refused HEAD must not be taken for it.
             return request.method == "HEAD"
                        ? HeadReply(403, "Content-Length: 0\r\n")
                        : FaultReply::Status(206, "x", "Content-Range: bytes 0-0/12345\r\n");
         },
         HttpFileSizeStatus::Ok, 12345, 2},
        {"an empty object: 416, then the unranged GET",
         [](const FaultRequest& request) {
             if (request.method == "HEAD")
             {
                 return HeadReply(405, "Content-Length: 0\r\n");
             }
             // An empty object has no byte 0, so the range cannot be satisfied; the plain GET then
             // succeeds with no content, which confirms size 0.
             return request.Header("range").empty() ? FaultReply::Status(200)
                                                    : FaultReply::Status(416);
         },
         HttpFileSizeStatus::Ok, 0, 3},
        {"range ignored: the whole body's length",
         [](const FaultRequest& request) {
             // Status 200 instead of 206 means the body is the whole object, so its length of 700
             // is the size.
             return request.method == "HEAD" ? HeadReply(405, "Content-Length: 0\r\n")
                                             : FaultReply::Status(200, Digits(700));
         },
         HttpFileSizeStatus::Ok, 700, 2},
        {"404 everywhere",
         [](const FaultRequest& request) {
             return request.method == "HEAD" ? HeadReply(404, "Content-Length: 0\r\n")
                                             : FaultReply::Status(404);
         },
         HttpFileSizeStatus::Unavailable, 0, 2},
        {"503 twice",
         [](const FaultRequest& request) {
             // Unlike 404, this says nothing about the object, so the size is left open rather
             // than the object declared unavailable.
             return request.method == "HEAD" ? HeadReply(503, "Content-Length: 0\r\n")
                                             : FaultReply::Status(503);
         },
         HttpFileSizeStatus::Undetermined, 0, 2},
        {"an unknown total",
         [](const FaultRequest& request) {
             // The star is how a server says that it does not know the total, and a size must not
             // be made up from the one byte sent.
             return request.method == "HEAD"
                        ? HeadReply(405, "Content-Length: 0\r\n")
                        : FaultReply::Status(206, "x", "Content-Range: bytes 0-0/*\r\n");
         },
         HttpFileSizeStatus::Undetermined, 0, 2},
    };
    auto accessor = MakeAccessor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new server for each row, so that the request count starts at zero; the accessor is
        // shared between rows.
        FaultServer server(c.handler);
        const HttpFileSizeResult result =
            accessor->FetchFileSize(ParseUrl(server.Url() + "/bucket/object?sig=1"));
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.size, result.size);
        const auto requests = server.Requests();
        ASSERT_EQ(c.requests, requests.size());
        if (requests.size() > 1)
        {
            // Whenever a second request is made it asks for the first byte alone, which keeps the
            // probe cheap for large objects.
            EXPECT_EQ("bytes=0-0", requests[1].Header("range"));
        }
    }

    // The server takes a port and is destroyed at the end of the block, leaving a port where
    // nothing listens.
    std::uint16_t closedPort = 0;
    {
        FaultServer gone([](const FaultRequest&) { return FaultReply::Status(200); });
        closedPort = gone.Port();
    }
    const HttpFileSizeResult nothing = accessor->FetchFileSize(
        ParseUrl("http://127.0.0.1:" + std::to_string(closedPort) + "/object"));
    // No answer at all has a status of its own, apart from an answer that does not tell the size.
    EXPECT_EQ(HttpFileSizeStatus::TransportError, nothing.status);
    EXPECT_EQ(0u, nothing.size);
}

TEST(HttpAccessorTest, HeadReadsLengthAndEntityTagAndHandsFailuresToTheHandler)
{
    FaultServer server([](const FaultRequest& request) {
        if (request.target == "/weak")
        {
            return HeadReply(200, "Content-Length: 42\r\nETag: W/\"abc\"\r\n");
        }
        if (request.target == "/none")
        {
            return HeadReply(200, "");
        }
        return HeadReply(404, "Content-Length: 0\r\n");
    });
    auto accessor = MakeAccessor();
    const HeadObjectResult weak = accessor->Head(ParseUrl(server.Url() + "/weak"));
    EXPECT_EQ(42u, weak.contentLength);
    // The quotes are dropped while the mark of a weak tag stays: W/"abc" becomes W/abc.
    EXPECT_EQ(std::optional<std::string>("W/abc"), weak.etag);
    const HeadObjectResult none = accessor->Head(ParseUrl(server.Url() + "/none"));
    // A missing Content-Length reads as 0 and a missing tag as no value; neither is an error for
    // Head.
    EXPECT_EQ(0u, none.contentLength);
    EXPECT_FALSE(none.etag);
    try
    {
        accessor->Head(ParseUrl(server.Url() + "/missing?X-Amz-Signature=secret"));
        FAIL() << "no exception";
    }
    catch (const HttpStoreClientException& error)
    {
        EXPECT_EQ(404u, error.code);
        EXPECT_EQ("HEAD", error.method);
        // An answer to HEAD has no body, so the text comes from the error handler.
        EXPECT_EQ("Network resource not found", error.body);
        // The query of a presigned URL grants access to the object, so the URL in the error must
        // come without it.
        EXPECT_EQ(std::string::npos, error.url.find("secret"));
    }
}

TEST(HttpAccessorTest, RangedReadsReturnOnlyAnswersThatMatchTheRangeAsked)
{
    // Bytes 0 to 7 and 10 to 17 are both "01234567". The row that answers with another range
    // therefore delivers the very bytes expected, and the Content-Range header is what must give
    // it away.
    const std::string object = Digits(100);
    // Every read has a buffer of 8 bytes. A shorter answer is accepted when the object ends there,
    // as with 96-99 of 100, or when a whole small object is read from byte 0. A full answer to a
    // read from byte 10 starts at the wrong place, and one of 100 bytes does not fit. Without a
    // length a complete body cannot be told from a cut one.
    const struct
    {
        const char* name;
        std::uint64_t offset;
        FaultReply reply;
        // Empty: the read must fail as retriable.
        std::optional<std::string> expected;
        // The whole content's length the result reports.
        std::optional<std::uint64_t> contentSize = std::nullopt;
    } cases[] = {
        {"a range inside the object", 10,
         FaultReply::Status(206, object.substr(10, 8), "Content-Range: bytes 10-17/100\r\n"),
         object.substr(10, 8), 100},
        {"a range at the object's end", 96,
         FaultReply::Status(206, object.substr(96), "Content-Range: bytes 96-99/100\r\n"),
         object.substr(96), 100},
        {"a range of content of unknown length", 10,
         FaultReply::Status(206, object.substr(10, 8), "Content-Range: bytes 10-17/*\r\n"),
         object.substr(10, 8), std::nullopt},
        {"range ignored by a server of a small object, read from byte 0", 0,
         FaultReply::Status(200, object.substr(0, 5)), object.substr(0, 5), 5},
        {"the whole object for a read from byte 10", 10,
         FaultReply::Status(200, object.substr(0, 5)), std::nullopt},
        {"a body longer than the buffer", 0, FaultReply::Status(200, object), std::nullopt},
        {"another range", 10,
         FaultReply::Status(206, object.substr(0, 8), "Content-Range: bytes 0-7/100\r\n"),
         std::nullopt},
        {"a partial answer without a range", 10, FaultReply::Status(206, object.substr(10, 8)),
         std::nullopt},
        {"a cut body", 10,
         Raw("HTTP/1.1 206 Partial\r\nContent-Length: 8\r\nContent-Range: bytes 10-17/100\r\n\r\n" +
             object.substr(10, 4)),
         std::nullopt},
        {"a Content-Length other than the range", 10,
         FaultReply::Status(206, object.substr(10, 4), "Content-Range: bytes 10-17/100\r\n"),
         std::nullopt},
        {"no length at all", 0, Raw("HTTP/1.1 200 OK\r\n\r\n" + object.substr(0, 8)), std::nullopt},
    };
    auto accessor = MakeAccessor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FaultServer server([&](const FaultRequest&) { return c.reply; });
        std::vector<char> memory(8, '#');
        BasicMutableBuffer buffer(memory.data(), memory.size());
        try
        {
            const HttpObject result =
                accessor->GetRange(ParseUrl(server.Url() + "/o"), &buffer, c.offset);
            // Reaching this line with no expected text means that a wrong answer was passed on as
            // data.
            ASSERT_TRUE(c.expected) << "returned " << result.data.GetSize() << " bytes";
            // The result refers to the caller's buffer, so the buffer must live as long as the
            // result is used.
            EXPECT_EQ(memory.data(), result.data.GetData());
            EXPECT_EQ(*c.expected, std::string(result.data.GetData(), result.data.GetSize()));
            EXPECT_EQ(c.contentSize, result.contentSize);
        }
        catch (const ObjectStoreException& error)
        {
            EXPECT_FALSE(c.expected) << error.what();
            // A mismatched answer may be a passing fault of a server on the way, so the caller is
            // allowed to ask again.
            EXPECT_TRUE(error.IsRetriable()) << error.what();
        }
        // The accessor does not repeat a failed read by itself; that is left to its caller.
        ASSERT_EQ(1u, server.Requests().size());
        // The request names the full buffer even near the end: offset 96 asks for 8 bytes though
        // the object has 4 left.
        EXPECT_EQ(FormatByteRange(c.offset, 8), server.Requests()[0].Header("range"));
    }
}

TEST(HttpAccessorTest, RangedReadReportsCacheStatusEntityTagAndRefusals)
{
    // The handler reads these two by reference, so the test changes the next answer by assigning
    // to them between reads.
    std::string cacheStatus;
    bool refuse = false;
    FaultServer server([&](const FaultRequest&) {
        if (refuse)
        {
            return FaultReply::Status(403);
        }
        return FaultReply::Status(206, "abcd",
                                  "Content-Range: bytes 0-3/4\r\nETag: \"Tag1\"\r\n" + cacheStatus);
    });
    auto accessor = MakeAccessor();
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    // Neither the header's name nor its value depends on the case. A value that is not known
    // counts as None, the same as a missing header, and does not fail the read.
    const std::pair<std::string, CacheStatus> statuses[] = {
        {"x-amz-meta-cache-status: hit\r\n", CacheStatus::Hit},
        {"X-Amz-Meta-Cache-Status: HIT\r\n", CacheStatus::Hit},
        {"x-amz-meta-cache-status: Miss\r\n", CacheStatus::Miss},
        {"x-amz-meta-cache-status: stale\r\n", CacheStatus::None},
        {"", CacheStatus::None},
    };
    for (const auto& [header, expected] : statuses)
    {
        cacheStatus = header;
        const HttpObject result = accessor->GetRange(ParseUrl(server.Url() + "/o"), &buffer, 0);
        EXPECT_EQ(expected, result.cacheStatus) << header;
        EXPECT_EQ(std::optional<std::string>("Tag1"), result.etag);
    }
    refuse = true;
    try
    {
        accessor->GetRange(ParseUrl(server.Url() + "/o"), &buffer, 0);
        FAIL() << "no exception";
    }
    catch (const HttpStoreClientException& error)
    {
        EXPECT_EQ(403u, error.code);
        // A refusal would come again on the next try, so it is not marked as worth repeating.
        EXPECT_FALSE(error.IsRetriable());
    }
}

TEST(HttpAccessorTest, HostOverrideSendsToTheCacheNamingTheTargetInHeaders)
{
    FaultServer cache([](const FaultRequest&) {
        return FaultReply::Status(206, "abcd", "Content-Range: bytes 4-7/100\r\n");
    });
    // The cache's address is given without a scheme here, and the request reaches the server over
    // plain HTTP although the target is https.
    auto accessor = MakeAccessor(std::make_unique<HostOverrideHttpRequestBuilder>(
        false, "127.0.0.1:" + std::to_string(cache.Port())));
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    const std::string target = "https://data.example.com/my%20dir/obj?X-Amz-Signature=a%2Bb";
    const HttpObject result = accessor->GetRange(ParseUrl(target), &buffer, 4);
    EXPECT_EQ("abcd", std::string(result.data.GetData(), result.data.GetSize()));

    const auto requests = cache.Requests();
    ASSERT_EQ(1u, requests.size());
    // Path and query arrive with their escapes untouched; decoding %2B or %20 on the way would
    // invalidate a signature made over them.
    EXPECT_EQ("/my%20dir/obj?X-Amz-Signature=a%2Bb", requests[0].target);
    // The standard port of https is not written out. This header is how the cache learns which
    // host is meant, since the connection itself goes to the cache.
    EXPECT_EQ("data.example.com", requests[0].Header("host"));
    EXPECT_EQ("https", requests[0].Header("zeltorane-http-scheme"));
    EXPECT_EQ("1", requests[0].Header("zeltorane-http-store"));
    EXPECT_EQ("bytes=4-7", requests[0].Header("range"));

    // A target on another port keeps it in "host"; a plain HTTP target says so.
    const HostOverrideHttpRequestBuilder builder(true, "https://cache.local");
    const HttpClientRequest request =
        builder.Build(ParseUrl("http://data.example.com:8081/o"), &buffer, 0);
    EXPECT_EQ("https://cache.local:443/o", std::string(request.uri.buffer()));
    EXPECT_EQ("data.example.com:8081", request.headers.at("host"));
    EXPECT_EQ("http", request.headers.at("Zeltorane-Http-Scheme"));
}

TEST(HttpAccessorTest, ParseUrlKeepsEscapesAndQueriesAsSent)
{
    // What is already escaped stays as it is: %2F does not become a slash, nor a plus sign a
    // space. What may not stand in a URL gets escaped: the space, the UTF-8 bytes, and a percent
    // sign with no hex digits after it.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/a%20b", "https://h/a%20b"},
        {"https://h/a+b", "https://h/a+b"},
        {"https://h/dir%2Fname", "https://h/dir%2Fname"},
        {"https://h/a b", "https://h/a%20b"},
        {"https://h/\xC3\xBC", "https://h/%C3%BC"},
        {"https://h/50%", "https://h/50%25"},
        {"http://h:8080/k?X-Amz-Credential=a%2Fb&X-Amz-Signature=c+d",
         "http://h:8080/k?X-Amz-Credential=a%2Fb&X-Amz-Signature=c+d"},
    };
    for (const auto& [text, expected] : cases)
    {
        EXPECT_EQ(expected, std::string(ParseUrl(text).buffer())) << text;
    }
    for (const char* bad : {"ftp://h/x", "no url at all", "https:///no-host?sig=secret", ""})
    {
        try
        {
            ParseUrl(bad);
            ADD_FAILURE() << "accepted " << bad;
        }
        catch (const InvalidArgumentException& error)
        {
            // The message may say what is wrong with the URL but must not repeat its query, which
            // can hold a signature.
            EXPECT_EQ(std::string::npos, std::string(error.what()).find("secret"));
        }
    }
}

TEST(HttpAccessorTest, DisabledClientAbortsTransfersAndRefusesNewOnesUntilReconfigured)
{
    FaultServer server([](const FaultRequest& request) {
        FaultReply reply = FaultReply::Status(206, "abcd", "Content-Range: bytes 0-3/4\r\n");
        if (request.target == "/slow")
        {
            // Ten seconds, far longer than the test is ready to wait, so the read can end in time
            // only by being broken off.
            reply.stallMs = 10000;
        }
        return reply;
    });
    auto accessor = MakeAccessor();
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());

    std::thread disabler([&] {
        // Waits until the server has the request. Disabling any sooner would refuse the read at
        // the start and leave the abort of a running transfer untested.
        while (server.Requests().empty())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        accessor->DisableRequests();
    });
    const auto start = std::chrono::steady_clock::now();
    try
    {
        accessor->GetRange(ParseUrl(server.Url() + "/slow"), &buffer, 0);
        // Records the failure and goes on; FAIL would return from the test with the thread still
        // joinable, and destroying such a thread ends the process.
        ADD_FAILURE() << "no exception";
    }
    catch (const HttpStoreClientException& error)
    {
        // The text tells this from the accessor's own request timeout of 2000 ms, which could end
        // the stalled read as well.
        EXPECT_EQ("User cancelled", error.body);
        EXPECT_TRUE(error.IsRetriable());
    }
    disabler.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Disabling lasts: it refuses later requests too, not just those running at the time.
    EXPECT_THROW(accessor->GetRange(ParseUrl(server.Url() + "/fast"), &buffer, 0),
                 HttpStoreClientException);
    // The count is still that of the slow read, so the refused one did not reach the server.
    EXPECT_EQ(1u, server.Requests().size());

    // Reconfigure puts new settings in place and also lifts the refusal, so the same read now
    // succeeds.
    accessor->Reconfigure(HttpClientSettings());
    EXPECT_EQ(4u, accessor->GetRange(ParseUrl(server.Url() + "/fast"), &buffer, 0).data.GetSize());
}

TEST(HttpAccessorTest, PutSendsTheBodyWithItsLength)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Status(200); });
    auto accessor = MakeAccessor();
    std::string body = "payload";
    accessor->Put(ParseUrl(server.Url() + "/o"), MemRange(body.data(), body.size()));
    const auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("PUT", requests[0].method);
    EXPECT_EQ("payload", requests[0].body);
    // "payload" has seven bytes, and the length is sent as a header of its own rather than the
    // body going out in chunks.
    EXPECT_EQ("7", requests[0].Header("content-length"));
}

TEST(HttpAccessorTest, ReadsThroughTheConfiguredProxyWithItsCredentials)
{
    FaultServer server([](const FaultRequest&) {
        return FaultReply::Status(206, "abcd", "Content-Range: bytes 0-3/4\r\n");
    });
    TinyproxyPeer proxy("zelto", "proxy-secret");
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    HttpClientSettings settings;
    // The credentials travel inside the proxy's URL, and the settings must split them from the
    // address.
    settings.proxy = TcpProxyConfig("http://zelto:proxy-secret@" + proxyAddress, "");
    HttpObjectAccessor accessor(S3HttpErrorHandler(), settings,
                                std::make_unique<DefaultHttpRequestBuilder>());
    std::vector<char> memory(4);
    BasicMutableBuffer buffer(memory.data(), memory.size());
    EXPECT_EQ(4u, accessor.GetRange(ParseUrl(server.Url() + "/o"), &buffer, 0).data.GetSize());
    // Shows that the proxy passed the read on to the server.
    EXPECT_EQ(1u, server.Requests().size());

    settings.proxy = TcpProxyConfig("http://zelto:wrong-password@" + proxyAddress, "");
    // Changes the proxy of a live accessor; the next read has to use the new credentials and not a
    // connection made with the old ones.
    accessor.Reconfigure(settings);
    try
    {
        accessor.GetRange(ParseUrl(server.Url() + "/o"), &buffer, 0);
        ADD_FAILURE() << "no exception";
    }
    catch (const HttpStoreClientException& error)
    {
        // A failure at the proxy says nothing about the object, so the read may be tried again.
        EXPECT_TRUE(error.IsRetriable());
        const std::string report = error.what();
        EXPECT_EQ(std::string::npos, report.find("wrong-password")) << report;
    }
    // Still the one request from before: the proxy turned the second read away ahead of the
    // server.
    EXPECT_EQ(1u, server.Requests().size());
}
