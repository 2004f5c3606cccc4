#pragma once

// The write-back's surroundings for tests: a CacheBase over the real bookkeeping (page map,
// allocator, transaction) and an in-memory page store, hosted on a scripted actor whose fiber
// the cache's operations run on, with the recording store below ("NextStore") on the same test
// actor system. The cache records what the write-back tells it (discarded pages, pages given
// back, statistics); the rest is the stub cache's.
//
//     WriteBackWorld world;
//     PageDescriptor page = world.WriteDirtyPage(7, 0, "data");
//     world.OnCache([&](ResumableActor& actor) { ... BackendUpdateRequest ... });

#include "Actors/ActorHostBase.h"
#include "Actors/ResumableActor.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/ActorRunner.h"
#include "BlockStore/Cache/CacheAllocator.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheMapper.h"
#include "BlockStore/Cache/CacheRangeLocks.h"
#include "BlockStore/Cache/Interfaces/CacheCollaborators.h"
#include "BlockStore/Cache/Interfaces/CacheResizeHelper.h"
#include "BlockStore/Cache/LRUPageEviction.h"
#include "BlockStore/Cache/MemCacheStore.h"
#include "BlockStore/Cache/PageMapFixture.h"
#include "BlockStore/Cache/StubCache.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Metadata/FileMetadataOperation.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace WriteBackFixtureLocal {

using namespace BlockStore;

class NoResize final : public CacheResizeHelper
{
public:
    void ScheduleResize(std::uint64_t) override {}
    void NotifyUnpinned(bool) override {}
    bool CanExpand(std::uint64_t, std::uint64_t, std::uint64_t*) override { return false; }
    std::uint64_t GetConfiguredSize() override { return 0; }
    bool GetDiskSpace(std::uint64_t*, std::uint64_t*) override { return false; }
};

// Records the global metadata changes it is given; throws the queued error instead when one is.
class RecordingFileNodeUpdater final : public FileNodeUpdater
{
public:
    void ClearLocalMetadata() override {}
    void UpdateLocalMetadata(const FileId&, const FileMetadataOperation&) override {}
    void UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation) override
    {
        if (fail)
        {
            fail = false;
            THROW_EXCEPTION(InvalidStateException("metadata store refused"));
        }
        updates.emplace_back(id, operation);
    }

    bool fail = false;
    std::vector<std::pair<FileId, FileMetadataOperation>> updates;
};

// The operations of CacheBase that the write-back uses, over real components; the others stay
// the stub's.
class TestCache final : public StubCache
{
public:
    TestCache(CacheMapperBase* pageMap, CacheAllocatorBase* allocator, CacheStoreBase* pageStore,
              CacheTransactionBase* transaction)
        : StubCache(pageMap)
        , allocator(allocator)
        , pageStore(pageStore)
        , transaction(transaction)
    {}

    Logger& GetLogger() override { return logger; }
    std::uint64_t GetPageCount() override { return pageStore->GetPageCount(); }
    CacheTransactionBase* GetTransactionContext() override { return transaction; }
    CacheStoreBase* GetPageStore() override { return pageStore; }
    CacheAllocatorBase* GetAllocator() override { return allocator; }
    ActorRef GetActorRef() override { return backend; }
    DeferredUpdateHelper* GetDeferredUpdateHelper() override { return deferredUpdateHelper; }
    FileNodeUpdater* GetFileNodeUpdater() override { return &fileNodeUpdater; }
    AwaitableBlockRangeGuard LockFrontend(const ExtendedObjectId& id,
                                          const BlockInterval& range) override
    {
        return Locks().LockFrontend(id, range);
    }
    AwaitableBlockRangeGuard LockBackend(const ExtendedObjectId& id,
                                         const BlockInterval& range) override
    {
        return Locks().LockBackend(id, range);
    }
    void ReleasePages(std::uint64_t count) override { releasedPages += count; }
    void AddBackendBytesWritten(std::uint64_t bytes) override { backendBytesWritten += bytes; }
    void AddBackendWriteTime(std::uint64_t microseconds) override
    {
        backendWriteTime += microseconds;
    }
    void OnBackendWriteCompleted() override { ++backendWritesCompleted; }
    void OnBackendWriteFailed() override { ++backendWritesFailed; }
    EventTracer* GetEventTracer() override { return nullptr; }
    // The comparison with the block's "tag"; an aux area that does not parse throws, as the
    // bookkeeping's own parsers do, so callers must cope.
    bool VerifyChecksum(const std::string& checksum, const Block& block) override
    {
        const AuxData entries = block.GetAuxData();
        const auto tag = entries.find("tag");
        return (tag == entries.end() ? std::string() : tag->second) == checksum;
    }
    void DiscardPage(const PageDescriptor& page) override { discarded.push_back(page); }
    bool AreWritesWaitingForPages() const override { return writesWaiting; }
    void CheckBackendAccessible() const override
    {
        if (!backendAccessible)
        {
            THROW_EXCEPTION(ObjectStoreInaccessibleException());
        }
    }

    ActorRef backend;
    DeferredUpdateHelper* deferredUpdateHelper = nullptr;
    RecordingFileNodeUpdater fileNodeUpdater;
    bool backendAccessible = true;
    bool writesWaiting = false;

    std::uint64_t releasedPages = 0;
    std::uint64_t backendBytesWritten = 0;
    std::uint64_t backendWriteTime = 0;
    std::uint64_t backendWritesCompleted = 0;
    std::uint64_t backendWritesFailed = 0;
    PageDescriptors discarded;

private:
    // Made on first use, on the hosting actor, whose fibers wait for the locks.
    CacheRangeLocks& Locks()
    {
        if (!rangeLocks)
        {
            rangeLocks = std::make_unique<CacheRangeLocks>(CurrentActor());
        }
        return *rangeLocks;
    }

    Logger logger{"DataCache"};
    CacheAllocatorBase* allocator;
    CacheStoreBase* pageStore;
    CacheTransactionBase* transaction;
    std::unique_ptr<CacheRangeLocks> rangeLocks;
};

// Parks the cache actor's fiber until the future is delivered, without reading it.
inline void AwaitDelivery(const std::shared_ptr<FutureMessage>& future)
{
    if (!future->IsDelivered())
    {
        CurrentActor()->GetHost()->AsResumableHost()->AwaitAny(
            std::make_unique<FutureList>(1, future));
    }
}

// A dirty page's metadata change, told apart by its block size.
inline FileMetadataOperation MetadataOf(std::uint64_t blockSize)
{
    return FileMetadataOperation(10, 20, blockSize, blockSize + 1, TieringData{});
}

struct WriteBackWorld : PageMapFixtureLocal::PageMapWorld
{
    static constexpr std::uint64_t pageSize = 8192;
    static constexpr std::uint64_t pageCount = 32;

    WriteBackWorld()
    {
        BlockBufferPool::Instance().SetDataSize(pageSize - 1024);
        next = CreateStore("NextStore");
        allocator->SetPageCountProvider(store.get());
        allocator->SetResizeHelper(&resize);
        store->Open(true);
        Commit([&] {
            allocator->Open(true);
            pageMap->Open(true, 4);
        });
        cache.backend = nextRef;
    }

    ~WriteBackWorld()
    {
        runner.system.StopActor(nextRef, 10);
        runner.system.RunUntilIdle();
    }

    StageTest::NextStore* CreateStore(const std::string& name)
    {
        StageTest::NextStore* made = nullptr;
        nextRef = runner.system.CreateActorOf(runner.system.GetDefaultDispatcher(), name, [&] {
            auto created = std::make_unique<StageTest::NextStore>();
            made = created.get();
            return created;
        });
        runner.system.RunUntilIdle();
        return made;
    }

    // Runs the code on the cache actor's fiber and waits for it.
    template <typename Function>
    auto OnCache(Function function)
    {
        return runner.Run(std::move(function));
    }

    // A block as the cache keeps it: data, its "tag" (the checksum the page map records) and
    // the "metadata" change.
    static Block MakeStoredBlock(std::uint32_t index, const std::string& data,
                                 const std::string& tag, std::uint64_t blockSize)
    {
        Block block = StageTest::MakeBlock(static_cast<std::int32_t>(index), data, {{"tag", tag}});
        block.SetMetadataOperation(MetadataOf(blockSize));
        return block;
    }

    // Writes `block` into `page`'s page and records it: stored size and checksum set.
    void SavePage(PageDescriptor& page, Block block)
    {
        BasicMutableBuffer& raw = block.buffer.GetRawBuffer();
        page.storedBytes = static_cast<std::uint32_t>(raw.GetSize());
        store->Save(page.pageId, 0, MemRange(raw.GetData(), raw.GetSize()));
    }

    // A new dirty page holding `data` as block `index` of file (1, object), locked, dirtied now.
    PageDescriptor WriteDirtyPage(std::uint64_t object, std::uint32_t index,
                                  const std::string& data, bool pinned = false)
    {
        PageDescriptor page;
        Commit([&] {
            PageDescriptors fresh = allocator->New(1);
            page = fresh.at(0);
            page.objectId = FileId(1, object);
            page.blockId = index;
            page.checksum = "tag-" + data;
            page.version = Version(1, 1);
            page.pinned = pinned;
            SavePage(page, MakeStoredBlock(index, data, page.checksum, data.size()));
            const ExtendedObjectId id(page.objectId);
            PageDescriptor unsized = page;
            unsized.storedBytes = PageDescriptor::unsetSize;
            pageMap->MapPages(id, {unsized});
            pageMap->UpdateStoredSize(id, {page});
            if (pinned)
            {
                pageMap->PinPages({page});
            }
            page.modTime = pageMap->NextModTime();
            pageMap->MarkPagesDirty({page});
            allocator->Lock({page});
        });
        return page;
    }

    // Writes the page again as a write would: new data, a new dirty time.
    PageDescriptor Rewrite(PageDescriptor page, const std::string& data)
    {
        Commit([&] {
            page.checksum = "tag-" + data;
            SavePage(page, MakeStoredBlock(page.blockId, data, page.checksum, data.size()));
            pageMap->UpdateStoredSize(ExtendedObjectId(page.objectId), {page});
            page.modTime = pageMap->NextModTime();
            pageMap->MarkPagesDirty({page});
        });
        return page;
    }

    ActorRunner runner;
    ActorRef nextRef;
    StageTest::NextStore* next = nullptr;
    NoResize resize;
    std::unique_ptr<CacheMapper> pageMap = MakeMapper();
    std::unique_ptr<CacheAllocator> allocator = std::make_unique<CacheAllocator>(
        CacheAllocator::Params{4, std::make_unique<LRUEviction>(bookkeeping.store, transaction),
                               bookkeeping.store, transaction});
    std::unique_ptr<MemCacheStore> store = std::make_unique<MemCacheStore>(4, pageSize, pageCount);
    TestCache cache{pageMap.get(), allocator.get(), store.get(), transaction.get()};
};

} // namespace WriteBackFixtureLocal
