#pragma once

// The client of the stand-in hub's "EchoService", for tests: each call sends the payload with the
// session token given (none when empty) and returns what the hub echoed, or throws what
// ProxyBase makes of the hub's error (UnauthorizedException for type 6, ...).
//
//     ActorRef echo = system.CreateActorOf(dispatcher, "EchoProxy", [&] {
//         return std::make_unique<HubTest::HubEchoProxy>(system.GetActor(address));
//     });
//     HubTest::HubEchoAnswer answer = ...Call(echo, &HubTest::HubEcho::Echo, "ping", token, 5000);

#include "HubEcho.pb.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace HubTest {

struct HubEchoAnswer
{
    std::string payload;
    // The principal of the call's session; empty without one.
    std::string principal;

    bool operator==(const HubEchoAnswer&) const = default;
};

class HubEcho
{
public:
    virtual ~HubEcho() = default;
    virtual HubEchoAnswer Echo(std::string payload, std::string sessionToken,
                               std::int64_t limitMs) = 0;
};

class HubEchoProxy : public ProxyBase<HubEcho>
{
public:
    explicit HubEchoProxy(const ActorRef& service)
        : ProxyBase(service, ActorRef(), ActorRef(), 1000, 4294967295ULL,
                    std::numeric_limits<std::uint64_t>::max(), 0, 2)
    {}

    HubEchoAnswer Echo(std::string payload, std::string sessionToken, std::int64_t limitMs) override
    {
        std::unique_ptr<RequestMessage> request = CreateRequest();
        ServiceBaseProto::RequestMsg& envelope = request->GetContent();
        if (!sessionToken.empty())
        {
            envelope.set_session_token(sessionToken);
        }
        envelope.MutableExtension(hub_echo_request)->set_payload(payload);
        const std::unique_ptr<ResponseMessage> response =
            SendAndAwait(std::move(request), std::chrono::milliseconds(limitMs));
        const HubEchoResponseMsg& answer = response->GetContent().GetExtension(hub_echo_response);
        return {answer.payload(), answer.principal()};
    }
};

} // namespace HubTest
