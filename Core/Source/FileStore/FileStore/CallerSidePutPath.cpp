/*
 * Finds the leading stages of a chain whose block transformation can run on the caller's fiber,
 * then sends writes through them. Find walks down, asking each actor for its transformation and
 * its successor. Put applies the transformations to the request in that same order and makes one
 * call, to the actor that has to carry on from there.
 */
#include "FileStore/FileStore/CallerSidePutPath.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/LocalActorRef.h"
#include "BlockStore/Common/BlockStoreBase.h"

#include <utility>

namespace FileStore {

namespace {

bool IsLocalCallable(const ActorRef& actor)
{
    const auto* local = dynamic_cast<const LocalActorRef*>(actor.get());
    return local != nullptr && local->GetHost() && local->GetHost()->AsCallableHost() != nullptr;
}

} // namespace

CallerSidePutPath CallerSidePutPath::Find(Actor& owner, ActorRef downstream)
{
    CallerSidePutPath path;
    ActorRef at = std::move(downstream);
    // The bound also ends the walk if the chain should lead back to itself.
    while (path.stages.size() < MaxStages && IsLocalCallable(at))
    {
        BlockStore::CallerSideStage offered;
        try
        {
            offered = owner.AwaitCall(owner.GetCurrentPriority(), at,
                                      &BlockStore::CallerSideStageSource::GetCallerSideStage);
        }
        catch (...)
        {
            // Not a transforming stage (NotImplementedException), or one that cannot answer now:
            // the writes go through it as calls.
            break;
        }
        if (!offered.put || !offered.next)
        {
            break;
        }
        path.stages.push_back(Stage{at, std::move(offered.put)});
        at = std::move(offered.next);
    }
    // Without a stage `below` stays unset, so Put is only for a path that is not empty.
    if (!path.stages.empty())
    {
        path.below = std::move(at);
    }
    return path;
}

void CallerSidePutPath::Put(Actor& owner, BlockStore::PutRequest* request) const
{
    for (const Stage& stage : stages)
    {
        if (!stage.put->TryTransform(*request))
        {
            // The request enters at this stage, not at the top: the stages above have transformed
            // it already and would do so twice.
            owner.AwaitCall(owner.GetCurrentPriority(), stage.actor,
                            &BlockStore::BlockStoreBase::Put, request);
            return;
        }
    }
    owner.AwaitCall(owner.GetCurrentPriority(), below, &BlockStore::BlockStoreBase::Put, request);
}

} // namespace FileStore
