#pragma once

// The preloaders that read every block of every file of their subtree through the block cache,
// one block a request, asking for no data back: a pin keeps the blocks pinned in the local cache,
// a pre-hydration has them fetched for the remote cache and keeps nothing locally. A block the
// manager hands back is asked for again before any new block, so the walk does not move on past
// a file whose block still waits.

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "FileSystem/Preloader/Preloader.h"

#include <cstdint>
#include <list>
#include <memory>

// For an entry whose data is not read (a directory, a link, a data stream): its block count comes
// from its size alone, and an entry left with blocks to issue or to complete would keep the
// preloader issuing, or waiting, for ever.
void SetNothingToFetch(EntryPreload& entry);

class GetRequestPreloader : public Preloader
{
public:
    // Every preload block request carries these: fetch only, and no retries inside the chain.
    static constexpr std::uint32_t BaseFlags =
        BlockStore::GetRequest::NO_RETRIES | BlockStore::GetRequest::FETCH_ONLY;

    using Preloader::Preloader;

protected:
    struct RetryRequest
    {
        // The very request handed back; sent again as it is.
        std::shared_ptr<BlockStore::GetRequest> request;
        std::shared_ptr<EntryPreload> entry;
        bool inFlight = false;
    };

    // A waiting retry first; otherwise the current file's next block. A non-file entry, and a
    // file with no blocks, is finished at once without IO.
    void DoIssueIo() override;
    void ClearRetries() override { retries.clear(); }
    bool HasPendingWork() const override;
    bool ShouldSkip(const FsEntry&) const override { return false; }
    bool IsCurrentEntryIssued() const override;
    // Adds the concrete preloader's flag.
    virtual void PrepareRequest(BlockStore::GetRequest& request) const = 0;

    // Issues one block request: the first waiting retry, else the current entry's next block.
    void FetchAsync();
    // Marks the file finished in the walk, counts it and logs prefix + name + " completed.".
    void FinishFile(const EntryPreload& entry, const char* prefix);
    // Blocks handed back, waiting or sent again.
    bool HasRetries() const { return !retries.empty(); }

private:
    void OnFetchDone(const std::shared_ptr<BlockStore::GetRequest>& request,
                     const std::shared_ptr<EntryPreload>& entry);
    void OnFetchRetry(const std::shared_ptr<BlockStore::GetRequest>& request,
                      const std::shared_ptr<EntryPreload>& entry);
    bool HasWaitingRetry() const;
    std::list<RetryRequest>::iterator FindInFlight(const BlockStore::GetRequest& request);

    std::list<RetryRequest> retries;
};

// Pins every block of the subtree in the local block cache.
class PinPreloader : public GetRequestPreloader
{
public:
    using GetRequestPreloader::GetRequestPreloader;

    PreloadType GetType() const override { return PreloadType::Pin; }

protected:
    void PrepareRequest(BlockStore::GetRequest& request) const override
    {
        request.flags |= BlockStore::GetRequest::PIN_BLOCKS;
    }
};

// Fetches every block of the subtree for the remote cache, past the local one.
class PreHydrationPreloader : public GetRequestPreloader
{
public:
    using GetRequestPreloader::GetRequestPreloader;

    PreloadType GetType() const override { return PreloadType::PreHydration; }

protected:
    void PrepareRequest(BlockStore::GetRequest& request) const override
    {
        request.flags |= BlockStore::GetRequest::REMOTE_CACHE_DEST;
    }
};
