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
