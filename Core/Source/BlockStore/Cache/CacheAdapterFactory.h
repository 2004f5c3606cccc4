#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/FileSystem/PathPair.h"
#include "ConfigManager/Setting.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"

#include <cstdint>
#include <vector>

class ActorSystem;

namespace BlockStore {

// The actors the local block cache actor talks to, fixed for its life.
struct CacheAdapterPeers
{
    // The store below the cache ("LogStore").
    ActorRef downstream;
    // The object-store scheduler; may be empty, then the cache runs on its default limits.
    ActorRef scheduler;
    // The configuration manager the "DataCache" settings come from.
    ActorRef configManager;
};

// Creates the local block cache actor ("DataCache") on the system's default dispatcher with a
// cache factory over the client's folders and fatal-error handler and an empty location (the
// actor sets the effective location from its settings). The actor starts at once; it serves
// nothing until `Initialize`.
ActorRef CreateCacheAdapter(ActorSystem& system, const CacheAdapterPeers& peers,
                            const PathPair& folders, KeyStoreFatalErrorHandler fatalErrorHandler,
                            CacheResetPolicy resetPolicy, bool requireCacheDir,
                            std::vector<Config::Setting> overrides = {});

// Creates the local block cache actor of a client that keeps its cache in memory: the settings
// "DataCache.Persistence" = "memory" and, when `sizeMiB` is not 0, "DataCache.Size" = `sizeMiB`
// replace the configured ones; the cache is reset on enable, no cache directory is needed and
// the factory has no folders, no handler and no location.
ActorRef CreateInMemoryCacheAdapter(ActorSystem& system, const CacheAdapterPeers& peers,
                                    std::uint64_t sizeMiB = 0);

} // namespace BlockStore
