#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "KeyStore/Common/TupleRange.h"

#include <optional>

// Where a filespace of version 3 keeps no generator record, the file-id generator of a node
// continues after the largest id the node has used: the key store is asked, at the priority of
// the call being served, for the last live record and the last deletion record whose user key
// lies in the node's id range (element 1 of the raw record key is the user key, whose element 0
// is the id). Returns the id after the larger of the two (same node, counter plus one), so that
// a deleted file's id is not handed out again; nothing when the range holds no record or the
// store does not serve the question (NotImplementedException).
// REQUIRES: called on a resumable actor's fiber. Throws what the call throws otherwise,
// KeyValueParseException for a record whose element 1 is no user key or whose user key does not
// begin with an id, and std::out_of_range for a record or user key too short to hold them.
std::optional<FileId> AwaitFileIdHint(const ActorRef& keyStore, const TupleRange& nodeIds);
