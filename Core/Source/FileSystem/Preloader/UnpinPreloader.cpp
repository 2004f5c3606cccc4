#include "FileSystem/Preloader/UnpinPreloader.h"

#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

#include <algorithm>

UnpinPreloader::UnpinPreloader(const Params& params, std::vector<FileId> keptRoots)
    : Preloader(params)
    , keptRoots(std::move(keptRoots))
{}

void UnpinPreloader::UnpinAsync()
{
    ++outstandingFetches;
    const std::shared_ptr<EntryPreload> entry = current;
    controller->UnpinAsync(entry->entry.fileId, [this, entry] {
        --outstandingFetches;
        ++totalFiles;
        OnIoFinished();
    });
    entry->phase = EntryPreload::DataStep;
    entry->issuedBlocks = entry->blockCount;
}

bool UnpinPreloader::HasPendingWork() const
{
    if (current->blockCount > current->issuedBlocks || outstandingFetches != 0 ||
        GetOutstandingReadDirs() != 0)
    {
        return true;
    }
    return iterator && iterator->HasMore();
}

bool UnpinPreloader::ShouldSkip(const FsEntry& entry) const
{
    return std::find(keptRoots.begin(), keptRoots.end(), entry.fileId) != keptRoots.end();
}

bool UnpinPreloader::IsCurrentEntryIssued() const
{
    return current->blockCount <= current->issuedBlocks;
}

MetadataUnpinPreloader::MetadataUnpinPreloader(const Params& params, std::vector<FileId> keptRoots,
                                               const NodeKvHelper* nodeKv)
    : MetadataStepPreloader<UnpinPreloader>(nodeKv, params, std::move(keptRoots))
{}

void MetadataUnpinPreloader::SendRanges(const std::vector<TupleRange>& ranges,
                                        const PreloadController::Callback& onDone,
                                        const PreloadController::Callback& onFailure)
{
    controller->UnpinRanges(ranges, onDone, onFailure);
}

bool MetadataUnpinPreloader::HasPendingWork() const
{
    // An entry without blocks whose range release failed still waits for its repeat.
    if (!IsFinished(state) && current->phase != EntryPreload::DataStep)
    {
        return true;
    }
    return UnpinPreloader::HasPendingWork();
}
