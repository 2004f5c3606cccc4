#pragma once

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "BlockStore/Cache/Interfaces/PutRequest.h"
#include "BlockStore/Cache/Interfaces/TruncateRequest.h"
#include "BlockStore/Common/Block.h"
#include "Common/FileId/FileId.h"

#include <vector>

namespace BlockStore {

// The interface of every stage of the block-store chain (compression, encryption, local block
// cache, log store): each serves it and reaches the stage below through it, usually as an actor
// called with awaited method calls. A failure anywhere below reaches the caller as the exception.
//
// The actor stages that transform blocks (compression, encryption) share one pattern:
// - each is an actor over the nearest store below (`nextStore`) and knows "DataCache", and calls
//   the store below at the priority of the call it serves;
// - Put and Truncate transform every block of the request in place (its data and the stage's
//   own aux entries, leaving every other entry as it was), then pass the same request down; a
//   failed transformation fails the call and passes nothing down;
// - Get passes the request down first, then undoes the transformation on every returned block
//   from the block's own aux entries, never from the stage's current settings; a block that
//   cannot be undone is invalidated in "DataCache" ([index, index + 1), unawaited) and fails
//   the Get;
// - Delete, FlushAll and Flush pass through unchanged;
// - blocks at or above the stage's destage threshold are transformed as worker-pool tasks under
//   the stage's task limit (StageTaskLimiter), the others inline while the tasks run; a request
//   that fails still waits for all of its tasks before it fails;
// - settings come from "ClientConfigManager" at the start and through Config::Configurable
//   later, and the stop waits until no task is in flight.
class BlockStoreBase
{
public:
    virtual ~BlockStoreBase() = default;

    // Stores the request's blocks; returns when every stage below has accepted them. The stores
    // below append the written blocks' versions to the request.
    virtual void Put(PutRequest* request) = 0;
    // The blocks the stages below hold for the request's interval, each in its plain form.
    virtual std::vector<Block> Get(GetRequest* request) = 0;
    // Cuts the file at its new end; the request's block (the new last block) is written as by Put.
    virtual void Truncate(TruncateRequest* request) = 0;
    // Drops the file's blocks.
    virtual void Delete(const FileId& id) = 0;
    // Flushes all files in the stages below that keep data of their own.
    virtual void FlushAll() = 0;
    // Flushes the listed files.
    virtual void Flush(const VecINodeIds& ids) = 0;
};

} // namespace BlockStore
