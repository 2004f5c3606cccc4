#pragma once

// One HTTP exchange as the asynchronous engine (CurlEngine) runs it: what to send, where the
// response body goes and when to stop. Built by the request layers (HttpClientRequest, the S3
// request layer), then handed to the engine, which owns it until the exchange has completed.

#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class HttpMethod
{
    Get,
    Head,
    Put,
    Post,
    Delete,
};

// "GET", "HEAD", "PUT", "POST" or "DELETE".
const char* HttpMethodName(HttpMethod method);

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest
{
    HttpMethod method = HttpMethod::Get;
    // The whole URL, percent-encoded as it goes on the wire; only http and https are sent.
    std::string url;
    // Sent in this order. A "host" entry replaces the host the URL names (the request is still
    // sent to the URL's host and port).
    HttpHeaderList headers;
    // The request body, read from its current position; null: no body. `bodyLength` bytes are
    // sent as its Content-Length; the engine reads no further.
    std::shared_ptr<std::iostream> body;
    std::uint64_t bodyLength = 0;
    // Called at most once, when a successful (below 300) response's body begins, for the stream
    // that receives it (handed back in the response); null: the body is read and dropped. The body
    // is written through the stream's buffer; a write that the buffer takes only in part ends the
    // exchange (the response then reports `bodyOverflow`), so a stream over fixed memory is never
    // written past its end.
    std::function<std::unique_ptr<std::iostream>()> responseStreamFactory;
    // Asked while the exchange runs (at least once per chunk moved and every 100 ms); false stops
    // the exchange, which then completes with HttpTransportError::Stopped. Null: never stopped.
    // Called on the engine's thread: it must only read thread-safe state (an atomic flag).
    std::function<bool()> continueRequest;
};
