#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "MetaStore/Common/TupleRange.h"

#include <optional>

// Where a filespace of version 3 keeps no generator record, the file-id generator of a node
// continues after the largest id the node has used: the key store is asked, at the priority of
// the call being served, for the last key of the node's id range in key space 1 (element 1 of
// that key is the id). Returns the id after it (same node, counter plus one); nothing when the
// range holds no key or the store does not serve the question (NotImplementedException).
// REQUIRES: called on a resumable actor's fiber. Throws what the call throws otherwise,
// KeyValueParseException for a key whose element 1 is no id and std::out_of_range for a key of
// fewer than two elements.
std::optional<FileId> AwaitFileIdHint(const ActorRef& keyStore, const TupleRange& nodeIds);
