#pragma once

// The preload manager as a preloader sees it: the IOs a preloader issues and its report that it
// has finished. Every callback runs on the manager's actor, exactly one of those given with an
// IO, once; a preloader counts the IO as outstanding until then. Plain calls on the manager's
// fiber, never messages.

#include "BlockStore/Cache/Interfaces/GetRequest.h"
#include "Common/FileId/FileId.h"
#include "KeyStore/Common/TupleRange.h"

#include <functional>
#include <memory>
#include <vector>

class Preloader;

class PreloadController
{
public:
    using RequestCallback = std::function<void(const std::shared_ptr<BlockStore::GetRequest>&)>;
    using Callback = std::function<void()>;

    virtual ~PreloadController() = default;

    // Fetches the request's blocks through the block cache; `onRetry` when the block must be
    // asked for again, `onDone` otherwise (also for a block given up).
    virtual void FetchAsync(std::shared_ptr<BlockStore::GetRequest> request, RequestCallback onDone,
                            RequestCallback onRetry) = 0;
    // The preloader has deactivated (completed or aborted).
    virtual void OnPreloaderFinished(Preloader* preloader) = 0;
    // Releases the entry's pinned cache pages; `onDone` whatever the outcome.
    virtual void UnpinAsync(const FileId& id, Callback onDone) = 0;
    virtual void PinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                           const Callback& onFailure) = 0;
    virtual void UnpinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                             const Callback& onFailure) = 0;
};
