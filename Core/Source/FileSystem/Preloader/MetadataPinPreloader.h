#pragma once

// The pin of filespaces of version 4 and later: each entry's metadata records are pinned in the
// client metadata cache first, and only then its blocks in the block cache, so that a pinned
// entry can be found by id and listed without the hub.

#include "FileSystem/Preloader/GetRequestPreloader.h"
#include "FileSystem/Preloader/MetadataStepPreloader.h"

class MetadataPinPreloader : public MetadataStepPreloader<PinPreloader>
{
public:
    // REQUIRES: nodeKv outlives the preloader (the manager's).
    MetadataPinPreloader(const Params& params, const NodeKvHelper* nodeKv);

    // Walks again from the root, which gets an empty key; the state, the counters and the IOs
    // in flight are kept: their callbacks finish against the entries they hold.
    void Reset() override;

protected:
    bool HasPendingWork() const override;
    void SendRanges(const std::vector<TupleRange>& ranges,
                    const PreloadController::Callback& onDone,
                    const PreloadController::Callback& onFailure) override;
    // A file with no blocks, and any entry that is no file, is finished with its ranges.
    void OnRangesDone(EntryPreload& entry) override;
};
