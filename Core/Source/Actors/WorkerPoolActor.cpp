#include "Actors/WorkerPoolActor.h"

#include "Actors/ActorHost.h"
#include "Actors/MethodCallMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/TurnEndingSend.h"
#include "Actors/WorkerActor.h"
#include "Common/Log/Logger.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {
constexpr std::size_t WorkerWarningInterval = 100;
} // namespace

class WorkerPoolActor::ReturnedWorkers
{
public:
    // Thread-safe. Ignored once the pool is gone.
    void Return(ActorRef worker)
    {
        const std::lock_guard lock(m_mutex);
        if (m_open)
        {
            m_workers.push_back(std::move(worker));
        }
    }

    // Moves the returned workers, oldest first, to the back of `idle`.
    void MoveTo(std::deque<ActorRef>& idle)
    {
        const std::lock_guard lock(m_mutex);
        for (ActorRef& worker : m_workers)
        {
            idle.push_back(std::move(worker));
        }
        m_workers.clear();
    }

    std::size_t Count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_workers.size();
    }

    // Drops the references it holds and takes no more: a worker may still answer after its
    // pool has gone.
    void Close()
    {
        std::vector<ActorRef> workers;
        {
            const std::lock_guard lock(m_mutex);
            m_open = false;
            workers.swap(m_workers);
        }
    }

private:
    mutable std::mutex m_mutex;
    std::vector<ActorRef> m_workers;
    bool m_open = true;
};

namespace {

// The query a worker receives: the caller's call, answered into the caller's own query once the
// worker has returned itself to the pool. Its sender is the pool; it takes the call's priority.
// Destroyed unanswered (the worker stopped first), it returns the worker and releases the
// caller's query, which then fails its caller as any query destroyed unanswered does.
class PooledQuery final : public QueryBase
{
public:
    PooledQuery(std::unique_ptr<Message> incoming, ActorRefWeak pool, ActorRef worker,
                std::shared_ptr<WorkerPoolActor::ReturnedWorkers> returned)
        : m_incoming(std::move(incoming))
        , m_query(m_incoming->AsQuery())
        , m_call(m_query->TakeCall())
        , m_pool(std::move(pool))
        , m_worker(std::move(worker))
        , m_returned(std::move(returned))
    {}

    ~PooledQuery() override { ReturnWorker(); }

    MessagePriority GetPriority() const override { return m_call ? m_call->GetPriority() : 0; }
    MethodCallBase* GetCall() override { return m_call.get(); }
    std::unique_ptr<MethodCallBase> TakeCall() override { return std::move(m_call); }

    void SetResult(std::unique_ptr<Message> result) override
    {
        ReturnWorker();
        m_query->SetResult(std::move(result));
    }

    void SetException(std::exception_ptr error) override
    {
        ReturnWorker();
        m_query->SetException(std::move(error));
    }

    bool IsSentBy(const ActorRefWeak& actor) const override
    {
        const ActorRef pool = m_pool.lock();
        return pool && pool == actor.lock();
    }

    // The caller's future keeps the cancel record of the caller's call.
    void SetCancelRecord(CancelRecord*) override {}

private:
    void ReturnWorker()
    {
        if (m_worker)
        {
            m_returned->Return(std::move(m_worker));
            m_worker.reset();
        }
    }

    std::unique_ptr<Message> m_incoming;
    QueryBase* m_query;
    std::unique_ptr<MethodCallBase> m_call;
    ActorRefWeak m_pool;
    ActorRef m_worker;
    std::shared_ptr<WorkerPoolActor::ReturnedWorkers> m_returned;
};

} // namespace

WorkerPoolActor::WorkerPoolActor()
    : m_returned(std::make_shared<ReturnedWorkers>())
{}

WorkerPoolActor::~WorkerPoolActor()
{
    m_returned->Close();
}

std::size_t WorkerPoolActor::GetIdleCount() const
{
    return m_idle.size() + m_returned->Count();
}

void WorkerPoolActor::TakeReturned()
{
    m_returned->MoveTo(m_idle);
}

ActorRef WorkerPoolActor::AcquireChild()
{
    TakeReturned();
    if (!m_idle.empty())
    {
        ActorRef worker = std::move(m_idle.back());
        m_idle.pop_back();
        return worker;
    }
    const std::size_t number = GetChildCount() + 1;
    if (number % WorkerWarningInterval == 0 && GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Too many workers created: ", number);
    }
    return CreateChild("WorkerActor" + std::to_string(number),
                       [] { return std::make_unique<WorkerActor>(); });
}

void WorkerPoolActor::OnReceive(std::unique_ptr<Message> message)
{
    if (message->AsQuery() == nullptr)
    {
        return;
    }
    ActorRef worker = AcquireChild();
    ActorRef target = worker;
    auto forwarded =
        std::make_unique<PooledQuery>(std::move(message), GetSelf(), std::move(worker), m_returned);
    // The pool's turn ends here: the worker may run next on this thread.
    const TurnEndingSend forwardsLast;
    target->Tell(std::move(forwarded), GetHost());
}
