#pragma once

// A stand-in for the remote cache proxy in front of the S3 peer: an HTTP server on 127.0.0.1
// that passes every request on to the peer unchanged, its "host" header included (so the store's
// signature still holds), and answers with the peer's reply plus "x-amz-meta-cache-status":
// "MISS" the first time a GET names an object, "HIT" afterwards. It can be stopped (connections
// refused) and restarted on the same port. Thread-safe.
//
//     ForwardingCacheProxy proxy(s3.Port());
//     ... a store with RemoteCacheConfiguration(proxy.Location()) ...
//     proxy.Stop();      // reads through it fail now
//     proxy.Restart();

#include "Support/ObjectStore/Peers/FaultServer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class ForwardingCacheProxy
{
public:
    // Starts forwarding to 127.0.0.1:upstreamPort.
    explicit ForwardingCacheProxy(std::uint16_t upstreamPort);
    ~ForwardingCacheProxy();

    void Stop();
    // Starts again on the same port (after Stop, or stops first); what it has cached stays.
    void Restart();

    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>", the remote cache location of the stores.
    std::string Location() const;

    // Requests passed on, and GETs answered as hits and as misses, since construction.
    std::uint64_t Forwarded() const;
    std::uint64_t Hits() const;
    std::uint64_t Misses() const;

private:
    FaultReply Forward(const FaultRequest& request);

    std::uint16_t m_upstreamPort;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::set<std::string> m_cached;
    std::uint64_t m_forwarded = 0;
    std::uint64_t m_hits = 0;
    std::uint64_t m_misses = 0;
    std::unique_ptr<FaultServer> m_server;
};
