#pragma once

#include "KeyStore/Common/KeyStore.h"

#include <memory>
#include <string>

namespace BlockStore {

// The persisted cache id: the record ("M", 0) holding the tuple (id text), the canonical text of
// a random UUID. The cache compares it with the configured id when it opens. Writes go through
// the cache's transactional key store and become durable with the running cache transaction.
class CacheIdStore
{
public:
    explicit CacheIdStore(std::shared_ptr<KeyStore> store);

    // One put of the record.
    void WriteCacheId(const std::string& id);

    // The stored id. Throws std::out_of_range (the store's) when the record is missing.
    std::string ReadCacheId() const;

    // The stored id, or an empty text when the record does not exist; a miss never throws.
    std::string ReadCacheIdIfPresent() const;

private:
    std::shared_ptr<KeyStore> store;
};

} // namespace BlockStore
