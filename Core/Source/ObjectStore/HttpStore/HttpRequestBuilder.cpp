/*
 * Turns a URL, a buffer and an offset into the request for a ranged read. The direct builder
 * attaches the buffer and the Range header; the host-override builder points a copy of the URL at
 * the proxy, passes that copy to the direct builder and then adds headers describing the original
 * target. MakeRequestBuilder chooses between the two by whether a remote cache configuration is
 * present.
 */
#include "ObjectStore/HttpStore/HttpRequestBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/url/parse.hpp>

namespace HttpRequestBuilderLocal {

std::uint16_t DefaultPort(boost::urls::url_view uri)
{
    return uri.scheme_id() == boost::urls::scheme::https ? 443 : 80;
}

std::uint16_t PortOf(boost::urls::url_view uri)
{
    return uri.has_port() ? uri.port_number() : DefaultPort(uri);
}

} // namespace HttpRequestBuilderLocal

HttpClientRequest DefaultHttpRequestBuilder::Build(boost::urls::url_view uri,
                                                   BasicMutableBuffer* buffer,
                                                   std::uint64_t offset) const
{
    HttpClientRequest request(uri);
    request.SetResponseBuffer(buffer);
    // A 50-byte buffer at offset 100 asks for bytes 100 to 149.
    request.headers.emplace("Range", FormatByteRange(offset, buffer->GetSize()));
    return request;
}

HostOverrideHttpRequestBuilder::HostOverrideHttpRequestBuilder(bool useHttps,
                                                               const std::string& endpointText)
    : useHttps(useHttps)
{
    // Without the added scheme, "cache:8080" would parse as the scheme "cache" with the path
    // "8080" and no host.
    const std::string text =
        endpointText.find("://") == std::string::npos ? "http://" + endpointText : endpointText;
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed || parsed->encoded_host().empty() ||
        (parsed->scheme_id() != boost::urls::scheme::http &&
         parsed->scheme_id() != boost::urls::scheme::https))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid remote cache endpoint: " + endpointText));
    }
    endpoint = boost::urls::url(*parsed);
}

HttpClientRequest HostOverrideHttpRequestBuilder::Build(boost::urls::url_view uri,
                                                        BasicMutableBuffer* buffer,
                                                        std::uint64_t offset) const
{
    using namespace HttpRequestBuilderLocal;
    // The rewriting is done on a copy, which keeps the path and query; the header values below
    // still have to be read from the unchanged uri.
    boost::urls::url target(uri);
    target.set_scheme_id(useHttps ? boost::urls::scheme::https : boost::urls::scheme::http);
    target.set_encoded_host(endpoint.encoded_host());
    target.set_port_number(PortOf(endpoint));

    std::string targetHost(uri.encoded_host());
    const std::uint16_t targetPort = PortOf(uri);
    // For host "data", port 8443 gives "data:8443", while port 443 or no port gives plain "data".
    if (targetPort != 80 && targetPort != 443)
    {
        targetHost += ":" + std::to_string(targetPort);
    }

    HttpClientRequest request = DefaultHttpRequestBuilder::Build(target, buffer, offset);
    request.headers.emplace("host", targetHost);
    request.headers.emplace("Zeltorane-Http-Scheme",
                            uri.scheme_id() == boost::urls::scheme::https ? "https" : "http");
    request.headers.emplace("Zeltorane-Http-Store", "1");
    return request;
}

std::unique_ptr<HttpRequestBuilder>
MakeRequestBuilder(const std::optional<RemoteCacheConfiguration>& configuration)
{
    if (configuration)
    {
        return std::make_unique<HostOverrideHttpRequestBuilder>(configuration->useHttps,
                                                                configuration->endpoint);
    }
    return std::make_unique<DefaultHttpRequestBuilder>();
}
