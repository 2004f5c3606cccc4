#pragma once

// The asynchronous HTTP engine of the cloud stores: libcurl's multi interface driven by one
// thread of its own, which runs every exchange of one client configuration (its connection pool,
// time-outs, proxy and TLS settings) and reports each outcome through a completion callback.
//
// Guarantees, for every request sent:
//   - the completion runs exactly once, on the engine's thread, after libcurl has let go of the
//     request's body and response stream (also when the exchange was stopped or failed, and when
//     the engine is destroyed with the exchange still queued or running);
//   - a response body is written only through the request's response stream, which never
//     receives bytes past what its buffer takes (HttpRequest); error bodies go to the response
//     record, at most 64 KiB;
//   - only http and https are spoken, redirects are not followed, TLS verifies the peer and its
//     host name against the configured trust anchors unless the configuration turns it off, and
//     proxies come from the configuration alone (the environment's proxy variables are ignored);
//   - an exchange whose continueRequest answers false ends within one chunk, or within 100 ms
//     while it waits for the network.
//
// Thread-safe: Send may be called from any thread. The engine holds one use of AwsSdkManager
// (libcurl's global set-up) for its lifetime.

#include "ObjectStore/Common/ClientConfiguration.h"
#include "ObjectStore/Common/Http/HttpRequest.h"
#include "ObjectStore/Common/Http/HttpResponse.h"

#include <functional>
#include <memory>

class CurlEngine
{
public:
    using Completion = std::function<void(HttpResponse&& response)>;

    // Starts the engine's thread. Throws InitException when libcurl cannot be set up.
    explicit CurlEngine(const ClientConfiguration& configuration);
    // Stops every exchange still queued or running (each completes with
    // HttpTransportError::Stopped) and joins the thread; called from a completion (which may
    // drop the engine's last holder) it lets the thread finish by itself.
    ~CurlEngine();

    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    // Queues the exchange; returns at once. The completion must not throw and should be short:
    // it runs on the thread of every exchange of this engine.
    void Send(std::shared_ptr<HttpRequest> request, Completion completion);

    const ClientConfiguration& GetConfiguration() const;

private:
    class Impl;
    std::shared_ptr<Impl> m_impl;
};
