#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Cache.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Log/Logger.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "KeyStore/Common/PersistentKeyStore.h"

#include <memory>
#include <string>

class EventTracer;
class KeyStore;

namespace BlockStore {

class CacheObserver;

// Builds the components of a local block cache, persisted in a cache directory (page file
// "store", bookkeeping database "meta") or in memory, and the cache over them. Lives as long as
// the block cache actor that owns it and every cache it made: their key stores reopen the
// database at the factory's current location when they are reset. Used on the cache actor.
class CacheFactory
{
public:
    // `folders`: the root folder and the client's folder name below it.
    CacheFactory(const PathPair& folders, KeyStoreFatalErrorHandler handler,
                 const std::string& location);
    virtual ~CacheFactory() = default;

    // A closed cache: in memory when the settings say so, else persisted at the location. Opens
    // the "meta" database of a persisted cache (not its page file). Throws the store's
    // InitException when the database cannot be opened, after telling the fatal-error handler
    // "Failed to open cache data: " and the error.
    virtual std::unique_ptr<Cache> CreateCache(ActorRef actor, const CacheSettings& settings,
                                               EventTracer* tracer, CacheObserver* observer);
    virtual void SetLocation(const std::string& location);
    virtual std::string GetLocation();
    // The cache directory for a configured location: the client's folder below the root (empty
    // text) or below the text, then "cache", in lexically normal form.
    virtual std::string ResolveLocation(const std::string& location);
    virtual std::unique_ptr<Cache> MakeCache(CacheParams&& params);

    std::unique_ptr<Cache> CreateMemoryCache(ActorRef actor, const CacheSettings& settings,
                                             EventTracer* tracer, CacheObserver* observer);
    std::unique_ptr<Cache> CreatePersistedCache(ActorRef actor, const CacheSettings& settings,
                                                EventTracer* tracer, CacheObserver* observer);

private:
    std::shared_ptr<KeyStore>
    OpenPersistedKeyStore(PersistentKeyStore::ResourcePolicy policy) const;

    PathPair folders;
    KeyStoreFatalErrorHandler fatalErrorHandler;
    Logger logger;
    std::string location;
};

} // namespace BlockStore
