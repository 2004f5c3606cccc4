/*
 * Turns the two epoch calls into request messages for the hub and the answers back into plain
 * numbers. Both calls go through DoCall, which fills the payload, waits for the answer and returns
 * only when the result is OK. What is left to the callers is to check that the value they need is
 * present. The failure handler is the only state this class adds, and a refusal reaches it before
 * the exception is thrown.
 */
#include "Node/EpochProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/Epoch.pb.h"
#include "Node/EpochExceptions.h"
#include "Node/NodeMessages.h"

#include <memory>
#include <optional>
#include <utility>

EpochProxy::EpochProxy(const ActorRef& service, const ActorRef& heartbeatSource,
                       const ActorRef& sessionTokenSource, EpochFailureHandler handler)
    : ProxyBase(service, heartbeatSource, sessionTokenSource, CheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
    , failureHandler(std::move(handler))
{
    // The hub's answers must parse into their typed payload, or every call would miss its value.
    RegisterNodeMessages();
}

std::uint64_t EpochProxy::ConnectEpoch(NodeId nodeId, std::uint64_t startEpoch)
{
    const std::unique_ptr<ResponseMessage> response =
        DoCall(EpochRequestMsg::CONNECT_EPOCH, nodeId, startEpoch, std::nullopt);
    // This refers into the response, which must stay alive until the value has been copied out.
    const EpochResponseMsg& answer = response->GetContent().GetExtension(epoch_response);
    if (!answer.has_connection())
    {
        THROW_EXCEPTION(InternalErrorException());
    }
    return answer.connection();
}

std::uint64_t EpochProxy::ReportEpoch(NodeId nodeId, std::uint64_t epoch, std::uint64_t connection)
{
    const std::unique_ptr<ResponseMessage> response =
        DoCall(EpochRequestMsg::REPORT_EPOCH, nodeId, epoch, connection);
    const EpochResponseMsg& answer = response->GetContent().GetExtension(epoch_response);
    // An unset field reads as its default, and the handshake would compare that with its start
    // epoch as if the hub had sent it.
    if (!answer.has_previous_epoch())
    {
        THROW_EXCEPTION(InternalErrorException());
    }
    return answer.previous_epoch();
}

void EpochProxy::SetEpochFailureHandler(EpochFailureHandler handler)
{
    failureHandler = nullptr;
    failureHandler = std::move(handler);
}

std::unique_ptr<ResponseMessage> EpochProxy::DoCall(int type, NodeId nodeId, std::uint64_t epoch,
                                                    std::optional<std::uint64_t> connection)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    // The request owns the payload, so this reference must not be used once the request has been
    // moved into SendAndAwait.
    EpochRequestMsg& payload = *request->GetContent().MutableExtension(epoch_request);
    payload.set_type(static_cast<EpochRequestMsg::RequestType>(type));
    payload.set_node_id(nodeId);
    payload.set_epoch(epoch);
    // Left unset for CONNECT_EPOCH, whose caller has no connection yet; a stored 0 would count as
    // present.
    if (connection)
    {
        payload.set_connection(*connection);
    }
    std::unique_ptr<ResponseMessage> response = SendAndAwait(std::move(request), CallTimeLimit);
    // An answer without the payload reads as the default one, result OK: the missing value then
    // fails the call.
    const EpochResponseMsg& answer = response->GetContent().GetExtension(epoch_response);
    if (answer.result() != EpochResponseMsg::OK)
    {
        HandleEpochResponseException(nodeId, answer.result());
    }
    return response;
}

void EpochProxy::HandleEpochResponseException(NodeId nodeId, int result) const
{
    // Runs before the throw, so a handler that throws replaces the exception below with its own.
    failureHandler("Epoch failure.");
    THROW_EXCEPTION(ReportEpochExtendedException(nodeId, static_cast<std::uint64_t>(result), ""));
}
