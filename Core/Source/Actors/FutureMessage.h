#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Message.h"
#include "Actors/MessagePriority.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

struct CancelRecord;
struct SuspendedCall;

// The caller's side of one call: the callee stores the outcome (a result message or an
// exception) and the promise message carries the future back to the awaiting host, which marks
// it delivered. Always held by shared pointer.
//
// The outcome and the cancel record are written on the callee's thread and read by the caller's
// host after the promise has passed through its mailbox; the continuation, the waiting call and
// the delivered flag are touched only by the awaiting host.
class FutureMessage : public std::enable_shared_from_this<FutureMessage>
{
public:
    using CompleteCallback = std::function<void(FutureMessage*)>;

    explicit FutureMessage(ActorRefWeak callee = {})
        : m_callee(std::move(callee))
    {}
    virtual ~FutureMessage() = default;

    FutureMessage(const FutureMessage&) = delete;
    FutureMessage& operator=(const FutureMessage&) = delete;

    // Stores the result and marks the future ready.
    virtual void SetResult(std::unique_ptr<Message> result);
    // Stores the exception and marks the future ready.
    virtual void SetException(std::exception_ptr error);

    bool IsReady() const { return m_ready.load(std::memory_order_acquire); }
    bool IsDelivered() const { return m_delivered; }
    void MarkDelivered() { m_delivered = true; }
    bool IsRetrieved() const { return m_retrieved; }
    bool HasException() const { return static_cast<bool>(m_exception); }
    const std::exception_ptr& GetException() const { return m_exception; }

    // Hands the stored result message over (once), without looking at its type; null when an
    // exception is stored or the result was taken already.
    std::unique_ptr<Message> TakeResultMessage() { return std::move(m_result); }

    const ActorRefWeak& GetCallee() const { return m_callee; }

    // Run on the awaiting actor when the promise arrives, before a parked call resumes.
    void SetThen(CompleteCallback continuation) { m_continuation = std::move(continuation); }
    const CompleteCallback& GetThen() const { return m_continuation; }

    SuspendedCall* GetWaitingCall() const { return m_waitingCall; }
    void SetWaitingCall(SuspendedCall* call) { m_waitingCall = call; }

    MessagePriority GetPriority() const { return m_priority; }
    void SetPriority(MessagePriority priority) { m_priority = priority; }

    CancelRecord* GetCancelRecord() const { return m_cancelRecord.load(std::memory_order_acquire); }
    void SetCancelRecord(CancelRecord* record)
    {
        m_cancelRecord.store(record, std::memory_order_release);
    }

protected:
    // REQUIRES: ready and delivered (Future::Get checks). Marks the future retrieved and rethrows
    // a stored exception; otherwise hands the result message over (once).
    std::unique_ptr<Message> RetrieveResult();

private:
    ActorRefWeak m_callee;
    CompleteCallback m_continuation;
    std::atomic<bool> m_ready{false};
    bool m_delivered = false;
    bool m_retrieved = false;
    SuspendedCall* m_waitingCall = nullptr;
    std::unique_ptr<Message> m_result;
    std::exception_ptr m_exception;
    MessagePriority m_priority = 0;
    std::atomic<CancelRecord*> m_cancelRecord{nullptr};
};

using FutureList = std::vector<std::shared_ptr<FutureMessage>>;
