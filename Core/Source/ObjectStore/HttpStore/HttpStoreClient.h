#pragma once

// A blocking HTTP client over the asynchronous engine, for the threads of the HTTP store's
// request pool: Send returns once the exchange has completed and the engine has let go of the
// request's buffers. DisableRequests ends the transfers in progress within one chunk and makes
// every later Send fail at once; it cannot be undone.
//
// Thread-safe: any number of Sends at once, DisableRequests from any thread.

#include "ObjectStore/Common/Http/CurlEngine.h"
#include "ObjectStore/HttpStore/HttpClientSettings.h"

#include <atomic>
#include <memory>

class HttpStoreClient
{
public:
    // Throws what building the engine throws.
    explicit HttpStoreClient(const HttpClientSettings& settings);

    // The outcome of the exchange; a disabled client answers HttpTransportError::Stopped without
    // sending anything.
    HttpResponse Send(const std::shared_ptr<HttpRequest>& request);

    void DisableRequests();

    // The engine configuration of the settings: TCP keep-alive off, the proxy (with its
    // credentials) only when its host is set.
    static ClientConfiguration MakeConfiguration(const HttpClientSettings& settings);

private:
    std::shared_ptr<std::atomic<bool>> m_disabled;
    CurlEngine m_engine;
};
