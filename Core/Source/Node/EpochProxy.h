#pragma once

#include "Node/EpochBase.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class EpochRequestMsg;

// The control side of the epoch proxy.
class EpochProxyControl
{
public:
    // Replaces the failure handler (the old one is destroyed first); it serves the next refusal.
    virtual void SetEpochFailureHandler(EpochFailureHandler handler) = 0;

protected:
    ~EpochProxyControl() = default;
};

// The client's actor for the hub's epoch service ("EpochService"), created as the local actor
// "RemoteEpochService". ConnectEpoch and ReportEpoch each send one request (extension 204) that
// waits at most 30 s; the proxy keeps nothing between them, the caller holds the connection.
//
// A refusal in the answer's result (ERROR_OUT_OF_CONNECTION, ERROR_OUT_OF_DATE) calls the failure
// handler with "Epoch failure." and, when the handler returns, throws
// ReportEpochExtendedException "NodeId: <node> Error code: <result>"; without a handler the call
// fails with std::bad_function_call. A success without the answer's value (`connection`,
// `previous_epoch`) fails with InternalErrorException "Internal error.". Every other failure is
// ProxyBase's (lost connection, time-out, the hub's error types, an older hub, stop).
class EpochProxy : public ProxyBase<EpochBase, EpochProxyControl>
{
public:
    // The time limit of every call.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a call is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;

    // service: the hub service "EpochService". heartbeatSource, sessionTokenSource: the hub
    // session "ServerSession" (either may be empty). handler may be empty. Registers the epoch
    // messages with the runtime.
    EpochProxy(const ActorRef& service, const ActorRef& heartbeatSource,
               const ActorRef& sessionTokenSource, EpochFailureHandler handler);

    std::uint64_t ConnectEpoch(NodeId nodeId, std::uint64_t startEpoch) override;
    std::uint64_t ReportEpoch(NodeId nodeId, std::uint64_t epoch,
                              std::uint64_t connection) override;
    void SetEpochFailureHandler(EpochFailureHandler handler) override;

private:
    // Sends one request of the type (an EpochRequestMsg::RequestType), `connection` only when
    // given, and fails on a refused result; returns the answer.
    std::unique_ptr<ResponseMessage> DoCall(int type, NodeId nodeId, std::uint64_t epoch,
                                            std::optional<std::uint64_t> connection);

    // Calls the handler with "Epoch failure.", then throws ReportEpochExtendedException for the
    // node and the result code (an EpochResponseMsg::ResultCode).
    [[noreturn]] void HandleEpochResponseException(NodeId nodeId, int result) const;

    EpochFailureHandler failureHandler;
};
