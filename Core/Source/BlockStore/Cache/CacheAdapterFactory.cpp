/*
 * Builds the cache actor either over the client's folders or for a cache held in memory. Both
 * public functions prepare a CacheFactory and a list of setting overrides and hand them to one
 * shared helper, which creates the actor and returns its reference. Ownership of the factory and
 * the overrides passes through that helper to the actor.
 */
#include "BlockStore/Cache/CacheAdapterFactory.h"

#include "Actors/ActorSystem.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>

namespace BlockStore {

namespace CacheAdapterFactoryLocal {

constexpr const char* ActorName = "DataCache";

ActorRef CreateActor(ActorSystem& system, const CacheAdapterPeers& peers,
                     std::vector<Config::Setting> overrides, std::unique_ptr<CacheFactory> factory,
                     CacheResetPolicy resetPolicy, bool requireCacheDir)
{
    // The builder runs before CreateActorOf returns, so it may take what this call owns.
    return system.CreateActorOf(system.GetDefaultDispatcher(), ActorName,
                                [&peers, &overrides, &factory, resetPolicy, requireCacheDir] {
                                    // Moves out of the locals captured by reference, so the
                                    // builder can do its work once; a second run would find the
                                    // factory and the overrides already taken.
                                    return std::make_unique<CacheAdapter>(
                                        peers.downstream, peers.scheduler, peers.configManager,
                                        std::move(overrides), std::move(factory), resetPolicy,
                                        requireCacheDir);
                                });
}

} // namespace CacheAdapterFactoryLocal

using namespace CacheAdapterFactoryLocal;

ActorRef CreateCacheAdapter(ActorSystem& system, const CacheAdapterPeers& peers,
                            const PathPair& folders, KeyStoreFatalErrorHandler fatalErrorHandler,
                            CacheResetPolicy resetPolicy, bool requireCacheDir,
                            std::vector<Config::Setting> overrides)
{
    auto factory = std::make_unique<CacheFactory>(folders, std::move(fatalErrorHandler), "");
    return CreateActor(system, peers, std::move(overrides), std::move(factory), resetPolicy,
                       requireCacheDir);
}

ActorRef CreateInMemoryCacheAdapter(ActorSystem& system, const CacheAdapterPeers& peers,
                                    std::uint64_t sizeMiB)
{
    // Checked before the cast to 32 bits below, which would wrap: 4294967296 would become 0. The
    // largest accepted value is 4294967295.
    if (sizeMiB > std::numeric_limits<std::uint32_t>::max())
    {
        THROW_EXCEPTION(InvalidArgumentException("The in-memory cache size of " +
                                                 std::to_string(sizeMiB) + " MiB is too large"));
    }
    // The overrides take the stored form of their settings: "Size" is a 32-bit count of MiB.
    std::vector<Config::Setting> overrides{
        Config::Setting("DataCache.Persistence", std::string("memory"))};
    if (sizeMiB != 0)
    {
        overrides.emplace_back("DataCache.Size", static_cast<std::uint32_t>(sizeMiB));
    }
    auto factory = std::make_unique<CacheFactory>(PathPair(), KeyStoreFatalErrorHandler(), "");
    // Pages held in memory do not outlive the process, so there is no earlier content to keep and
    // no directory to insist on.
    return CreateActor(system, peers, std::move(overrides), std::move(factory),
                       CacheResetPolicy::ResetCache, false);
}

} // namespace BlockStore
