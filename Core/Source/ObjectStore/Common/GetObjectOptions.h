#pragma once

#include "ObjectStore/Common/ObjectStoreRetryStrategy.h"

#include <cstdint>
#include <optional>

// The options of one object read, passed by value and handed on unchanged by every forwarder.
// The two result pointers belong to the caller, who keeps them alive until the read returns.
struct GetObjectOptions
{
    ObjectStoreRetryStrategy retry = ObjectStoreRetryStrategy::None;
    // The read must be served by the remote cache: the router fails it with
    // ObjectStoreInaccessibleException rather than read the object store directly.
    bool cacheOnly = false;
    // Set to true by the router when the remote cache served the read; may be null.
    bool* servedByCache = nullptr;
    // Set by the URL store from the response's cache status (true for a hit); may be null.
    bool* cacheHit = nullptr;
    // Set by the URL store to the length of the whole content behind the URL when the answer
    // gives it; may be null.
    std::optional<std::uint64_t>* contentSize = nullptr;
};
