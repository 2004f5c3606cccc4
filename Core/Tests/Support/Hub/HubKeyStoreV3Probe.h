#pragma once

// A raw client of the version-3 "KeyStoreService" for the stand-in's own tests: sends the bytes
// of one V3::KeyStoreRequestMsg in a request envelope and hands back the bytes of the whole
// response envelope, whatever its error type, so that a test reads the hub's answer as it came.

#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace HubTest {

class KeyStoreV3Exchange
{
public:
    virtual ~KeyStoreV3Exchange() = default;
    // Parsed partially, so that a test can send an incomplete request; no bytes send an envelope
    // without the payload.
    virtual std::string Exchange(std::string request) = 0;
};

class HubKeyStoreV3Probe : public ProxyBase<KeyStoreV3Exchange>
{
public:
    // `session` serves the session token (may be empty: no token is sent).
    HubKeyStoreV3Probe(const ActorRef& service, const ActorRef& session)
        : ProxyBase(service, session, session, 1000, 4294967295ULL,
                    std::numeric_limits<std::uint64_t>::max(), 0, 2)
    {}

    std::string Exchange(std::string request) override
    {
        std::unique_ptr<RequestMessage> envelope = CreateRequest();
        if (!request.empty())
        {
            envelope->GetContent()
                .MutableExtension(V3::key_store_request)
                ->ParsePartialFromString(request);
        }
        return SendAndAwait(std::move(envelope), std::chrono::seconds(20))
            ->GetContent()
            .SerializePartialAsString();
    }

protected:
    // Every error type is an answer to look at, not an exception.
    bool IsSuccessType(std::int32_t) override { return true; }
};

} // namespace HubTest
