#include "FileSystem/Common/Utils/WebServiceFetcher.h"

#include "Actors/ThreadPool.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/Proxy/ProxyObserver.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Session/HttpSession.h"

#include <utility>

namespace WebServiceFetcherLocal {

// The TLS context of a fetcher over the process configuration: the system's trust anchors and
// the configured CA file when there is one. Built per fetcher, since one process may run
// daemons with different configured CA files.
Poco::Net::Context::Ptr MakeClientContext(const Poco::Util::AbstractConfiguration& configuration)
{
    Poco::Net::Context::Ptr context = CreateConfiguredClientContext(configuration);
    return context ? context : CreateDefaultClientContext();
}

} // namespace WebServiceFetcherLocal

WebServiceFetcher::WebServiceFetcher(const std::string& url,
                                     std::unique_ptr<ProxyResolverBase> resolver,
                                     Poco::Net::Context::Ptr tlsContext)
    : baseUri(MakeBaseUri(url))
    , resolver(std::move(resolver))
    , proxyReady(ActorEvent::ForContext(this, true))
    , tlsContext(std::move(tlsContext))
    , ioPool(std::make_unique<ThreadPool>(1))
    , requestStats(std::make_unique<HttpRequestStats>())
{
    CheckScheme(baseUri);
    proxyObserver = std::make_shared<ProxyObserver>(this->resolver->GetName());
    ResolveProxy();
}

WebServiceFetcher::WebServiceFetcher(const std::string& url,
                                     const Poco::Util::AbstractConfiguration& configuration)
    : WebServiceFetcher(url, MakeProxyResolver("webservice", configuration.getString("proxy", "")),
                        WebServiceFetcherLocal::MakeClientContext(configuration))
{}

WebServiceFetcher::~WebServiceFetcher() = default;

void WebServiceFetcher::SetUrl(const std::string& url)
{
    Poco::URI candidate = MakeBaseUri(url);
    CheckScheme(candidate);
    if (candidate != baseUri)
    {
        baseUri = std::move(candidate);
        ResolveProxy();
    }
}

std::string WebServiceFetcher::GetUrl() const
{
    return baseUri.empty() ? std::string() : baseUri.toString();
}

Poco::JSON::Object::Ptr WebServiceFetcher::Fetch(const FetchParams& params) const
{
    return ExecuteWithTraceId<Poco::JSON::Object::Ptr>(
        params, [this](const FetchParams& request, const std::string& traceId) {
            return DoFetch(request, traceId).extract<Poco::JSON::Object::Ptr>();
        });
}

Poco::JSON::Array::Ptr WebServiceFetcher::FetchArray(const FetchParams& params) const
{
    return ExecuteWithTraceId<Poco::JSON::Array::Ptr>(
        params, [this](const FetchParams& request, const std::string& traceId) {
            return DoFetch(request, traceId).extract<Poco::JSON::Array::Ptr>();
        });
}

void WebServiceFetcher::FetchNoContent(const FetchParams& params) const
{
    ExecuteWithTraceId<void>(params,
                             [this](const FetchParams& request, const std::string& traceId) {
                                 DoFetch(request, traceId);
                             });
}

void WebServiceFetcher::StopChildren()
{
    // Idempotent, and joins a loop that was stopped but not yet joined too.
    ioPool->StopAndJoin();
    CallableActor::StopChildren();
}

void WebServiceFetcher::ResolveProxy()
{
    const std::string url = GetUrl();
    if (url.empty())
    {
        return;
    }
    // Also without an override: the machine may prescribe a proxy (its environment's proxy
    // variables, through the helper), which the first request must already take, as the hub's
    // connections do; a run is bounded by the helper's time limit.
    resolver->Resolve(url);
    currentProxy = resolver->HasMoreProxies(url) ? resolver->GetNextProxy(url) : TcpProxyConfig();
}
