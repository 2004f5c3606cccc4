// One request of the fetcher: its HTTP session, its attempts and the proxy fail-over between
// them.

#include "Actors/ActorStoppedException.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "FileSystem/Common/Utils/WebServiceFetcher.h"
#include "Session/HttpSession.h"

#include <Poco/JSON/JSONException.h>
// HttpSession::Params owns a form.
#include <Poco/Net/HTMLForm.h>

#include <algorithm>
#include <vector>

Poco::Dynamic::Var WebServiceFetcher::DoFetch(const FetchParams& params,
                                              const std::string& traceId) const
{
    HttpSession session(HttpSession::InitParams{PrepareUri(baseUri, params.path, params.query),
                                                ioPool.get(),
                                                requestStats.get(),
                                                tlsContext,
                                                {}});
    // The key under which the resolver keeps the web service's proxies.
    const std::string url = GetUrl();
    bool ownsEvent = false;
    bool firstFailure = true;
    // The resolver hands out its list in a cycle: a proxy met again means the list is through.
    std::vector<TcpProxyConfig> tried;
    const ScopedAction release([&] {
        if (ownsEvent)
        {
            proxyReady.Set();
        }
    });
    while (true)
    {
        HttpSession::Params request;
        request.headers = MakeRequestHeaders(params, traceId);
        // Whichever way the attempt ends, its copy of the token goes wiped.
        const ScopedAction wipe([&request] { WipeCredentialHeaders(*request.headers); });
        request.body = params.body;
        if (!ownsEvent)
        {
            proxyReady.Await();
        }
        const TcpProxyConfig proxy = currentProxy;
        session.SetProxy(proxy);
        if (std::find(tried.begin(), tried.end(), proxy) == tried.end())
        {
            tried.push_back(proxy);
        }
        try
        {
            return session.HttpRequest(params.method, &request);
        }
        catch (const HttpException&)
        {
            throw;
        }
        catch (const ActorStoppedException&)
        {
            // The fetcher stops: no proxy helps.
            throw;
        }
        catch (const Poco::JSON::JSONException&)
        {
            throw;
        }
        catch (...)
        {
            if (firstFailure)
            {
                if (!proxyReady.IsSet())
                {
                    // Another request is switching proxies: try again with the one it chooses.
                    continue;
                }
                // No event has waiters while it is set, so a fresh one resets it without losing
                // any.
                proxyReady = ActorEvent::ForContext(const_cast<WebServiceFetcher*>(this), false);
                ownsEvent = true;
                resolver->ResolveAsync(url, proxyObserver);
                firstFailure = false;
            }
            if (!resolver->HasMoreProxies(url))
            {
                throw;
            }
            TcpProxyConfig next = resolver->GetNextProxy(url);
            if (std::find(tried.begin(), tried.end(), next) != tried.end())
            {
                throw;
            }
            currentProxy = std::move(next);
        }
    }
}
