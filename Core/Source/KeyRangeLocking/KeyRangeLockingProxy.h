#pragma once

#include "KeyRangeLocking/KeyRangeLocking.h"
#include "Service/ServiceBase/ProxyBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace KeyRangeLocking {

// The client's door to the hub's key-range lock service ("KeyRangeLockingService"), created per
// filespace as the local actor "KeyRangeLockingProxy" (the Python layer finds it by that name).
// Each operation sends one request (extension 106); Lock, ListLockedRanges and RenewLock wait for
// the answer (RenewLock so that the hub's refusal of a node whose locks it dropped reaches the
// caller), the three Unlock forms do not: their answers and failures reach nobody.
//
// Callers call at priority 5; each request carries the priority of the call it serves, while the
// proxy's own time-out checks go at 0. Disconnected, Lock throws TransportException "Transport
// failure.", ListLockedRanges fails in ProxyBase::Send, and the Unlock forms and RenewLock send
// nothing: nothing is queued for later. Other failures are ProxyBase's (error answers, an older
// hub, time-outs, a lost connection, stop).
class KeyRangeLockingProxy : public ProxyBase<KeyRangeLockingBase>
{
public:
    // The time limit of every request but a Lock that sets its own.
    static constexpr std::chrono::milliseconds CallTimeLimit{30000};
    // The period of the time-out check while a request is pending, in milliseconds.
    static constexpr std::uint64_t CheckInterval = 1000;
    // The pause between two Lock attempts, and the least wait left for one more attempt.
    static constexpr std::int64_t RetryPauseMs = 50;
    // The retention every listed range comes back with, whatever the hub sent.
    static constexpr std::uint64_t ListedRetentionTime = 60;

    // service: the hub service "KeyRangeLockingService". session: the hub session
    // "ServerSession", both heartbeat and session-token source (may be empty). Registers the
    // lock messages with the runtime.
    KeyRangeLockingProxy(const ActorRef& service, const ActorRef& session);

    // One attempt when waitTime is 0 (even while stopping); otherwise attempts 50 ms apart while
    // refused, as long as at least 50 ms of the wait remain, measured on the steady clock, and
    // returns the last refusal; stopping ends the retries without a further attempt (and sends
    // nothing when already set). An exception of an attempt ends the call. A negative
    // requestTimeout or a lock type above Exclusive fails with InvalidArgumentException and
    // sends nothing.
    LockResult Lock(const LockParams& params) override;
    void Unlock(NodeId nodeId) override;
    void Unlock(const LockOwner& owner) override;
    void Unlock(const std::vector<UnlockRangeParams>& ranges) override;
    // Every listed range with retentionTime 60; a range without owner reads as node 0, lock 0.
    std::vector<LockRangeParams> ListLockedRanges() override;
    // Waits for the answer (at most CallTimeLimit) and throws its failure.
    void RenewLock(NodeId nodeId) override;

protected:
    // Sets the stopping flag, then stops as ProxyBase does.
    void OnStop() override;
    // Send with the proxy's time-out check at priority 0.
    FutureRef<std::unique_ptr<ResponseMessage>>
    StartAwaitedCall(std::unique_ptr<RequestMessage> request,
                     std::chrono::milliseconds limit) override;

private:
    LockResult LockOnce(const LockParams& params);
    // Registers the request and sends it; waits for the answer when `awaitAnswer` (through
    // SendAndAwait, so that a refused session is renewed and the request sent again), else
    // returns null and drops the future.
    std::unique_ptr<ResponseMessage> DoSend(std::unique_ptr<RequestMessage> request,
                                            std::chrono::milliseconds limit, bool awaitAnswer);

    bool stopping = false;
};

} // namespace KeyRangeLocking
