#pragma once

// The unpin of a subtree: every entry's pinned data in the block cache is released, one call an
// entry, and, from filespace version 4, first its metadata records in the metadata cache. The
// subtrees of the other pinned roots are passed over whole, so they stay pinned. Entries are
// never marked finished: the walk's queue alone tells the progress.

#include "Common/FileId/FileId.h"
#include "FileSystem/Preloader/MetadataStepPreloader.h"
#include "FileSystem/Preloader/Preloader.h"

#include <memory>
#include <vector>

class UnpinPreloader : public Preloader
{
public:
    // `keptRoots`: the filespace's pinned roots when the unpin was made.
    UnpinPreloader(const Params& params, std::vector<FileId> keptRoots);

    PreloadType GetType() const override { return PreloadType::Unpin; }

protected:
    void DoIssueIo() override { UnpinAsync(); }
    void ClearRetries() override {}
    bool HasPendingWork() const override;
    bool ShouldSkip(const FsEntry& entry) const override;
    bool IsCurrentEntryIssued() const override;

    // Releases the current entry's pinned data in one call.
    void UnpinAsync();

private:
    std::vector<FileId> keptRoots;
};

class MetadataUnpinPreloader : public MetadataStepPreloader<UnpinPreloader>
{
public:
    // REQUIRES: nodeKv outlives the preloader (the manager's).
    MetadataUnpinPreloader(const Params& params, std::vector<FileId> keptRoots,
                           const NodeKvHelper* nodeKv);

protected:
    bool HasPendingWork() const override;
    void SendRanges(const std::vector<TupleRange>& ranges,
                    const PreloadController::Callback& onDone,
                    const PreloadController::Callback& onFailure) override;
};
