#pragma once

// The pin of filespaces of version 4 and later: each entry's metadata records are pinned in the
// client metadata cache first, and only then its blocks in the block cache, so that a pinned
// entry can be found by id and listed without the hub. At most one range pin is in flight: the
// preloader waits for it before it issues anything else.

#include "FileSystem/Preloader/GetRequestPreloader.h"
#include "MetaStore/Common/TupleRange.h"

#include <vector>

class NodeKvHelper;

// The metadata key ranges of one entry: its own records and, for a directory, its listing.
std::vector<TupleRange> MakeEntryRanges(const NodeKvHelper& nodeKv, const FsEntry& entry);

// After an entry's metadata step: the data step follows, and an entry that is no file has no
// blocks to fetch whatever its size says.
void OnMetadataStepDone(EntryPreload& entry);

class MetadataPinPreloader : public PinPreloader
{
public:
    // REQUIRES: nodeKv outlives the preloader (the manager's).
    MetadataPinPreloader(const Params& params, const NodeKvHelper* nodeKv);

    // Walks again from the root, which gets an empty key; the state, the counters and the IOs
    // in flight are kept: their callbacks finish against the entries they hold.
    void Reset() override;

protected:
    bool CanIssueIo() const override;
    void DoIssueIo() override;
    bool HasPendingWork() const override;
    bool IsCurrentEntryIssued() const override;

private:
    void OnPinned(EntryPreload& entry);
    void OnPinFailed(EntryPreload& entry);

    const NodeKvHelper* nodeKv;
};
