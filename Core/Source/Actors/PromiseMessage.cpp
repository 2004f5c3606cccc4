#include "Actors/PromiseMessage.h"

#include "Actors/ActorHostBase.h"
#include "Actors/ResumableActorHostBase.h"

void PromiseMessage::Dispatch(ActorHostBase* host, std::unique_ptr<Message> self)
{
    if (ResumableActorHostBase* resumable = host->AsResumableHost())
    {
        resumable->ResumeOnPromise(std::move(self));
    }
}

MessagePriority ReplyPriority(MessagePriority priority) noexcept
{
    switch (priority)
    {
    case -5:
        return 0;
    case 5:
    case 10:
        return 10;
    default:
        return 5;
    }
}

Future<void>::~Future() = default;

void Future<void>::Get()
{
    if (!IsReady() || !IsDelivered())
    {
        THROW_EXCEPTION(std::runtime_error("Future<void>::Get called before the future is ready."));
    }
    RetrieveResult();
}

#define ZT_DEFINE_PROMISE(T)                                                                       \
    template class Future<T>;                                                                      \
    template class Promise<T>;
ZT_FOR_EACH_COMMON_VALUE_TYPE(ZT_DEFINE_PROMISE)
#undef ZT_DEFINE_PROMISE
template class Promise<void>;
