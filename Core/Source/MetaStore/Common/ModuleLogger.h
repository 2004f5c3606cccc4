#pragma once

#include "Common/Log/Logger.h"

// The logger of the metadata store's shared value code (boxed ranges, update sets, write
// batches), which has no component logger of its own. Made on first use; thread-safe.
const Logger& GetMetaStoreCommonLogger();
