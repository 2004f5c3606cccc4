#pragma once

// The request record of the stores that read objects over HTTP(S) (presigned URLs, the remote
// cache): what a request carries, where its response body goes (into the caller's buffer, or
// nowhere) and how it becomes the engine's request. Used by one sender on one thread:
// construct, add headers and set the body or the response target, then CreateHttpRequest and
// send it through the engine (Http/CurlEngine.h).

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/Http/HttpRequest.h"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

// A stream buffer that takes every write and keeps nothing.
class SinkStreamBuf : public std::streambuf
{
protected:
    int_type overflow(int_type character) override { return traits_type::not_eof(character); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A stream whose writes all succeed and are dropped: the target of bodies nobody wants.
class SinkStream : public std::iostream
{
public:
    SinkStream()
        : std::iostream(nullptr)
    {
        rdbuf(&m_buffer);
    }

private:
    SinkStreamBuf m_buffer;
};

class HttpClientRequest
{
public:
    using ResponseStreamFactory = std::function<std::unique_ptr<std::iostream>()>;

    // Copies the URI; no content type, length, body or headers; the default response stream
    // (the body kept in memory and handed back with the response).
    explicit HttpClientRequest(boost::urls::url_view uri);

    // The response body is written into the buffer's bytes from its first one, never past its
    // current size (a longer body fails the exchange). The buffer must outlive the exchange.
    void SetResponseBuffer(BasicMutableBuffer* buffer);
    // The response body is read and dropped.
    void SetSinkResponseBody();
    // The request body is `data` (not copied: it must outlive the exchange); its size is the
    // content length.
    void SetBody(MemRange data);

    // The engine's request: the URI, "content-type" and "content-length" when a body is set
    // (`contentLength` when set, else the body stream's measured length), then every entry of
    // `headers` in their order, and the response target.
    std::shared_ptr<HttpRequest> CreateHttpRequest(HttpMethod method) const;

    boost::urls::url uri;
    std::string contentType;
    std::optional<std::uint64_t> contentLength;
    std::shared_ptr<std::iostream> body;
    // Byte-wise order; the range header is kept under "Range".
    std::map<std::string, std::string> headers;
    ResponseStreamFactory responseStreamFactory;
};

// The value of a range header for `length` bytes from `offset`: "bytes=<offset>-<offset + length
// - 1>", unsigned 64-bit decimal, the arithmetic wrapping modulo 2^64.
std::string FormatByteRange(std::uint64_t offset, std::uint64_t length);

// The text before the URL's first '?' (all of it when there is none): the form in which a URL
// may be written into a log line, a trace event or an error text, since the query of a
// presigned URL holds its signature.
std::string StripUrlQuery(std::string_view url);
