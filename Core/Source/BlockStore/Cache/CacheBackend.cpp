#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/CacheInvalidator.h"
#include "BlockStore/Cache/CacheMapperBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Cache/Interfaces/CacheUpdaterBase.h"
#include "BlockStore/Cache/InvalidationPersistence.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Profile/EventTracer.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <string>

// Backend limits, backend writes and statistics.

namespace BlockStore {

void Cache::SetBackendPutLimit(std::uint32_t limit)
{
    updater->SetMaxUpdateRequests(limit);
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::SetBackendPutLimit"), limit);
    }
    if (updater->GetMaxUpdateRequests() == 0)
    {
        // No upload can free pages now: writers waiting for them fail instead of waiting.
        RejectWaitingWriteIos(ObjectStoreInaccessibleException());
    }
}

void Cache::SetBackendGetLimit(std::uint32_t limit)
{
    if (invalidator)
    {
        invalidator->SetBackendGetLimit(limit);
    }
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::SetBackendGetLimit"), limit);
    }
}

void Cache::TraceRejectedWriteIos(std::uint64_t rejected)
{
    if (eventTracer != nullptr && eventTracer->IsRecording())
    {
        eventTracer->Trace(std::string("Cache::RejectWaitingWriteIos"), rejected);
    }
}

void Cache::EnableBackendWrites()
{
    updater->Enable(settings);
}

void Cache::DisableBackendWrites()
{
    RejectWaitingWriteIos(InvalidStateException("Backend writes disabled"));
    updater->Disable();
}

void Cache::ReportFailure(const std::string& text)
{
    if (failureHandler)
    {
        failureHandler(text);
    }
}

CachePerformance Cache::GetPerformance()
{
    CachePerformance copy = performance;
    if (!opened)
    {
        return copy;
    }
    if (updater)
    {
        copy.outstandingBackendWrites = updater->GetOutstandingUpdates();
        copy.backendWritesLimit = updater->GetMaxUpdateRequests();
    }
    copy.outstandingInvalidations = invalidator ? invalidator->GetRequestCount() : 0;
    copy.persistedInvalidations = invalidationPersistence ? invalidationPersistence->GetCount() : 0;
    copy.dirtyBytes = static_cast<std::uint64_t>(pageMap->GetDirtyBytes());
    copy.cachedBytes = static_cast<std::uint64_t>(pageMap->GetCachedBytes());
    copy.usedPages = pageStore->GetPageCount() - allocator->GetFreePageCount();
    copy.initializedPages = allocator->GetInitializedPageCount();
    copy.pinnedPages = pageMap->GetPinnedPageCount();
    return copy;
}

} // namespace BlockStore
