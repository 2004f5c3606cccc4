#include "BlockStore/Cache/CacheFactory.h"

#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheStore.h"
#include "BlockStore/Cache/CacheTransaction.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"

#include <boost/filesystem/path.hpp>

#include <utility>

namespace BlockStore {

namespace CacheFactoryLocal {

constexpr CacheVersion currentVersion = 4;

// The location in double quotes, a quote or ampersand inside it escaped with an ampersand.
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        if (c == '"' || c == '&')
        {
            quoted += '&';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// The bookkeeping every cache keeps in its key store, one transaction over all of it; the page
// store and the failure handling are the caller's.
CacheParams MakeBookkeeping(const std::shared_ptr<TransactionKeyStore>& keyStore,
                            CacheObserver* observer, ActorRef actor, EventTracer* tracer)
{
    auto transaction = std::make_shared<CacheTransaction>(keyStore);
    CacheParams params;
    params.keyStore = keyStore;
    params.transaction = transaction;
    params.allocator = std::make_unique<CacheAllocator>(
        CacheAllocator::Params{currentVersion, std::make_unique<LRUEviction>(keyStore, transaction),
                               keyStore, transaction});
    auto pageMap =
        std::make_unique<CacheMapper>(CacheMapper::Params{keyStore, transaction, observer});
    params.invalidationPersistence =
        std::make_unique<InvalidationPersistence>(keyStore, pageMap.get(), transaction.get());
    params.pageMap = std::move(pageMap);
    params.cacheIdStore = std::make_unique<CacheIdStore>(keyStore);
    params.heldLayoutRecords = std::make_unique<HeldLayoutRecords>(keyStore);
    params.actorRef = std::move(actor);
    params.eventTracer = tracer;
    return params;
}

} // namespace CacheFactoryLocal

CacheFactory::CacheFactory(const PathPair& folders, KeyStoreFatalErrorHandler handler,
                           const std::string& location)
    : folders(folders)
    , fatalErrorHandler(std::move(handler))
    , logger("DataCache")
{
    SetLocation(location);
}

std::unique_ptr<Cache> CacheFactory::CreateCache(ActorRef actor, const CacheSettings& settings,
                                                 EventTracer* tracer, CacheObserver* observer)
{
    if (settings.inMemory)
    {
        return CreateMemoryCache(std::move(actor), settings, tracer, observer);
    }
    return CreatePersistedCache(std::move(actor), settings, tracer, observer);
}

void CacheFactory::SetLocation(const std::string& text)
{
    location = ResolveLocation(text);
}

std::string CacheFactory::GetLocation()
{
    return location;
}

std::string CacheFactory::ResolveLocation(const std::string& text)
{
    boost::filesystem::path base;
    if (text.empty())
    {
        base = boost::filesystem::path(folders.GetPath().toString());
    }
    else
    {
        base = boost::filesystem::path(text + "/" + folders.GetRelative().toString());
    }
    base /= "cache";
    return base.lexically_normal().string();
}

std::unique_ptr<Cache> CacheFactory::MakeCache(CacheParams&& params)
{
    return std::make_unique<Cache>(std::move(params));
}

std::shared_ptr<KeyStore>
CacheFactory::OpenPersistedKeyStore(PersistentKeyStore::ResourcePolicy policy) const
{
    try
    {
        auto store = std::make_shared<LMDBStore>(std::make_shared<TupleKeyComparator>());
        store->Open(boost::filesystem::path(location) / "meta", policy);
        store->SetFatalErrorHandler(fatalErrorHandler);
        return store;
    }
    catch (const InitException& error)
    {
        if (fatalErrorHandler)
        {
            fatalErrorHandler(std::string("Failed to open cache data: ") + error.what());
        }
        throw;
    }
}

std::unique_ptr<Cache> CacheFactory::CreatePersistedCache(ActorRef actor,
                                                          const CacheSettings& settings,
                                                          EventTracer* tracer,
                                                          CacheObserver* observer)
{
    using namespace CacheFactoryLocal;
    KeyStoreFatalErrorHandler failureHandler = fatalErrorHandler;
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Creating persisted cache at ", Quoted(location), " ...");
    }
    auto keyStore =
        std::make_shared<TransactionKeyStore>([this](PersistentKeyStore::ResourcePolicy policy) {
            return OpenPersistedKeyStore(policy);
        });
    CacheParams params = MakeBookkeeping(keyStore, observer, std::move(actor), tracer);
    auto pageStore = std::make_shared<CacheStore>(
        currentVersion, (boost::filesystem::path(location) / "store").string(), settings.pageSize);
    params.pageStore = pageStore;
    params.failureHandler = std::move(failureHandler);

    std::unique_ptr<Cache> cache = MakeCache(std::move(params));
    keyStore->SetTerminationPolicy(cache.get());
    pageStore->SetTerminationPolicy(cache.get());
    return cache;
}

std::unique_ptr<Cache> CacheFactory::CreateMemoryCache(ActorRef actor,
                                                       const CacheSettings& settings,
                                                       EventTracer* tracer, CacheObserver* observer)
{
    using namespace CacheFactoryLocal;
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Creating in-memory cache...");
    }
    // Every call, a reset's too, yields an empty store.
    auto keyStore = std::make_shared<TransactionKeyStore>([](PersistentKeyStore::ResourcePolicy) {
        return std::static_pointer_cast<KeyStore>(
            std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()));
    });
    CacheParams params = MakeBookkeeping(keyStore, observer, std::move(actor), tracer);
    params.pageStore =
        std::make_shared<MemCacheStore>(currentVersion, settings.pageSize, settings.pageCount);
    return MakeCache(std::move(params));
}

} // namespace BlockStore
