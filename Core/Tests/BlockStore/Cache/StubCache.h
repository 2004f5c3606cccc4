/*
 * Lets code written against CacheBase run in a test without a real cache behind it. The page map
 * and the two tables are handed out by pointer or reference, so the test and the code under test
 * work on the same state. The remaining operations, apart from one that answers null and one that
 * returns the running actor, end in a single private helper that throws. One order matters: the
 * page map has to be in place, through the constructor or the public field, before it is asked
 * for.
 */
#pragma once

#include "Actors/ResumableActor.h"
#include "BlockStore/Cache/CacheBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// A cache with nothing behind it but the parts a test hands it: a page map, the flushing-page and
// pages-in-use tables and the actor that runs the test's scripts. Every other operation throws
// NotImplementedException, so a test notices when the code under test reaches further than the
// test set up.
class StubCache : public BlockStore::CacheBase
{
public:
    // Without an argument the stub is still usable for its tables and its actor; only asking for
    // the page map throws.
    explicit StubCache(BlockStore::CacheMapperBase* pageMap = nullptr)
        : pageMap(pageMap)
    {}

    // The null check runs at each call, not at construction, so a map assigned to the field later
    // is picked up.
    BlockStore::CacheMapperBase* GetPageMap() override { return Required(pageMap); }
    // Looked up at each call and never stored, so one stub can serve scripts that run on different
    // actors.
    Actor* GetActorContext() override { return CurrentActor(); }
    BlockStore::PagesInUseTable& GetPagesInUse() override { return pagesInUse; }
    FlushingPagesTable& GetFlushingPages() override { return flushingPages; }
    const FlushingPagesTable& GetFlushingPages() const override { return flushingPages; }

    void AddInvalidation(const FileId&) override { Missing(); }
    void ProcessPersistedInvalidations() override { Missing(); }
    void AwaitFileInvalidations(const VecINodeIds&) override { Missing(); }
    // Overrides with a return type need no return statement, because Missing is declared noreturn.
    std::uint64_t PersistBlockCheck(const FileId&) override { Missing(); }
    void WithdrawBlockCheck(const FileId&, std::uint64_t) override { Missing(); }
    void ReleaseBlockCheck(const FileId&) override { Missing(); }
    BlockStore::CachePerformance GetPerformance() override { Missing(); }
    Logger& GetLogger() override { Missing(); }
    std::uint64_t GetPageCount() override { Missing(); }
    std::uint64_t GetUsedBytes() override { Missing(); }
    std::uint64_t GetActualSize() override { Missing(); }
    BlockStore::CacheTransactionBase* GetTransactionContext() override { Missing(); }
    BlockStore::CacheStoreBase* GetPageStore() override { Missing(); }
    BlockStore::CacheAllocatorBase* GetAllocator() override { Missing(); }
    ActorRef GetActorRef() override { Missing(); }
    BlockStore::DeferredUpdateHelper* GetDeferredUpdateHelper() override { Missing(); }
    BlockStore::FileNodeUpdater* GetFileNodeUpdater() override { Missing(); }
    // Null is an answer here, where the neighbouring getters throw: code that merely asks for the
    // records goes on and has to cope with having none.
    BlockStore::HeldLayoutRecords* GetHeldLayoutRecords() override { return nullptr; }
    const BlockStore::CacheSettings& GetSettings() override { Missing(); }
    BlockStore::AwaitableBlockRangeGuard LockFrontend(const ExtendedObjectId&,
                                                      const BlockInterval&) override
    {
        Missing();
    }
    BlockStore::AwaitableBlockRangeGuard LockBackend(const ExtendedObjectId&,
                                                     const BlockInterval&) override
    {
        Missing();
    }
    std::uint64_t TryReserveReadPages(const BlockInterval&) override { Missing(); }
    std::uint64_t AwaitReserveWritePages(const BlockInterval&) override { Missing(); }
    std::uint64_t TryReservePinnedPages(const BlockInterval&) override { Missing(); }
    void ReleasePages(std::uint64_t) override { Missing(); }
    void RecordPageUse(const BlockStore::PageDescriptors&) override { Missing(); }
    std::uint64_t GetPinnedPages(const ExtendedObjectId&) override { Missing(); }
    BlockStore::PageDescriptors AddMissingPages(const ExtendedObjectId&,
                                                BlockStore::PageDescriptors*, const BlockInterval&,
                                                BlockStore::PagesInUseGuard*) override
    {
        Missing();
    }
    BlockStore::PageDescriptors AddAllMissingPages(const ExtendedObjectId&,
                                                   BlockStore::PageDescriptors*,
                                                   const BlockInterval&,
                                                   BlockStore::PagesInUseGuard*) override
    {
        Missing();
    }
    void RemovePages(const ExtendedObjectId&, const BlockInterval&) override { Missing(); }
    void UnmapUnusedPages(const ExtendedObjectId&, BlockStore::PageDescriptors&) override
    {
        Missing();
    }
    void InvalidateRange(const FileId&, const BlockInterval&, InvalidationStrategy) override
    {
        Missing();
    }
    void OnInvalidateRequest() override { Missing(); }
    void AddBackendBytesWritten(std::uint64_t) override { Missing(); }
    void AddBackendWriteTime(std::uint64_t) override { Missing(); }
    void OnBackendWriteCompleted() override { Missing(); }
    void OnBackendWriteFailed() override { Missing(); }
    void AddOutstandingStoreReads(std::int64_t) override { Missing(); }
    void AddOutstandingStoreWrites(std::int64_t) override { Missing(); }
    EventTracer* GetEventTracer() override { Missing(); }
    void FlushKeyStore() override { Missing(); }
    void ContinueContraction() override { Missing(); }
    bool VerifyChecksum(const std::string&, const BlockStore::Block&) override { Missing(); }
    void DiscardPage(const BlockStore::PageDescriptor&) override { Missing(); }
    void CheckBackendAccessible() const override { Missing(); }
    void CheckShrink() override { Missing(); }
    void FailWaitingWrites(const BlockStore::BackendFaultTracker&) override { Missing(); }
    bool AreWritesWaitingForPages() const override { Missing(); }

    // Not owned: nothing here deletes it, so the map must outlive its use through the stub. A test
    // may set or swap it after construction.
    BlockStore::CacheMapperBase* pageMap;
    // Both tables live as long as the stub, so entries left by one script are still there for the
    // next one on the same stub.
    BlockStore::PagesInUseTable pagesInUse;
    FlushingPagesTable flushingPages;

private:
    // Turns a part the test did not supply into the same exception as an unsupported operation, so
    // the code under test never receives the null pointer.
    template <typename T>
    static T* Required(T* part)
    {
        if (part == nullptr)
        {
            Missing();
        }
        return part;
    }
    // Static, so that the const overrides and the static Required can call it too. Dropping
    // noreturn would leave the value-returning overrides with a path that ends without a value.
    [[noreturn]] static void Missing()
    {
        THROW_EXCEPTION(NotImplementedException("Not set up in this test's cache"));
    }
};
