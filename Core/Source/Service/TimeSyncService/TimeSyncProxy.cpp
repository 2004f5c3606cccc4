#include "Service/TimeSyncService/TimeSyncProxy.h"

#include "Common/Utils/ClockUtils.h"
#include "Service/TimeSyncService/TimeSyncMessage.pb.h"
#include "Service/TimeSyncService/TimeSyncMessages.h"

#include <utility>

TimeSyncProxy::TimeSyncProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                             const ActorRef& sessionTokenSource, NodeId nodeId)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, CheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
    , nodeId(nodeId)
{
    // An answer parsed before the extension is known keeps the time among its unknown bytes.
    RegisterTimeSyncMessages();
}

HubTimeInfo TimeSyncProxy::GetTime()
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    TimeSyncRequestMsg& payload = *request->GetContent().MutableExtension(time_sync_request);
    payload.set_client_time(NowMicroseconds().time_since_epoch().count());
    payload.set_node_id(nodeId);

    const Clock::time_point start = Now();
    const std::unique_ptr<ResponseMessage> response =
        SendAndAwait(std::move(request), CallTimeLimit);
    const Clock::time_point end = Now();

    const ServiceBaseProto::ResponseMsg& envelope = response->GetContent();
    if (!envelope.HasExtension(time_sync_response) ||
        !envelope.GetExtension(time_sync_response).has_hub_time())
    {
        THROW_EXCEPTION(InternalErrorException("Internal error."));
    }
    HubTimeInfo sample;
    sample.hubTime = envelope.GetExtension(time_sync_response).hub_time();
    sample.roundTripTime =
        std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000;
    return sample;
}

std::unique_ptr<TimeSyncProxy> MakeTimeSyncProxy(const ActorRef& service,
                                                 const ActorRef& heartbeatSource,
                                                 const ActorRef& sessionTokenSource, NodeId nodeId)
{
    return std::make_unique<TimeSyncProxy>(service, heartbeatSource, sessionTokenSource, nodeId);
}
