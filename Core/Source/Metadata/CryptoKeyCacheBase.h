#pragma once

#include "Common/FileId/FileId.h"

// What a key chain keeps about entries: one value per entry id. Values are copied in and out, so
// a caller never holds a reference into the cache.
template <typename T>
class CryptoKeyCacheBase
{
public:
    virtual ~CryptoKeyCacheBase() = default;

    // Copies the value of id into out and returns true; false leaves out alone. May reorder the
    // cache's recency although const.
    virtual bool TryGetCryptoKey(const FileId& id, T* out) const = 0;

    // Stores value under id, replacing a value there. A pinned entry stays for the cache's
    // lifetime; pinning an entry is final.
    virtual void PutCryptoKey(const FileId& id, const T& value, bool pinned) = 0;
};
