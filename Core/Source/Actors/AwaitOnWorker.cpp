#include "Actors/AwaitOnWorker.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/CallAsync.h"
#include "Actors/Mailbox.h"
#include "Actors/TurnEndingSend.h"
#include "Common/Thread/UsableCores.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace AwaitOnWorkerLocal {

// Whether the work ran: the worker claims it by moving it from Pending to Running; a caller
// that stops waiting claims it by moving it from Pending to Dropped, and otherwise waits for
// Finished.
struct Progress
{
    enum Phase
    {
        Pending,
        Running,
        Finished,
        Dropped,
    };

    bool Claim(Phase next)
    {
        int expected = Pending;
        return phase.compare_exchange_strong(expected, next);
    }

    void Finish()
    {
        const std::lock_guard lock(mutex);
        phase.store(Finished);
        finished.notify_all();
    }

    void AwaitFinished()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return phase.load() == Finished; });
    }

    std::atomic<int> phase{Pending};
    std::mutex mutex;
    std::condition_variable finished;
};

} // namespace AwaitOnWorkerLocal

void AwaitOnWorker(ActorSystem& system, std::function<void()> work)
{
    using AwaitOnWorkerLocal::Progress;
    auto progress = std::make_shared<Progress>();
    // The task parks on the work right after sending it: the pool may run next on this thread.
    FutureRef<bool> done;
    {
        const TurnEndingSend parksNext;
        done = CallAsync(system, [progress, work = std::move(work)] {
            if (!progress->Claim(Progress::Running))
            {
                return false;
            }
            struct FinishOnExit
            {
                ~FinishOnExit() { progress.Finish(); }
                Progress& progress;
            } finish{*progress};
            work();
            return true;
        });
    }
    try
    {
        CurrentActor()->Await(done);
    }
    catch (...)
    {
        // The work may still be writing into the caller's memory: it ends, or never starts,
        // before the caller's frame goes.
        if (!progress->Claim(Progress::Dropped))
        {
            progress->AwaitFinished();
        }
        throw;
    }
}

namespace AwaitOnWorkerLocal {

bool MessagesWait()
{
    const ResumableActor* actor = CurrentActor();
    return actor != nullptr && actor->GetHost() != nullptr &&
           actor->GetHost()->GetMailbox().HasMessages();
}

} // namespace AwaitOnWorkerLocal

ActorCopier::ActorCopier()
    : besideTheActor(UsableCores() > 1)
{}

void ActorCopier::Copy(ActorSystem& system, std::size_t bytes, const std::function<void()>& copy)
{
    using AwaitOnWorkerLocal::MessagesWait;
    if (bytes < OffActorCopyMinimum || !besideTheActor)
    {
        copy();
        return;
    }
    if (!contended && besideInFlight == 0 && !MessagesWait())
    {
        copy();
        contended = MessagesWait();
        return;
    }
    contended = false;
    ++besideInFlight;
    struct Finish
    {
        ~Finish() { --count; }
        std::size_t& count;
    } finish{besideInFlight};
    AwaitOnWorker(system, copy);
}
