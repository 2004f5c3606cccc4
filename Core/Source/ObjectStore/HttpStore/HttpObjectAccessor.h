#pragma once

// The single HTTP exchanges of the HTTP store: a HEAD, a ranged GET into the caller's buffer, a
// probe of an object's size and a PUT. They run on the store's pool threads, any number at once;
// Reconfigure, SetRequestBuilder and DisableRequests come from the store's actor meanwhile.
// Exchanges keep the client and the request builder they started with: a new client or builder
// serves only exchanges started after it was set.

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/HttpStore/HttpClientSettings.h"
#include "ObjectStore/HttpStore/HttpObject.h"
#include "ObjectStore/HttpStore/HttpRequestBuilder.h"
#include "ObjectStore/HttpStore/HttpResult.h"
#include "ObjectStore/HttpStore/HttpStoreClient.h"

#include <boost/url/url_view.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class HttpObjectAccessorBase
{
public:
    virtual ~HttpObjectAccessorBase() = default;

    virtual HeadObjectResult Head(boost::urls::url_view uri) = 0;
    virtual HttpFileSizeResult FetchFileSize(boost::urls::url_view uri) = 0;
    virtual HttpObject GetRange(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                                std::uint64_t offset) = 0;
    virtual void Put(boost::urls::url_view uri, MemRange body) = 0;
    virtual void Reconfigure(const HttpClientSettings& settings) = 0;
    virtual void SetRequestBuilder(std::unique_ptr<HttpRequestBuilder> builder) = 0;
    virtual void DisableRequests() = 0;
};

class HttpObjectAccessor : public HttpObjectAccessorBase
{
public:
    // Must throw for every result it is given; called with each unsuccessful exchange (a
    // client-side error, or a status outside 200 to 299) of Head, GetRange and Put.
    using ErrorHandler = std::function<void(const HttpResult&)>;

    // Takes one use of the HTTP layer's process-wide set-up (AwsSdkManager) for its lifetime and
    // builds its client from the settings.
    HttpObjectAccessor(ErrorHandler errorHandler, const HttpClientSettings& settings,
                       std::unique_ptr<HttpRequestBuilder> builder);
    ~HttpObjectAccessor() override;

    // "content-length" (0 when absent) and "etag" without its double quotes.
    HeadObjectResult Head(boost::urls::url_view uri) override;

    // Never throws for a failed exchange: HEAD, then a GET of "bytes=0-0", after a 416 an
    // unranged GET (bodies dropped); the status says why there is no size.
    HttpFileSizeResult FetchFileSize(boost::urls::url_view uri) override;

    // GET of the buffer's length of bytes from `offset`, built by the current builder. The
    // answer must carry exactly the bytes it announces, for the range asked: a 206 whose
    // Content-Range starts at `offset` and ends within the buffer, or a 200 with a Content-Length
    // for a read from byte 0. Anything else (a body longer than the buffer, cut short, without a
    // length, for another range) throws a retriable HttpStoreException; the result never extends
    // beyond the bytes written into the buffer.
    HttpObject GetRange(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                        std::uint64_t offset) override;

    void Put(boost::urls::url_view uri, MemRange body) override;

    // Builds a new client from the settings, then puts it in place of the old one.
    void Reconfigure(const HttpClientSettings& settings) override;
    void SetRequestBuilder(std::unique_ptr<HttpRequestBuilder> builder) override;
    // Aborts the current client's transfers and makes it refuse new ones, for good.
    void DisableRequests() override;

private:
    HttpResult Exchange(const HttpClientRequest& request, HttpMethod method) const;
    [[noreturn]] void Fail(const HttpResult& result) const;

    std::atomic<std::shared_ptr<HttpStoreClient>> client;
    ErrorHandler errorHandler;
    std::atomic<std::shared_ptr<const HttpRequestBuilder>> requestBuilder;
};

// The size an answer's headers give: the number after the last "/" of "content-range" (none for
// "*" or a text that is no number), else "content-length", else none.
std::optional<std::uint64_t> GetContentSize(const HttpResponse& response);

// The size probe's reading of one exchange: none for a client-side error, a 416 or a status other
// than 2xx and 4xx; Unavailable for other 4xx; Ok with GetContentSize for 2xx when it gives one.
std::optional<HttpFileSizeResult> ParseFileSize(const HttpResult& result);
