/*
 * Carries out the HTTP exchanges of a store: reading an object's size and tag, reading a range
 * into the caller's buffer, and uploading. Each operation builds a request and passes it through
 * Exchange, which sends it on the client installed at that moment. Head, GetRange and Put hand a
 * failed result to the error handler, whereas FetchFileSize turns failures into a status. The
 * client and the request builder are shared pointers that can be replaced while operations run,
 * because each operation holds the one it loaded. A ranged answer is checked against the request
 * before its bytes are reported.
 */
#include "ObjectStore/HttpStore/HttpObjectAccessor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/Common/AwsSdkManager.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <string>

namespace HttpObjectAccessorLocal {

// The decimal number at the start of the text; 0 when it starts with no digit.
std::uint64_t LeadingNumber(const std::string& text)
{
    std::uint64_t value = 0;
    // Trailing text is ignored, so "1024 bytes" gives 1024. A number too large for 64 bits leaves
    // the value at 0.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Only the quotes go, so a weak tag W/"abc" becomes W/abc.
std::optional<std::string> EntityTag(const HttpResponse& response)
{
    auto tag = response.Header("etag");
    if (tag)
    {
        tag->erase(std::remove(tag->begin(), tag->end(), '"'), tag->end());
    }
    return tag;
}

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Stricter than LeadingNumber: the whole text must be one number that fits 64 bits. "12x", "*" and
// an empty text give none.
std::optional<std::uint64_t> ParseNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
    {
        return std::nullopt;
    }
    return value;
}

// Both ends are inclusive, so "bytes 0-0/5" covers one byte.
struct ContentRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// "bytes <first>-<last>/<total or *>".
std::optional<ContentRange> ParseContentRange(const std::string& text)
{
    const std::string_view prefix = "bytes ";
    if (text.compare(0, prefix.size(), prefix) != 0)
    {
        return std::nullopt;
    }
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    const auto dash = rest.find('-');
    const auto slash = rest.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
    {
        return std::nullopt;
    }
    const auto first = ParseNumber(rest.substr(0, dash));
    const auto last = ParseNumber(rest.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
    {
        return std::nullopt;
    }
    return ContentRange{*first, *last};
}

// Why the answer to a ranged read cannot be used; empty when it can. `length` receives the
// bytes it announced.
std::string CheckRangedAnswer(const HttpResponse& response, std::uint64_t offset,
                              std::uint64_t capacity, std::uint64_t& length)
{
    // May be absent: a partial answer can do without it because its range gives the length, but a
    // whole answer cannot.
    const auto announced = response.ContentLength();
    if (response.statusCode == 206)
    {
        const auto rangeText = response.Header("content-range");
        const auto range = rangeText ? ParseContentRange(*rangeText) : std::nullopt;
        if (!range)
        {
            return "a partial answer without a valid Content-Range";
        }
        // Comparing the difference keeps the later + 1 from overflowing and the length within the
        // buffer. For offset 100 and capacity 50, "bytes 100-149/1000" passes (49 < 50) and "bytes
        // 100-150/1000" does not. A shorter range such as "bytes 100-119/120" passes with length
        // 20, as happens at the end of an object.
        if (range->first != offset || range->last - range->first >= capacity)
        {
            return "the range " + *rangeText + " answers another range than the one asked";
        }
        length = range->last - range->first + 1;
        if (announced && *announced != length)
        {
            return "a Content-Length of " + std::to_string(*announced) + " for the range " +
                   *rangeText;
        }
    }
    else if (response.statusCode == 200)
    {
        // Status 200 means the range was not applied and the body starts at byte 0, so it serves
        // only a read from there.
        if (offset != 0)
        {
            return "the whole object for a read from byte " + std::to_string(offset);
        }
        if (!announced)
        {
            return "an answer without a length";
        }
        if (*announced > capacity)
        {
            return "an answer of " + std::to_string(*announced) + " bytes for " +
                   std::to_string(capacity) + " asked";
        }
        length = *announced;
    }
    else
    {
        return "the status " + std::to_string(response.statusCode);
    }
    // The headers agree by now; this catches a body that ended early or ran past what they
    // announced.
    if (response.bodyBytes != length)
    {
        return std::to_string(response.bodyBytes) + " bytes of the " + std::to_string(length) +
               " announced";
    }
    return "";
}

} // namespace HttpObjectAccessorLocal

std::optional<std::uint64_t> GetContentSize(const HttpResponse& response)
{
    // Content-Range comes first because the Content-Length of a partial answer counts only the
    // part: "bytes 0-0/12345" gives 12345, not 1. When its total is "*", the result is none, with
    // no fallback to Content-Length.
    if (const auto range = response.Header("content-range"))
    {
        const auto slash = range->rfind('/');
        if (slash == std::string::npos)
        {
            return std::nullopt;
        }
        return HttpObjectAccessorLocal::ParseNumber(std::string_view(*range).substr(slash + 1));
    }
    if (const auto length = response.Header("content-length"))
    {
        return HttpObjectAccessorLocal::LeadingNumber(*length);
    }
    return std::nullopt;
}

// None means that this answer does not settle the size and the caller should try another request.
// Besides client errors, that covers 3xx and 5xx statuses and a 2xx answer without a usable
// length.
std::optional<HttpFileSizeResult> ParseFileSize(const HttpResult& result)
{
    if (result.HasClientError())
    {
        return std::nullopt;
    }
    const std::int32_t status = result.GetStatusCode();
    // Taken out of the 4xx statuses below because an empty object also answers a ranged read this
    // way, so it does not show that the object is unavailable.
    if (status == 416)
    {
        return std::nullopt;
    }
    if (status >= 400 && status <= 499)
    {
        return HttpFileSizeResult{HttpFileSizeStatus::Unavailable, 0};
    }
    if (status >= 200 && status <= 299)
    {
        if (const auto size = GetContentSize(*result.response))
        {
            return HttpFileSizeResult{HttpFileSizeStatus::Ok, *size};
        }
    }
    return std::nullopt;
}

HttpObjectAccessor::HttpObjectAccessor(ErrorHandler errorHandler,
                                       const HttpClientSettings& settings,
                                       std::unique_ptr<HttpRequestBuilder> builder)
    : errorHandler(std::move(errorHandler))
    , requestBuilder(std::shared_ptr<const HttpRequestBuilder>(std::move(builder)))
{
    AwsSdkManager::InitApi();
    try
    {
        client.store(std::make_shared<HttpStoreClient>(settings));
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so InitApi has to be balanced
        // here.
        AwsSdkManager::ShutdownApi();
        throw;
    }
}

HttpObjectAccessor::~HttpObjectAccessor()
{
    // The accessor lets go of its client before the SDK is shut down.
    client.store(nullptr);
    AwsSdkManager::ShutdownApi();
}

HttpResult HttpObjectAccessor::Exchange(const HttpClientRequest& request, HttpMethod method) const
{
    std::shared_ptr<HttpRequest> sent = request.CreateHttpRequest(method);
    // The local pointer keeps this client alive until Send returns, even when Reconfigure swaps in
    // another one meanwhile.
    const std::shared_ptr<HttpStoreClient> current = client.load();
    auto response = std::make_shared<HttpResponse>(current->Send(sent));
    return HttpResult{std::move(sent), std::move(response)};
}

// Never returns: the handler is expected to throw its own exception, and the one below covers a
// handler that does not. The callers rely on this, since they go on to read the response as a
// success.
void HttpObjectAccessor::Fail(const HttpResult& result) const
{
    errorHandler(result);
    THROW_EXCEPTION(InternalErrorException("The HTTP error handler returned for a failure."));
}

HeadObjectResult HttpObjectAccessor::Head(boost::urls::url_view uri)
{
    const HttpResult result = Exchange(HttpClientRequest(uri), HttpMethod::Head);
    if (!result.IsSuccess())
    {
        Fail(result);
    }
    const auto length = result.response->Header("content-length");
    // A missing Content-Length is reported as size 0.
    return HeadObjectResult{length ? HttpObjectAccessorLocal::LeadingNumber(*length) : 0,
                            HttpObjectAccessorLocal::EntityTag(*result.response)};
}

// Asks up to three times, from the cheapest request to the dearest: HEAD, a GET of one byte, then
// a GET of the whole object only after a 416. HTTP failures come back as a status and do not reach
// the error handler.
HttpFileSizeResult HttpObjectAccessor::FetchFileSize(boost::urls::url_view uri)
{
    const HttpResult head = Exchange(HttpClientRequest(uri), HttpMethod::Head);
    // Only a size ends the search here. A HEAD refused with 403, for instance, is not final,
    // because a presigned URL may be signed for GET alone; the GET below decides.
    if (const auto parsed = ParseFileSize(head); parsed && parsed->status == HttpFileSizeStatus::Ok)
    {
        return *parsed;
    }

    HttpClientRequest rangedRequest(uri);
    rangedRequest.headers.emplace("range", "bytes=0-0");
    rangedRequest.SetSinkResponseBody();
    const HttpResult ranged = Exchange(rangedRequest, HttpMethod::Get);
    if (!ranged.HasClientError())
    {
        if (ranged.GetStatusCode() == 416)
        {
            // An empty object has no byte 0 to range over: its unranged answer gives the size.
            HttpClientRequest fullRequest(uri);
            fullRequest.SetSinkResponseBody();
            if (const auto parsed = ParseFileSize(Exchange(fullRequest, HttpMethod::Get)))
            {
                return *parsed;
            }
        }
        else if (const auto parsed = ParseFileSize(ranged))
        {
            return *parsed;
        }
    }
    // Both exchanges must have failed in the client. If either got an HTTP answer that settled
    // nothing, such as a 500, the result is Undetermined.
    if (head.HasClientError() && ranged.HasClientError())
    {
        return HttpFileSizeResult{HttpFileSizeStatus::TransportError, 0};
    }
    return HttpFileSizeResult{HttpFileSizeStatus::Undetermined, 0};
}

// The buffer's size is the most that the answer may carry. The returned data points into that
// buffer, so the buffer must outlive the use of the result.
HttpObject HttpObjectAccessor::GetRange(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                                        std::uint64_t offset)
{
    HttpClientRequest request = [&] {
        // Held until the request is built: a builder replaced meanwhile stays alive for it.
        const std::shared_ptr<const HttpRequestBuilder> builder = requestBuilder.load();
        return builder->Build(uri, buffer, offset);
    }();
    const HttpResult result = Exchange(request, HttpMethod::Get);
    if (!result.IsSuccess())
    {
        Fail(result);
    }
    const HttpResponse& response = *result.response;
    std::uint64_t length = 0;
    const std::string problem =
        HttpObjectAccessorLocal::CheckRangedAnswer(response, offset, buffer->GetSize(), length);
    if (!problem.empty())
    {
        // Marked retriable, as a new attempt may get a proper answer. The URL's query is cut off
        // because a presigned URL carries its signature there.
        THROW_EXCEPTION(HttpStoreException("Unusable answer to a ranged read of " +
                                               StripUrlQuery(result.request->url) + ": " + problem,
                                           true));
    }

    HttpObject object;
    if (const auto status = response.Header("x-amz-meta-cache-status"))
    {
        // Any other value leaves the status at None.
        if (HttpObjectAccessorLocal::EqualsIgnoringCase(*status, "HIT"))
        {
            object.cacheStatus = CacheStatus::Hit;
        }
        else if (HttpObjectAccessorLocal::EqualsIgnoringCase(*status, "MISS"))
        {
            object.cacheStatus = CacheStatus::Miss;
        }
    }
    object.data = MemRange(buffer->GetData(), static_cast<std::size_t>(length));
    object.etag = HttpObjectAccessorLocal::EntityTag(response);
    // With status 200 the read began at byte 0 and the body is the whole object, so its length is
    // the content size. With 206 the length covers only the part: "bytes 0-9/500" gives length 10
    // and content size 500.
    object.contentSize = response.statusCode == 206 ? GetContentSize(response) : length;
    return object;
}

// Returning means success; the answer's headers and body are not passed on.
void HttpObjectAccessor::Put(boost::urls::url_view uri, MemRange body)
{
    HttpClientRequest request(uri);
    request.SetBody(body);
    const HttpResult result = Exchange(request, HttpMethod::Put);
    if (!result.IsSuccess())
    {
        Fail(result);
    }
}

void HttpObjectAccessor::Reconfigure(const HttpClientSettings& settings)
{
    // The new client is built before the swap, so a constructor that throws leaves the old one in
    // place. Exchanges already under way finish on the client they loaded.
    client.store(std::make_shared<HttpStoreClient>(settings));
}

void HttpObjectAccessor::SetRequestBuilder(std::unique_ptr<HttpRequestBuilder> builder)
{
    // Applies to ranged reads that load the builder from now on; the other operations build their
    // requests without it.
    requestBuilder.store(std::shared_ptr<const HttpRequestBuilder>(std::move(builder)));
}

void HttpObjectAccessor::DisableRequests()
{
    // Acts on the installed client itself instead of replacing it, so exchanges that loaded the
    // same client share the object this call changes.
    client.load()->DisableRequests();
}
