#include "BlockStore/Prefetcher/BlockStorePrefetcher.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Profile/ProfileScope.h"

#include <optional>
#include <utility>

namespace BlockStore {

BlockStorePrefetcher::BlockStorePrefetcher(Actor* owner, MemCacheBlockStore* next)
    : owner(owner)
    , next(next)
    , fetchIos(RemoveLock::ForContext(owner))
{}

// Control -----------------------------------------------------------------------------------

void BlockStorePrefetcher::SetEnabled(bool on)
{
    if (on == enabled)
    {
        return;
    }
    const bool wasOn = IsEnabled();
    enabled = on;
    LogSwitch(wasOn);
}

void BlockStorePrefetcher::SetDataCacheEnabled(bool on)
{
    if (on == dataCacheEnabled)
    {
        return;
    }
    const bool wasOn = IsEnabled();
    dataCacheEnabled = on;
    LogSwitch(wasOn);
}

void BlockStorePrefetcher::LogSwitch(bool wasOn) const
{
    if (wasOn != IsEnabled())
    {
        owner->GetLogger().Log(LogLevel::Notice,
                               IsEnabled() ? "Prefetcher enabled." : "Prefetcher disabled.");
    }
}

PrefetcherPerformance BlockStorePrefetcher::GetPerformance() const
{
    // Without a manager nothing was prefetched, whatever the switches say.
    return PrefetcherPerformance{};
}

// Block operations --------------------------------------------------------------------------

void BlockStorePrefetcher::Put(PutRequest* request)
{
    PROFILE_FUNCTION();
    next->Put(request);
}

std::vector<Block> BlockStorePrefetcher::Get(GetRequest* request)
{
    PROFILE_FUNCTION();
    return next->Get(request);
}

void BlockStorePrefetcher::Truncate(TruncateRequest* request)
{
    PROFILE_FUNCTION();
    if (request->blocks.empty())
    {
        THROW_EXCEPTION(AssertionFailedException("Empty blocks"));
    }
    next->Truncate(request);
}

void BlockStorePrefetcher::Delete(const FileId& id)
{
    PROFILE_FUNCTION();
    next->Delete(id);
}

void BlockStorePrefetcher::FlushAll()
{
    PROFILE_FUNCTION();
    next->FlushAll();
}

void BlockStorePrefetcher::Flush(const VecINodeIds& ids)
{
    PROFILE_FUNCTION();
    next->Flush(ids);
}

// Read steps --------------------------------------------------------------------------------

BlockStorePrefetcher::CachedResult BlockStorePrefetcher::GetCached(GetRequest* request)
{
    PROFILE_FUNCTION();
    return next->GetCached(request, false);
}

void BlockStorePrefetcher::NotifyCachedHit(GetRequest* request, const CachedResult& cached)
{
    PROFILE_FUNCTION();
    // Only the first read of a block since it entered memory counts as a hit worth reporting.
    if (!IsEnabled() || request->HasFlag(GetRequest::PREFETCH) || !cached.firstAccess)
    {
        return;
    }
    std::uint32_t end = request->blocks.end;
    if (cached.remainder && !cached.blocks.empty())
    {
        end = static_cast<std::uint32_t>(cached.blocks.back()->index) + 1;
    }
    owner->GetLogger().Log(LogLevel::Trace, "GetCached cache hit ", request->id.fileId, " (",
                           request->blocks.first, ", ", end, ")");
}

std::vector<Block> BlockStorePrefetcher::FetchAndFillCache(GetRequest* request)
{
    PROFILE_FUNCTION();
    return next->FetchAndFillCache(request);
}

// Read-ahead --------------------------------------------------------------------------------

void BlockStorePrefetcher::Fetch(const GetRequest& request, Done done)
{
    PROFILE_FUNCTION();
    GetRequest copy = request;
    PrefetchOutcome outcome;
    if (fetchIos.Acquire())
    {
        ScopedAction release([this] { fetchIos.Release(); });
        try
        {
            next->Get(&copy);
            outcome.cachedFlags = std::move(copy.servedFromCache);
            outcome.hitBlocks = copy.cacheHitBlocks;
            outcome.missBlocks = copy.cacheMissBlocks;
            outcome.hitBytes = copy.cacheHitBytes;
            outcome.missBytes = copy.cacheMissBytes;
        }
        catch (...)
        {
            // The request's text leaves its key out.
            owner->GetLogger().Log(LogLevel::Debug, "Error prefetching for ", request,
                                   CurrentExceptionToString(" "));
            outcome = PrefetchOutcome{};
        }
    }
    done(std::move(outcome));
}

void BlockStorePrefetcher::FetchAsync(const GetRequest& request, Done done)
{
    // The future is dropped: the outcome travels through `done`.
    CallMethodAsync(*owner, owner->GetCurrentPriority(), owner->GetSelf().lock(), &Fetcher::Fetch,
                    request, std::move(done));
}

void BlockStorePrefetcher::AwaitFetchCompletion()
{
    owner->GetLogger().Log(LogLevel::Info, "Awaiting the completion of ", fetchIos.GetCount(),
                           " fetch IOs");
    fetchIos.Close();
}

} // namespace BlockStore
