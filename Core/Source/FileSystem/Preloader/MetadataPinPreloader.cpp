/*
 * Pins a subtree one entry at a time: the entry's key ranges go out through the controller first,
 * and its blocks follow through the base class. OnRangesDone finishes the entries that have no
 * block to wait for, and HasPendingWork decides whether the walk may end.
 */
#include "FileSystem/Preloader/MetadataPinPreloader.h"

#include "Common/Log/Logger.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

MetadataPinPreloader::MetadataPinPreloader(const Params& params, const NodeKvHelper* nodeKv)
    : MetadataStepPreloader<PinPreloader>(nodeKv, params)
{}

void MetadataPinPreloader::Reset()
{
    if (logger.IsEnabled(LogLevel::Info))
    {
        logger.Log(LogLevel::Info, "Preloading for ", root.entry.name, " reset with type ",
                   PreloadTypeToString(GetType()));
    }
    SetIterator(MakeIterator(SecureString()));
    ClearRetries();
    // A new record instead of a cleared one, because callbacks in flight still share the old one.
    // It starts in the data step with 0 of 0 blocks, so it holds nothing up.
    current = std::make_shared<EntryPreload>();
}

void MetadataPinPreloader::SendRanges(const std::vector<TupleRange>& ranges,
                                      const PreloadController::Callback& onDone,
                                      const PreloadController::Callback& onFailure)
{
    controller->PinRanges(ranges, onDone, onFailure);
}

void MetadataPinPreloader::OnRangesDone(EntryPreload& entry)
{
    if (entry.entry.type != FsEntry::Type::File)
    {
        if (iterator)
        {
            iterator->MarkFinished(entry);
        }
    }
    else if (entry.completedBlocks == entry.blockCount)
    {
        FinishFile(entry, "Preloading empty file ");
    }
}

bool MetadataPinPreloader::HasPendingWork() const
{
    // A block handed back belongs to an earlier file as often as to the current one: the
    // preloader is not done while it waits.
    if (outstandingFetches != 0 || GetOutstandingReadDirs() != 0 ||
        (iterator && iterator->HasMore()) || HasRetries())
    {
        return true;
    }
    if (IsFinished(state))
    {
        return false;
    }
    if (current->phase == EntryPreload::DataStep)
    {
        return current->completedBlocks != current->blockCount;
    }
    // A failed range IO leaves nothing outstanding and the phase back at the metadata step, so the
    // entry must still count as work.
    return true;
}
