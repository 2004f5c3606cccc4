#pragma once

#include "Actors/ResumableActor.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheIdStore.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/ForwardingPageStore.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "BlockStore/Common/BlockTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "KeyStore/MemKeyStore/TransactionKeyStore.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace CacheRequestFixtureLocal {

// The write-back as far as the requests see it: whether the store below can be reached.
class SwitchableUpdater final : public BlockStore::CacheUpdaterBase
{
public:
    void Enable(const BlockStore::CacheSettings&) override {}
    void Disable() override {}
    void ScheduleUpdates(bool) override {}
    void FlushAll() override {}
    void AwaitFlush(const INodeId&) override {}
    void SetMaxUpdateRequests(std::uint32_t) override {}
    std::uint64_t GetMaxUpdateRequests() const override { return accessible ? 32 : 0; }
    std::uint64_t GetOutstandingUpdates() const override { return 0; }
    bool IsBackendAccessible() const override
    {
        if (accessibleChecks > 0 && --accessibleChecks == 0)
        {
            accessible = false;
        }
        return accessible;
    }
    bool AreBackendWritesEnabled() const override { return false; }
    void CheckWritesMayWait() const override {}
    void ForgetHeldMetadata(const INodeId&) override {}
    void ReleaseHeldUploads(const INodeId&) override {}
    void ReleaseAllHeldUploads() override {}

    mutable bool accessible = true;
    // When positive, the store below becomes unreachable at this many-th check from now.
    mutable int accessibleChecks = 0;
};

// The page file of a cache, failing the writes it is told to fail (counted from 1 over every
// write it receives); everything else goes to the store it wraps. With `tear` the failing write
// first puts the first half of its bytes into the page, as a process killed during the write
// leaves it. With `late` the failing write is started and fails on its way, as a write the file
// threads could not make: its future carries the error.
class FailingPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        if (++writes == failingWrite)
        {
            if (tear)
            {
                CurrentActor()->Await(
                    inner->Save(page, offset, MemRange(data.GetBegin(), data.GetSize() / 2)));
            }
            if (late)
            {
                auto failed = std::make_shared<Future<std::uint64_t>>();
                failed->SetException(std::make_exception_ptr(IoException("page write failed")));
                failed->MarkDelivered();
                return failed;
            }
            THROW_EXCEPTION(IoException("page write refused"), page);
        }
        return inner->Save(page, offset, data);
    }

    int writes = 0;
    int failingWrite = 0;
    bool tear = false;
    bool late = false;
};

// A page file that notes, at each page write, whether the bookkeeping store holds writes that
// have not reached its base, and how many commits the base had then.
class BookkeepingWatchingPageStore final : public BlockStoreTest::ForwardingPageStore
{
public:
    using ForwardingPageStore::ForwardingPageStore;

    // Runs of pages come here page by page.
    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        Note();
        return inner->Save(page, offset, data);
    }

    std::shared_ptr<TransactionKeyStore> keyStore;
    std::vector<bool> heldAtWrite;
    std::vector<std::uint64_t> commitsAtWrite;

private:
    void Note()
    {
        heldAtWrite.push_back(keyStore->HasHeldWrites());
        commitsAtWrite.push_back(keyStore->GetKeyStoreStats().commits);
    }
};

// A cache with switches for what is hard to bring about for real: page adding that leaves the
// last block of every asked interval without a page and does not complain (as the allocator does
// when the pages it could evict are held by running requests), no read and no pinned
// reservations.
class SwitchableCache final : public BlockStore::Cache
{
public:
    using Cache::Cache;

    BlockStore::PageDescriptors AddMissingPages(const ExtendedObjectId& id,
                                                BlockStore::PageDescriptors* existing,
                                                const BlockInterval& blocks,
                                                BlockStore::PagesInUseGuard* guard) override
    {
        return Cache::AddMissingPages(id, existing, Shorten(blocks), guard);
    }
    BlockStore::PageDescriptors AddAllMissingPages(const ExtendedObjectId& id,
                                                   BlockStore::PageDescriptors* existing,
                                                   const BlockInterval& blocks,
                                                   BlockStore::PagesInUseGuard* guard) override
    {
        if (shortAllocation)
        {
            return Cache::AddMissingPages(id, existing, Shorten(blocks), guard);
        }
        return Cache::AddAllMissingPages(id, existing, blocks, guard);
    }
    std::uint64_t TryReserveReadPages(const BlockInterval& blocks) override
    {
        return noReadPages ? 0 : Cache::TryReserveReadPages(blocks);
    }

    std::uint64_t TryReservePinnedPages(const BlockInterval& blocks) override
    {
        return noPinnedPages ? 0 : Cache::TryReservePinnedPages(blocks);
    }

    bool shortAllocation = false;
    bool noReadPages = false;
    bool noPinnedPages = false;

private:
    BlockInterval Shorten(const BlockInterval& blocks) const
    {
        return shortAllocation && !blocks.IsEmpty() ? BlockInterval{blocks.first, blocks.end - 1}
                                                    : blocks;
    }
};

// The tag a block carries in tests: a hash of its data.
inline std::string TagOf(const std::string& data)
{
    return std::to_string(std::hash<std::string>{}(data));
}

inline BlockStore::Block TaggedBlock(std::int32_t index, const std::string& data)
{
    return StageTest::MakeBlock(index, data, {{"tag", TagOf(data)}});
}

// The data a test puts into block `index` of a file.
inline std::string DataOf(std::int32_t index)
{
    return "block " + std::to_string(index) + " " + std::string(40 + index, 'a' + index % 26);
}

// An in-memory cache on its host actor, with the recording stand-in of the "LogStore" below it;
// the test thread runs the actors.
class CacheRequestFixture : public ::testing::Test
{
protected:
    static constexpr std::uint64_t pageSize = 4096;

    explicit CacheRequestFixture(std::uint64_t pageCount = 40)
        : pageCount(pageCount)
    {
        below = host.system.CreateActorOf(host.system.GetDefaultDispatcher(), "LogStore", [this] {
            auto store = std::make_unique<StageTest::NextStore>();
            next = store.get();
            return store;
        });
        host.system.RunUntilIdle();
        OpenCache();
    }

    using CacheMaker = std::function<std::shared_ptr<BlockStore::Cache>(BlockStore::CacheParams&&)>;

    // Replaces the host's cache by a new, empty in-memory one that `make` builds from its parts.
    void OpenCache(CacheMaker make = {})
    {
        if (!make)
        {
            make = [](BlockStore::CacheParams&& params) {
                return std::make_shared<BlockStore::Cache>(std::move(params));
            };
        }
        host.Run([&] {
            host.host->cache =
                make(BlockStoreTest::MakeInMemoryCacheParams(pageSize, pageCount, below, observer));
            host.host->configuredSize = pageSize * pageCount;
            BlockStore::CacheSettings settings(pageSize, true);
            settings.SetSize(pageSize * pageCount);
            BlockStore::CacheTestAccess::OpenComponents(Cache(), settings,
                                                        host.host->GetCollaborators());
            BlockStore::CacheTestAccess::SetUpdater(Cache(), updater);
        });
    }

    // A new cache with the switches of SwitchableCache; returns it.
    SwitchableCache* OpenSwitchableCache()
    {
        SwitchableCache* made = nullptr;
        OpenCache([&](BlockStore::CacheParams&& params) {
            auto cache = std::make_shared<SwitchableCache>(std::move(params));
            made = cache.get();
            return cache;
        });
        return made;
    }

    // A new cache whose page file is a `Store` over the in-memory one; returns that page file.
    template <typename Store>
    Store* OpenCacheOverPageStore()
    {
        Store* wrapper = nullptr;
        OpenCache([&](BlockStore::CacheParams&& params) {
            auto store = std::make_shared<Store>(params.pageStore);
            wrapper = store.get();
            params.pageStore = store;
            return std::make_shared<BlockStore::Cache>(std::move(params));
        });
        return wrapper;
    }

    // A cache whose page file fails its `failingWrite`-th write; returns that page file.
    FailingPageStore* OpenCacheFailingWrite(int failingWrite)
    {
        FailingPageStore* failing = OpenCacheOverPageStore<FailingPageStore>();
        failing->failingWrite = failingWrite;
        return failing;
    }

    // A cache whose page file notes the state of the bookkeeping store at each page write;
    // returns that page file.
    BookkeepingWatchingPageStore* OpenCacheWatchingBookkeeping()
    {
        BookkeepingWatchingPageStore* store = nullptr;
        OpenCache([&](BlockStore::CacheParams&& params) {
            auto watching = std::make_shared<BookkeepingWatchingPageStore>(params.pageStore);
            watching->keyStore = std::dynamic_pointer_cast<TransactionKeyStore>(params.keyStore);
            store = watching.get();
            params.pageStore = watching;
            return std::make_shared<BlockStore::Cache>(std::move(params));
        });
        return store;
    }

    BlockStore::Cache& Cache() { return host.GetCache(); }

    // Puts the blocks into the store below, tagged, with the data DataOf gives.
    void SeedBelow(const ExtendedObjectId& id, std::int32_t first, std::int32_t end)
    {
        for (std::int32_t index = first; index < end; ++index)
        {
            next->stored.insert_or_assign({id, index}, TaggedBlock(index, DataOf(index)));
        }
    }

    // The intervals of the gets the store below received, in order, and forgets them.
    std::vector<BlockInterval> TakeGets()
    {
        std::vector<BlockInterval> gets;
        for (const StageTest::StoreCall& call : next->calls)
        {
            if (call.operation == "Get")
            {
                gets.push_back(call.blocks);
            }
        }
        next->calls.clear();
        return gets;
    }

    // The block indexes the page map holds for the interval.
    std::vector<std::uint32_t> MappedBlocks(const ExtendedObjectId& id, const BlockInterval& blocks)
    {
        return host.Run([&] {
            std::vector<std::uint32_t> mapped;
            for (const auto& page : Cache().GetPageMap()->GetPages(id, blocks))
            {
                mapped.push_back(page.blockId);
            }
            return mapped;
        });
    }

    // Starts `function` on the host's fiber without waiting for it.
    template <typename Function>
    auto Start(Function function)
    {
        auto future = ActorsTest::SendScript(host.actor, std::move(function));
        host.system.RunUntilIdle();
        return future;
    }

    // Blocks fill at most a page: data and the aux area.
    BlockTestSupport::ScopedBlockDataSize blockDataSize{pageSize -
                                                        BlockStore::BlockBuffer::AuxBufferSize};
    std::uint64_t pageCount;
    BlockStoreTest::CacheTestHost host;
    StageTest::NextStore* next = nullptr;
    ActorRef below;
    std::shared_ptr<SwitchableUpdater> updater = std::make_shared<SwitchableUpdater>();
    // Told by the page map of the caches OpenCache opens from then on, when not null.
    BlockStore::CacheObserver* observer = nullptr;
};

} // namespace CacheRequestFixtureLocal
