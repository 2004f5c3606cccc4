#pragma once

#include "ObjectStore/Common/Http/HttpRequest.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Why an exchange ended without a complete response.
enum class HttpTransportError
{
    None,
    // The request's continueRequest answered false, or the engine stopped.
    Stopped,
    // No connection within the connect time-out, or no progress within the no-progress limit.
    Timeout,
    // The host could not be resolved or refused the connection.
    Connect,
    // The proxy refused the connection or its credentials.
    Proxy,
    // The server's certificate or host name did not verify, or the TLS handshake failed.
    Tls,
    // The body of a successful response did not fit its stream (see HttpRequest).
    BodyOverflow,
    // Anything else: a cut body, a broken connection, a malformed answer.
    Other,
};

// The outcome of one exchange, delivered once the engine has let go of every buffer the request
// named (its body and its response stream).
struct HttpResponse
{
    // The final response's status; 0 when none arrived.
    std::int32_t statusCode = 0;
    // The final response's headers in arrival order (those of a proxy's CONNECT answer or of a
    // 100 Continue are not kept).
    HttpHeaderList headers;
    // The first 64 KiB of the body of a response with status 300 or more (never written to the
    // response stream); `errorBodyTruncated` when more followed, which was not read.
    std::string errorBody;
    bool errorBodyTruncated = false;
    // The bytes of a successful response's body that its stream took.
    std::uint64_t bodyBytes = 0;
    // The stream that took them, made by the request's factory; null when none was made.
    std::unique_ptr<std::iostream> body;

    HttpTransportError transportError = HttpTransportError::None;
    // The engine's description of a transport error (never a URL's query or a credential).
    std::string transportMessage;
    // The system's error number under a transport error (a refused or reset connection, a broken
    // pipe); 0 when the system reported none.
    int osErrno = 0;

    // The value of the first header of that name, compared without regard to letter case.
    std::optional<std::string> Header(const std::string& name) const;
    // The Content-Length header as a number; none when absent or not a number.
    std::optional<std::uint64_t> ContentLength() const;
};

// A decimal number that is the whole text; none for anything else (an empty text included).
std::optional<std::uint64_t> ParseDecimal(std::string_view text);

// One answer's Content-Range: "bytes <first>-<last>/<total or *>".
struct HttpContentRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// The range of a Content-Range text with first <= last; none otherwise.
std::optional<HttpContentRange> ParseContentRange(const std::string& text);

// The total after the "/" of a Content-Range text ("bytes */<total>" included); none when it is
// absent or "*".
std::optional<std::uint64_t> ContentRangeTotal(const std::string& text);

// "None", "Stopped", "Timeout", "Connect", "Proxy", "Tls", "BodyOverflow" or "Other".
const char* HttpTransportErrorName(HttpTransportError error);
