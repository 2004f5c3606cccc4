#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Common/CallerSidePut.h"

#include <cstddef>
#include <memory>
#include <vector>

class Actor;

namespace FileStore {

// How the file store's writes go down its chain. The stages at the top of the chain that
// transform blocks by a function of the block and the key alone (compression, encryption) offer
// that transformation to their caller: a small write is then transformed on the file store's own
// fiber and makes one call, to the first stage that offers none (the data cache), instead of one
// through each stage's mailbox. A stage that declines a request (too large, not running) gets it
// through its own actor, as transformed by the stages above it so far, and passes it on itself.
class CallerSidePutPath
{
public:
    // At most this many stages are asked: the chain has two that offer a transformation.
    static constexpr std::size_t MaxStages = 4;

    // Asks the chain from `downstream` down, on the owner's fiber, which must be the caller of
    // the stages. Only local callable actors are asked (any other would leave the question
    // unanswered); one that fails or offers nothing ends the path. Empty when `downstream`
    // offers nothing.
    static CallerSidePutPath Find(Actor& owner, ActorRef downstream);

    bool IsEmpty() const { return stages.empty(); }
    // The store the small writes reach, after the last stage that offers a transformation.
    const ActorRef& GetBelow() const { return below; }

    // Passes the request down as the first stage's Put would; on the owner's fiber.
    void Put(Actor& owner, BlockStore::PutRequest* request) const;

private:
    struct Stage
    {
        ActorRef actor;
        std::shared_ptr<BlockStore::CallerSidePut> put;
    };

    std::vector<Stage> stages;
    ActorRef below;
};

} // namespace FileStore
