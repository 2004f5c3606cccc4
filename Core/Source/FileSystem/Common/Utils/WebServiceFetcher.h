#pragma once

#include "Actors/ActorEvent.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "FileSystem/Common/Utils/FetchParams.h"
#include "FileSystem/Common/Utils/WebServiceFetcherBase.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/Net/Context.h>
#include <Poco/URI.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct HttpRequestStats;
class ProxyObserver;
class ThreadPool;

// The web service's error text in a reply body of the form {"errors": [{"message": ...}, ...]}:
// each message followed by a line feed, in order (elements without "message" add nothing). The
// body unchanged when it is not such an object or an element is not an object.
std::string ExtractErrorMessage(const std::string& body);

// The actor ("WebServiceFetcherActor") that carries every request of the client to the web
// service (WebServiceFetcherBase). Each request gets its own HTTP session over the fetcher's one
// I/O thread, so the fetcher serves further requests while one waits there; the exchanges run
// one after another on that thread. Connection-level failures move the request to the next proxy
// of the resolver, each proxy at most once per request; only one request at a time walks the
// proxies, the others wait for it and then go through the proxy it chose.
class WebServiceFetcher : public CallableActor<WebServiceFetcherBase>
{
public:
    // Over `resolver` and the TLS context of every HTTPS request (never the library's default,
    // whose handler could ask the console). Throws InvalidArgumentException as SetUrl for a
    // refused URL, and what starting the I/O thread throws.
    WebServiceFetcher(const std::string& url, std::unique_ptr<ProxyResolverBase> resolver,
                      Poco::Net::Context::Ptr tlsContext);

    // Over the process configuration: its key "proxy" (the override of the fetcher's proxy
    // resolver: "DIRECT", a proxy address, or empty for the proxies the machine prescribes, as
    // the resolver's helper finds them; a text the resolver cannot read is logged and ignored)
    // and its configured CA file (the system's trust anchors plus that file,
    // or the system's alone), built for this fetcher. Throws as the constructor above and what
    // CreateConfiguredClientContext throws for the CA file.
    WebServiceFetcher(const std::string& url,
                      const Poco::Util::AbstractConfiguration& configuration);

    ~WebServiceFetcher() override;

    // The counters of the requests so far (time waited for the I/O thread, time of the
    // exchanges). Read on the fetcher's own steps only.
    const HttpRequestStats& GetRequestStats() const { return *requestStats; }

    // WebServiceFetcherBase
    void SetUrl(const std::string& url) override;
    std::string GetUrl() const override;
    Poco::JSON::Object::Ptr Fetch(const FetchParams& params) const override;
    Poco::JSON::Array::Ptr FetchArray(const FetchParams& params) const override;
    void FetchNoContent(const FetchParams& params) const override;

    // Stops and joins the I/O thread (a request waiting there fails), then stops the children.
    void StopChildren() override;

    // Empty for an empty text; otherwise the parsed URL with every trailing slash of its path
    // removed. Throws Poco::SyntaxException for a text that does not parse.
    static Poco::URI MakeBaseUri(const std::string& url);

    // Throws InvalidArgumentException unless `uri` is empty, "https", or plain on 127.0.0.1, ::1
    // or localhost.
    static void CheckScheme(const Poco::URI& uri);

    // The URI of a request: `base` with the path "<base path>/<path>" and, when `query` is given,
    // that query in place of the base's. Throws WebServiceNotAvailableException "Unable to fetch
    // from web service as uri is unavailable" when `base` is empty.
    static Poco::URI PrepareUri(const Poco::URI& base, const std::string& path,
                                const std::optional<Poco::URI::QueryParameters>& query);

    // The header lines of every attempt of a request, in order: "Content-Type",
    // "X-Trace-Id", "Zeltorane-Platform", "Zeltorane-Application", then "Authorization" and
    // "X-Certificate" when the parameters carry a token and a certificate.
    static HttpFailure::Headers MakeRequestHeaders(const FetchParams& params,
                                                   const std::string& traceId);

    // "Bearer " and the token, in one buffer that holds no other copy; the caller wipes it.
    static std::string MakeBearerValue(std::string_view token);

    // Overwrites the bearer token of the "Authorization" line with zeros; every holder of
    // MakeRequestHeaders' lines calls it before it lets them go.
    static void WipeCredentialHeaders(HttpFailure::Headers& headers);

    // 36 characters: the Base64 text of 27 random bytes. Throws what FillRandomBytes throws.
    static std::string GenerateTraceId();

    // Throws HttpErrorException (400, the service's error text), UnauthorizedException (401) or
    // ResourceNotFoundException (404), the last two with the request's errorMessage when it has
    // one, else the reply body; returns for every other status.
    static void HandleHttpException(const HttpException& error, const FetchParams& params);

protected:
    // Runs `body` with the parameters and a fresh trace id; a failure is logged once at error
    // level ("Http request with traceId '<id>' to <method> <path> failed: ...") and rethrown,
    // an HttpException first mapped by HandleHttpException.
    template <typename Result>
    Result ExecuteWithTraceId(
        const FetchParams& params,
        const std::function<Result(const FetchParams&, const std::string&)>& body) const;

    // One request with its proxy fail-over; the parsed reply (empty for 202 and 204).
    Poco::Dynamic::Var DoFetch(const FetchParams& params, const std::string& traceId) const;

private:
    void ResolveProxy();

    Poco::URI baseUri;
    std::unique_ptr<ProxyResolverBase> resolver;
    // Handed to each resolution; never started, since the fetcher reads the resolver's list
    // again at each connection failure instead of following its reports.
    std::shared_ptr<ProxyObserver> proxyObserver;
    // An empty configuration connects directly.
    mutable TcpProxyConfig currentProxy;
    // Set while no request walks the proxies; the walking request holds it reset.
    mutable ActorEvent proxyReady;
    Poco::Net::Context::Ptr tlsContext;
    std::unique_ptr<ThreadPool> ioPool;
    // The counters of every request's session; changed on the fetcher's steps only.
    std::unique_ptr<HttpRequestStats> requestStats;
};
