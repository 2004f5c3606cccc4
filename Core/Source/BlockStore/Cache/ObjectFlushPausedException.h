#pragma once

#include "Common/BasicTypes/Exceptions.h"

// A flush of a file's data that could not wait for the store below the cache: uploads are paused
// (the store cannot be reached) or the write-back is disabled. The data stays dirty in the cache,
// which uploads it once uploads resume, so callers can tell this from data that was lost.
ZT_DECLARE_EXCEPTION(ObjectFlushPausedException, IoException);
