#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/HttpStore/S3HttpErrorHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace HttpStoreErrorsTestLocal {

const char* const presignedUrl =
    "https://bucket.example.com/data/object?X-Amz-Signature=0123456789abcdef&X-Amz-Expires=60";

HttpResult MakeResult(std::int32_t status, const std::string& body,
                      HttpTransportError transportError = HttpTransportError::None)
{
    auto request = std::make_shared<HttpRequest>();
    request->method = HttpMethod::Get;
    request->url = presignedUrl;
    auto response = std::make_shared<HttpResponse>();
    response->statusCode = status;
    response->errorBody = body;
    response->transportError = transportError;
    response->headers = {{"X-Amz-Request-Id", "r1"}, {"Content-Type", "application/xml"}};
    return HttpResult{request, response};
}

std::string ErrorDocument(const std::string& code, const std::string& message)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
           message + "</Message><RequestId>r1</RequestId></Error>";
}

} // namespace HttpStoreErrorsTestLocal

using namespace HttpStoreErrorsTestLocal;

TEST(HttpStoreErrorsTest, AnExpiredPresignedUrlIsFinal)
{
    try
    {
        S3HttpErrorHandler()(MakeResult(403, ErrorDocument("AccessDenied", "Request has expired")));
        FAIL() << "no exception";
    }
    catch (const ExpiredPresignedUrlException& error)
    {
        EXPECT_FALSE(error.IsRetriable());
        EXPECT_EQ("Access Denied - Request has expired",
                  std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()));
    }
}

TEST(HttpStoreErrorsTest, FailuresBecomeClientExceptionsWithTheirTextCodeAndRetriability)
{
    const struct
    {
        const char* name;
        std::int32_t status;
        std::string body;
        HttpTransportError transportError;
        const char* detail;
        const char* code;
        std::uint32_t reportedStatus;
        bool retriable;
    } cases[] = {
        {"denied", 403, ErrorDocument("AccessDenied", "Access Denied"), HttpTransportError::None,
         "AccessDenied - Access Denied", "AccessDenied", 403, false},
        {"code without message", 404, "<Error><Code>NoSuchKey</Code></Error>",
         HttpTransportError::None, "NoSuchKey - Network resource not found", "NoSuchKey", 404,
         false},
        {"empty 404", 404, "", HttpTransportError::None, "Network resource not found", "", 404,
         false},
        {"empty 502", 502, "", HttpTransportError::None, "Network error", "", 502, true},
        {"empty 503", 503, "", HttpTransportError::None, "Service unavailable", "", 503, true},
        {"throttled", 429, "", HttpTransportError::None, "Too many network requests", "", 429,
         true},
        {"html page", 500, "<html><body><h1>Error</h1></body></html>", HttpTransportError::None,
         "Internal server error", "", 500, true},
        {"not xml", 401, "denied, go away", HttpTransportError::None, "Access denied", "", 401,
         false},
        {"time-out", 0, "", HttpTransportError::Timeout, "Request timeout", "", 503, true},
        {"time-out after a parsed code", 503,
         "<Error><Code>SlowDown</Code><Message>m</Message></Error>", HttpTransportError::Timeout,
         "SlowDown - Request timeout", "SlowDown", 503, true},
        {"stopped", 0, "", HttpTransportError::Stopped, "User cancelled", "", 503, true},
        {"no connection", 0, "", HttpTransportError::Connect, "Network error", "", 503, true},
        {"cut body", 206, "", HttpTransportError::Other, "Network error", "", 503, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            S3HttpErrorHandler()(MakeResult(c.status, c.body, c.transportError));
            ADD_FAILURE() << "no exception";
        }
        catch (const HttpStoreClientException& error)
        {
            EXPECT_EQ(c.detail, error.body);
            EXPECT_EQ(c.code, error.details);
            EXPECT_EQ(c.reportedStatus, error.code);
            EXPECT_EQ(c.retriable, error.IsRetriable());
            EXPECT_EQ("GET", error.method);
            EXPECT_EQ("https://bucket.example.com/data/object", error.url);
            const std::string message = dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
            EXPECT_EQ(std::string::npos, message.find("Signature")) << message;
            EXPECT_NE(std::string::npos,
                      message.find("        Code: " + std::to_string(c.reportedStatus)))
                << message;
            ASSERT_EQ(2u, error.headers.size());
            EXPECT_EQ("content-type", error.headers[0].first);
            EXPECT_EQ("x-amz-request-id", error.headers[1].first);
        }
    }
}

TEST(HttpStoreErrorsTest, ShortTextTables)
{
    const std::pair<std::int32_t, const char*> statuses[] = {
        {200, ""},
        {206, ""},
        {401, "Access denied"},
        {408, "Network timeout"},
        {419, "Network timeout"},
        {440, "Network timeout"},
        {504, "Network timeout"},
        {598, "Network timeout"},
        {599, "Network timeout"},
        {509, "Bandwidth limit exceeded"},
        {-1, "Request not made"},
        {302, "Network error"},
        {400, "Network error"},
    };
    for (const auto& [status, text] : statuses)
    {
        EXPECT_EQ(text, HttpStatusErrorText(status)) << status;
    }
    const std::pair<int, const char*> types[] = {
        {0, "Incomplete signature"},
        {1, "Internal server error"},
        {3, "Invalid request"},
        {18, "Invalid request"},
        {23, "Invalid request"},
        {11, "Request expired"},
        {12, "Service unavailable"},
        {15, "Access denied"},
        {16, "Resource not found"},
        {21, "Invalid signature"},
        {22, "Signature does not match"},
        {24, "Request timeout"},
        {101, "Client signing failure"},
        {102, "User cancelled"},
        {7, "Network error"},
        {19, "Network error"},
        {99, "Network error"},
        {133, "Network error"},
    };
    for (const auto& [type, text] : types)
    {
        EXPECT_EQ(text, ClientErrorText(static_cast<S3ErrorType>(type))) << type;
    }
}
