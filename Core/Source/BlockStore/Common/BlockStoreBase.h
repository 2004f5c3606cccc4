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
