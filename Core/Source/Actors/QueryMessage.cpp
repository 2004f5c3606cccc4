#include "Actors/QueryMessage.h"

#include "Actors/ActorHost.h"
#include "Actors/ResumableActor.h"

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

bool QueryMessage::IsSentBy(const ActorRefWeak& actor) const
{
    return m_sender && m_sender == actor.lock();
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
