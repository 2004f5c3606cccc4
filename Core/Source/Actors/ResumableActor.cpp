#include "Actors/ResumableActor.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

namespace {
thread_local ResumableActor* t_currentActor = nullptr;
} // namespace

// A fiber may leave a thread inside an await and come back on another, so these must not be
// inlined into code that spans a fiber switch: the thread-local's address is taken afresh on
// every call.
__attribute__((noinline)) ResumableActor* TryCurrentActor() noexcept
{
    ResumableActor* actor = t_currentActor;
    asm volatile("" ::: "memory");
    return actor;
}

__attribute__((noinline)) void SetCurrentActor(ResumableActor* actor) noexcept
{
    t_currentActor = actor;
    asm volatile("" ::: "memory");
}

ResumableActor* CurrentActor()
{
    ResumableActor* actor = TryCurrentActor();
    if (actor == nullptr)
    {
        THROW_EXCEPTION(
            InternalErrorException("Async/Await call outside the context of a resumable actor."));
    }
    return actor;
}
