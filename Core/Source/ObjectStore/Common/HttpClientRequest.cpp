/*
 * Collects the parts of a request and turns them into the engine's HttpRequest. The setters only
 * record a body or a stream factory; the response stream itself is made when the factory is
 * called. Requests created from one record share its body stream, and with it the read position.
 */
#include "ObjectStore/Common/HttpClientRequest.h"

#include "ObjectStore/Common/MemRangeStream.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace HttpClientRequestLocal {

std::unique_ptr<std::iostream> MakeMemoryStream()
{
    return std::make_unique<std::stringstream>();
}

} // namespace HttpClientRequestLocal

HttpClientRequest::HttpClientRequest(boost::urls::url_view uri)
    : uri(uri)
    , responseStreamFactory(&HttpClientRequestLocal::MakeMemoryStream)
{}

void HttpClientRequest::SetResponseBuffer(BasicMutableBuffer* buffer)
{
    // Data pointer and size are read when the factory runs, so a buffer resized before then is
    // used at its new size.
    responseStreamFactory = [buffer]() -> std::unique_ptr<std::iostream> {
        return std::make_unique<MemRangeStream>(MemRange(buffer->GetData(), buffer->GetSize()));
    };
}

void HttpClientRequest::SetSinkResponseBody()
{
    responseStreamFactory = []() -> std::unique_ptr<std::iostream> {
        return std::make_unique<SinkStream>();
    };
}

void HttpClientRequest::SetBody(MemRange data)
{
    contentLength = data.GetSize();
    body = std::make_shared<MemRangeStream>(data);
}

std::shared_ptr<HttpRequest> HttpClientRequest::CreateHttpRequest(HttpMethod method) const
{
    auto request = std::make_shared<HttpRequest>();
    request->method = method;
    request->url = std::string(uri.buffer());
    request->responseStreamFactory = responseStreamFactory;
    if (body)
    {
        request->headers.emplace_back("content-type", contentType);
        // Seeking to the end measures the body; the seek back matters because the engine reads
        // from the current position.
        body->seekg(0, std::ios::end);
        const std::streamoff measured = body->tellg();
        body->seekg(0, std::ios::beg);
        // tellg gives -1 on failure, which counts as length 0.
        const std::uint64_t length =
            contentLength ? *contentLength
                          : static_cast<std::uint64_t>(std::max<std::streamoff>(measured, 0));
        request->headers.emplace_back("content-length", std::to_string(length));
        request->body = body;
        request->bodyLength = length;
    }
    for (const auto& [name, value] : headers)
    {
        // Appended without a check for duplicates, so a "content-type" entry here goes out beside
        // the one added above.
        request->headers.emplace_back(name, value);
    }
    return request;
}

std::string FormatByteRange(std::uint64_t offset, std::uint64_t length)
{
    char text[64];
    // Both ends are inclusive: offset 100 and length 50 give "bytes=100-149".
    std::snprintf(text, sizeof text, "bytes=%" PRIu64 "-%" PRIu64, offset, offset + length - 1);
    return text;
}

std::string StripUrlQuery(std::string_view url)
{
    return std::string(url.substr(0, url.find('?')));
}
