#include "Actors/QueryMessage.h"

#include "Actors/ActorHost.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/LocalActorRef.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

QueryMessage::QueryMessage(const ActorRefWeak& sender, std::unique_ptr<MethodCallBase> call,
                           std::unique_ptr<PromiseMessage> promise)
    : m_sender(sender.lock())
    , m_call(std::move(call))
    , m_promise(std::move(promise))
{
    if (m_promise)
    {
        m_future = m_promise->GetFuture();
    }
    if (m_call && m_promise)
    {
        m_promise->SetPriority(ReplyPriority(m_call->GetPriority()));
        m_future->SetPriority(m_call->GetPriority());
    }
}

QueryMessage::~QueryMessage()
{
    if (!m_future || !m_promise || !m_sender || !CallerMayWait())
    {
        return;
    }
    try
    {
        SetCancelRecord(nullptr);
        m_future->SetException(std::make_exception_ptr(ExceptionWrapper<ActorStoppedException>(
            ActorStoppedException(), __PRETTY_FUNCTION__, __FILE__, __LINE__,
            "The query was destroyed unanswered")));
        Answer();
    }
    catch (...)
    {
        // The caller cannot be reached; nothing else can be done from a destructor.
    }
}

bool QueryMessage::CallerMayWait() const
{
    // A stopped actor reports itself stopped only after its last parked call has finished, so
    // one with parked calls still has its actor system and dispatcher; one without waits for
    // nothing, and they may be gone (a mailbox discarded after the system stopped).
    if (m_sender->GetState() != ActorState::Stopped)
    {
        return true;
    }
    const auto* local = dynamic_cast<const LocalActorRef*>(m_sender.get());
    if (local == nullptr || !local->GetHost())
    {
        return false;
    }
    ResumableActorHostBase* resumable = local->GetHost()->AsResumableHost();
    return resumable != nullptr && resumable->HasSuspendedCalls();
}

void QueryMessage::SetResult(std::unique_ptr<Message> result)
{
    if (!m_future)
    {
        return;
    }
    SetCancelRecord(nullptr);
    m_future->SetResult(std::move(result));
    Answer();
}

void QueryMessage::SetException(std::exception_ptr error)
{
    if (!m_future)
    {
        return;
    }
    SetCancelRecord(nullptr);
    m_future->SetException(std::move(error));
    Answer();
}

void QueryMessage::Answer()
{
    if (m_sender && m_promise)
    {
        // Answered from an actor's task, the reply names that actor's host as its sender, so
        // that a caller on the same dispatcher is picked up without waking another thread.
        ResumableActor* current = TryCurrentActor();
        m_sender->Tell(std::move(m_promise), current != nullptr ? current->GetHost() : nullptr);
    }
}

void QueryMessage::HoldSenderWeakly()
{
    if (m_sender)
    {
        m_weakSender = m_sender;
        m_sender.reset();
    }
}

void QueryMessage::HoldSenderStrongly()
{
    if (!m_sender)
    {
        m_sender = m_weakSender.lock();
        m_weakSender.reset();
    }
}

bool QueryMessage::IsSentBy(const ActorRefWeak& actor) const
{
    const ActorRef sender = GetSender();
    return sender && sender == actor.lock();
}

ActorRef QueryMessage::GetSender() const
{
    return m_sender ? m_sender : m_weakSender.lock();
}

void QueryMessage::SetCancelRecord(CancelRecord* record)
{
    if (m_future)
    {
        m_future->SetCancelRecord(record);
    }
}

std::exception_ptr CaptureCurrentException()
{
    if (std::exception_ptr current = std::current_exception())
    {
        return current;
    }
    return std::make_exception_ptr(std::exception());
}

#define ZT_DEFINE_QUERY(T) template class Query<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DEFINE_QUERY)
#undef ZT_DEFINE_QUERY
template class Query<void>;
