#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"

#include <cstddef>
#include <memory>

namespace BlockStore {

// Requests of at most this many data bytes are small enough to transform on the caller: a few
// microseconds of compression and encryption, against a round trip through a stage's mailbox
// (and a worker's) for each stage.
inline constexpr std::size_t CallerSidePutLimit = 64 * 1024;

// Whether the request is small enough for a caller-side transformation.
inline bool FitsCallerSide(const PutRequest& request)
{
    std::size_t bytes = 0;
    for (const Block& block : request.blocks)
    {
        bytes += block.buffer.GetSize();
        if (bytes > CallerSidePutLimit)
        {
            return false;
        }
    }
    return true;
}

// The Put transformation of a stage that changes each block by a function of the block and the
// request's key alone (compression, encryption), offered to the stage's caller, which runs it on
// its own thread and then hands the request straight to the stage below. The object keeps what
// it uses alive itself, so it stays valid after its stage has stopped; what the stage changes in
// it (settings, counters) is atomic. Thread-safe.
class CallerSidePut
{
public:
    virtual ~CallerSidePut() = default;

    // Transforms the request's blocks in place exactly as the stage's Put would before passing
    // the request down, and returns true. Returns false, the request untouched, when it must go
    // through the stage's actor: more than CallerSidePutLimit bytes, or the stage not running
    // (not started yet or stopping). A failure is thrown, logged and counted as the stage's Put
    // does it; the request must then not be passed down.
    virtual bool TryTransform(PutRequest& request) = 0;
};

// What a stage offers: its transformation (null: none) and the store below it.
struct CallerSideStage
{
    std::shared_ptr<CallerSidePut> put;
    ActorRef next;
};

// Served by the stages that offer a caller-side Put; any other actor answers the call with
// NotImplementedException.
class CallerSideStageSource
{
public:
    virtual ~CallerSideStageSource() = default;

    virtual CallerSideStage GetCallerSideStage() = 0;
};

} // namespace BlockStore
