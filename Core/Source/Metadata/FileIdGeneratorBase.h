#pragma once

#include "Common/FileId/FileId.h"

// Hands out the FileIds of new entries. Ids carry the node id of the client that made them, so
// each generator only keeps its own node's counter moving forward, across restarts too. Used by
// one file-system manager on its actor's fiber, one call at a time.
class FileIdGeneratorBase
{
public:
    virtual ~FileIdGeneratorBase() = default;

    // Loads the persisted state. REQUIRES: before the first GenerateFileId.
    virtual void Start() = 0;
    // Persists where the generator stands, so that the next start continues right there.
    virtual void Stop() = 0;
    // The id promised in advance to the entry (parent id, name), else a new id that no client
    // ever handed out before.
    virtual FileId GenerateFileId(const EntryKey& key) = 0;
    // The id that follows id (the same node, the counter plus one); for the nil id the next id
    // that GenerateFileId would hand out, without handing it out.
    virtual FileId NextFileId(const FileId& id) = 0;
};
