#pragma once

#include "Common/BasicTypes/Exceptions.h"

// The cache is closing: what every fiber still waiting for cache pages receives.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(CacheStoppedException, std::runtime_error, "Cache stopping.");
