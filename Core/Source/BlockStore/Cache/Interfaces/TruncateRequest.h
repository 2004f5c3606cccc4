#pragma once

#include "BlockStore/Cache/Interfaces/PutRequest.h"

namespace BlockStore {

// A truncation: the same record as a put. Its single block is the file's new last block (empty at
// a block boundary), carrying in its "metadata" entry the change to the new size. That change
// travels with its truncate flag clear: the flag is never stored, so the new size is what says
// where the file ends.
using TruncateRequest = PutRequest;

} // namespace BlockStore
