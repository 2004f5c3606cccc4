#pragma once

// A proxy that sends hub service requests whose extension field holds bytes given as they are:
// the payloads no real client writes (an unknown enum value, a missing required field, a cut
// sub-message), to show what a stand-in service does with them.
//
//     ActorRef raw = system.CreateActorOf(dispatcher, "Raw", [service] {
//         return std::make_unique<HubTest::RawPayloadProxy>(service, ActorRef());
//     });
//     ActorsTest::SendCall(0, raw, &HubTest::RawPayload::Call, 106u, std::string("\x08\x09"),
//     5000);

#include "Service/ServiceBase/ProxyBase.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace HubTest {

class RawPayload
{
public:
    virtual ~RawPayload() = default;
    // Sends one request with `bytes` as extension `field` and the time limit; returns the
    // answer's envelope bytes.
    virtual std::string Call(std::uint32_t field, std::string bytes, std::int64_t limitMs) = 0;
};

class RawPayloadProxy : public ProxyBase<RawPayload>
{
public:
    // session: the heartbeat and session-token source, or empty.
    RawPayloadProxy(const ActorRef& service, const ActorRef& session)
        : ProxyBase(service, session, session, 1000, 4294967295ULL,
                    std::numeric_limits<std::uint64_t>::max(), 0, 2)
    {}

    std::string Call(std::uint32_t field, std::string bytes, std::int64_t limitMs) override
    {
        std::unique_ptr<RequestMessage> request = CreateRequest();
        {
            // The streams write into the request's bytes when they go: before it is sent away.
            std::string* unknown = request->GetContent().mutable_unknown_fields();
            google::protobuf::io::StringOutputStream stream(unknown);
            google::protobuf::io::CodedOutputStream coded(&stream);
            coded.WriteTag((field << 3) | 2);
            coded.WriteVarint32(static_cast<std::uint32_t>(bytes.size()));
            coded.WriteString(bytes);
        }
        const std::unique_ptr<ResponseMessage> response =
            SendAndAwait(std::move(request), std::chrono::milliseconds(limitMs));
        return response->GetContent().SerializeAsString();
    }
};

} // namespace HubTest
