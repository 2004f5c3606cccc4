#pragma once

#include "MetaStore/Common/StageRequestBuilder.h"

// The request builder as the cache stage below the snapshot stage calls it: ranges of snapshot
// keys reach `builder` as plain ranges with the snapshot id of the first range (the id the cache
// passed is not used then); plain ranges reach it unchanged. An empty list reaches it unchanged.
StageRequestBuilder WrapSnapshotRequestBuilder(StageRequestBuilder builder);
