/*
 * Blocks the calling thread on an asynchronous engine by waiting for a promise that the engine's
 * callback fulfils. One shared atomic flag ties Send and DisableRequests together: Send tests it
 * before starting and also builds it into the request's continueRequest, so setting it reaches
 * exchanges already under way.
 */
#include "ObjectStore/HttpStore/HttpStoreClient.h"

#include <future>
#include <utility>

ClientConfiguration HttpStoreClient::MakeConfiguration(const HttpClientSettings& settings)
{
    ClientConfiguration configuration;
    configuration.scheme = settings.scheme;
    configuration.maxConnections = settings.maxConnections;
    configuration.requestTimeout = std::chrono::milliseconds(settings.requestTimeoutMs);
    configuration.connectTimeout = std::chrono::milliseconds(settings.connectTimeoutMs);
    configuration.verifySSL = settings.verifyTls;
    configuration.trustAnchors = settings.trustAnchors;
    ApplyProxyToClientConfiguration(settings.proxy, configuration);
    return configuration;
}

HttpStoreClient::HttpStoreClient(const HttpClientSettings& settings)
    : m_disabled(std::make_shared<std::atomic<bool>>(false))
    , m_engine(MakeConfiguration(settings))
{}

HttpResponse HttpStoreClient::Send(const std::shared_ptr<HttpRequest>& request)
{
    if (m_disabled->load())
    {
        HttpResponse refused;
        refused.transportError = HttpTransportError::Stopped;
        refused.transportMessage = "Request processing is disabled on this client.";
        return refused;
    }
    auto previous = std::move(request->continueRequest);
    // The lambda holds a share of the flag, not a pointer to this client, since the request may
    // outlive the client. An earlier callback is still asked, but only while the flag is clear.
    request->continueRequest = [disabled = m_disabled, previous = std::move(previous)] {
        return !disabled->load() && (!previous || previous());
    };
    std::promise<HttpResponse> done;
    auto answer = done.get_future();
    // The callback writes to a promise on this stack frame, so the wait below must stay in this
    // function.
    m_engine.Send(request,
                  [&done](HttpResponse&& response) { done.set_value(std::move(response)); });
    return answer.get();
}

void HttpStoreClient::DisableRequests()
{
    m_disabled->store(true);
}
