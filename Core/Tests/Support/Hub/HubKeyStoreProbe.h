#pragma once

// A raw client of "KeyStoreService" for the stand-in's own tests: sends one MetaStoreRequestMsg
// in a request envelope and hands back the whole response envelope, whatever its error type, so
// that a test reads the hub's answer as it came.
//
//     ActorRef probe = system.CreateActorOf(dispatcher, "Probe", [&] {
//         return std::make_unique<HubTest::HubKeyStoreProbe>(service, session);
//     });
//     std::future<std::string> answer = ActorsTest::SendCall(0, probe,
//         &HubTest::MetaStoreExchange::Exchange, request.SerializeAsString());

#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace HubTest {

class MetaStoreExchange
{
public:
    virtual ~MetaStoreExchange() = default;
    // The bytes of the response envelope to the request whose MetaStoreRequestMsg bytes are
    // given (parsed partially, so that a test can send an incomplete one); no bytes send an
    // envelope without the payload.
    virtual std::string Exchange(std::string request) = 0;
};

class HubKeyStoreProbe : public ProxyBase<MetaStoreExchange>
{
public:
    // `session` serves the session token (may be empty: no token is sent).
    HubKeyStoreProbe(const ActorRef& service, const ActorRef& session)
        : ProxyBase(service, session, session, 1000, 4294967295ULL,
                    std::numeric_limits<std::uint64_t>::max(), 0, 2)
    {}

    std::string Exchange(std::string request) override
    {
        std::unique_ptr<RequestMessage> envelope = CreateRequest();
        if (!request.empty())
        {
            envelope->GetContent()
                .MutableExtension(meta_store_request)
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
