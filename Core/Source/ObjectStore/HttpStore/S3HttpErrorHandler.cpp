/*
 * Maps a failed exchange to one of two exceptions. The XML error body is read first, because its
 * message alone decides whether the URL has expired; otherwise the error text comes from the first
 * source that has one: the client error type, the body's message, then the status. The two lookup
 * functions supply the fixed texts for the first and the last of these.
 */
#include "ObjectStore/HttpStore/S3HttpErrorHandler.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/S3Store/S3Xml.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

std::string HttpStatusErrorText(std::int32_t status)
{
    if (status >= 200 && status <= 299)
    {
        return "";
    }
    switch (status)
    {
    case 401:
    case 403:
        return "Access denied";
    case 404:
        return "Network resource not found";
    case 408:
    case 419:
    case 440:
    case 504:
    case 598:
    case 599:
        return "Network timeout";
    case 429:
        return "Too many network requests";
    case 500:
        return "Internal server error";
    case 503:
        return "Service unavailable";
    case 509:
        return "Bandwidth limit exceeded";
    case -1:
        return "Request not made";
    default:
        return "Network error";
    }
}

std::string ClientErrorText(S3ErrorType type)
{
    // Switching on the number lets values without a case fall through to the default text.
    switch (static_cast<int>(type))
    {
    case 0:
        return "Incomplete signature";
    case 1:
        return "Internal server error";
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 17:
    case 18:
    case 23:
        return "Invalid request";
    case 11:
        return "Request expired";
    case 12:
        return "Service unavailable";
    case 15:
        return "Access denied";
    case 16:
        return "Resource not found";
    case 21:
        return "Invalid signature";
    case 22:
        return "Signature does not match";
    case 24:
        return "Request timeout";
    case 101:
        return "Client signing failure";
    case 102:
        return "User cancelled";
    default:
        return "Network error";
    }
}

void S3HttpErrorHandler::operator()(const HttpResult& result) const
{
    std::string code;
    std::string message;
    if (result.response && !result.response->errorBody.empty())
    {
        // A body that does not parse, or has another root, leaves both strings empty, and so does
        // a missing element; the later steps then rely on the client error or the status.
        if (const auto document = S3XmlDocument::Parse(result.response->errorBody);
            document && document->RootName() == "Error")
        {
            code = document->RootChildText("Code").value_or("");
            message = document->RootChildText("Message").value_or("");
        }
    }
    // The comparison is exact and ignores the status and the error code, so a message worded
    // differently takes the general path below.
    if (message == "Request has expired")
    {
        THROW_EXCEPTION(ExpiredPresignedUrlException());
    }

    // A client error wins over a message found in the body. With neither, the status decides: a
    // 404 with an empty body gives "Network resource not found".
    std::string shortText =
        result.HasClientError() ? ClientErrorText(result.GetClientErrorType()) : message;
    if (shortText.empty())
    {
        shortText = HttpStatusErrorText(result.GetStatusCode());
    }

    const std::int32_t status = result.GetStatusCode();
    std::vector<std::pair<std::string, std::string>> headers;
    if (result.response)
    {
        // Lower-case names, as the stores look them up, so that the order does not depend on
        // the letter case a server chose.
        for (const auto& [name, value] : result.response->headers)
        {
            std::string lowered = name;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            headers.emplace_back(std::move(lowered), value);
        }
        // The sort is stable so that headers of the same name keep their relative order, which
        // matters where a name occurs more than once.
        std::stable_sort(headers.begin(), headers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    std::string detail;
    // Code "NoSuchKey" with message "No such key" gives "NoSuchKey - No such key"; if one of the
    // two is empty, the other stands alone.
    if (!code.empty() && !shortText.empty())
    {
        detail = code + " - " + shortText;
    }
    else
    {
        detail = code.empty() ? shortText : code;
    }

    // The detail goes in as the exception's body, so the report shows this short text and not the
    // XML, while the error code becomes its details. A status of -1 turns into 503, which the
    // exception class counts as retriable.
    THROW_EXCEPTION(
        HttpStoreClientException(result.request ? result.request->url : std::string(),
                                 result.request ? HttpMethodName(result.request->method) : "",
                                 static_cast<std::uint32_t>(status == -1 ? 503 : status),
                                 std::move(headers), std::move(detail), std::move(code)));
}
