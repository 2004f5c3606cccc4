#pragma once

// The metadata step that the metadata pin and unpin preloaders take on each entry before its data
// step: the entry's key ranges pinned or released in the metadata cache, one range IO in flight
// at a time (nothing else is issued meanwhile), repeated until it succeeds.

#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/Preloader.h"
#include "KeyStore/Common/TupleRange.h"

#include <memory>
#include <vector>

class NodeKvHelper;

// The metadata key ranges of one entry: its own records and, for a directory, its listing.
std::vector<TupleRange> MakeEntryRanges(const NodeKvHelper& nodeKv, const FsEntry& entry);

// After an entry's metadata step: the data step follows, and an entry that is no file has no
// blocks to fetch whatever its size says.
void OnMetadataStepDone(EntryPreload& entry);

// Base: the preloader whose DoIssueIo is the data step.
template <typename Base>
class MetadataStepPreloader : public Base
{
public:
    // REQUIRES: nodeKv outlives the preloader (the manager's).
    template <typename... Args>
    explicit MetadataStepPreloader(const NodeKvHelper* nodeKv, Args&&... args)
        : Base(std::forward<Args>(args)...)
        , nodeKv(nodeKv)
    {}

protected:
    using Base::current;
    using Base::outstandingFetches;

    bool CanIssueIo() const override
    {
        return current->phase != EntryPreload::MetadataInFlight && Base::CanIssueIo();
    }

    void DoIssueIo() override
    {
        switch (current->phase)
        {
        case EntryPreload::MetadataInFlight:
            return;
        case EntryPreload::DataStep:
            Base::DoIssueIo();
            return;
        default:
            break;
        }
        ++outstandingFetches;
        const std::shared_ptr<EntryPreload> entry = current;
        entry->phase = EntryPreload::MetadataInFlight;
        SendRanges(
            MakeEntryRanges(*nodeKv, entry->entry),
            [this, entry] {
                --outstandingFetches;
                OnMetadataStepDone(*entry);
                OnRangesDone(*entry);
                this->OnIoFinished();
            },
            [this, entry] {
                --outstandingFetches;
                // Issued again at the next turn.
                entry->phase = EntryPreload::MetadataStep;
                this->OnIoFinished();
            });
    }

    bool IsCurrentEntryIssued() const override
    {
        return current->phase == EntryPreload::DataStep && Base::IsCurrentEntryIssued();
    }

    // PinRanges or UnpinRanges of the controller.
    virtual void SendRanges(const std::vector<TupleRange>& ranges,
                            const PreloadController::Callback& onDone,
                            const PreloadController::Callback& onFailure) = 0;
    // After OnMetadataStepDone, before the IO counts as finished.
    virtual void OnRangesDone(EntryPreload&) {}

private:
    const NodeKvHelper* nodeKv;
};
