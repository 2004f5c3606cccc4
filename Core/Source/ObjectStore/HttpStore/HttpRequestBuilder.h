#pragma once

// Where a ranged read of the HTTP store goes: straight to the URL's host
// (DefaultHttpRequestBuilder), or to the remote cache proxy with the URL's own host and scheme
// carried in headers (HostOverrideHttpRequestBuilder). Builders are immutable: Build may run on
// any number of threads at once.

#include "Common/Buffers/BasicMutableBuffer.h"
#include "ObjectStore/Common/HttpClientRequest.h"
#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HttpRequestBuilder
{
public:
    virtual ~HttpRequestBuilder() = default;

    // The GET of the buffer's length of bytes from `offset` of the URI, its body written into the
    // buffer from its first byte. REQUIRES: the buffer is not empty.
    virtual HttpClientRequest Build(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                                    std::uint64_t offset) const = 0;
};

// The request goes to the URI itself, with "Range" = FormatByteRange(offset, buffer length).
class DefaultHttpRequestBuilder : public HttpRequestBuilder
{
public:
    HttpClientRequest Build(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                            std::uint64_t offset) const override;
};

// The request goes to the remote cache proxy's endpoint (HTTPS when `useHttps`, else HTTP) with
// the URI's path and query; "host" names the URI's own host (with its port unless 80 or 443),
// "Zeltorane-Http-Scheme" its scheme ("https" or "http") and "Zeltorane-Http-Store" is "1".
class HostOverrideHttpRequestBuilder : public DefaultHttpRequestBuilder
{
public:
    // `endpointText`: an address or host name, optionally with a port and a scheme; without a
    // scheme it is taken as HTTP, without a port as the scheme's default port. Throws
    // InvalidArgumentException "Invalid remote cache endpoint: " + the text when it is no such
    // location.
    HostOverrideHttpRequestBuilder(bool useHttps, const std::string& endpointText);

    HttpClientRequest Build(boost::urls::url_view uri, BasicMutableBuffer* buffer,
                            std::uint64_t offset) const override;

    const boost::urls::url& GetEndpoint() const { return endpoint; }

private:
    bool useHttps;
    boost::urls::url endpoint;
};

// A HostOverrideHttpRequestBuilder for the configuration when there is one, else a
// DefaultHttpRequestBuilder.
std::unique_ptr<HttpRequestBuilder>
MakeRequestBuilder(const std::optional<RemoteCacheConfiguration>& configuration);
