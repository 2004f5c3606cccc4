#include "FileSystem/Preloader/MetadataPinPreloader.h"

#include "Common/Log/Logger.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

std::vector<TupleRange> MakeEntryRanges(const NodeKvHelper& nodeKv, const FsEntry& entry)
{
    std::vector<TupleRange> ranges{nodeKv.MakeEntryRange(entry.fileId)};
    if (entry.type == FsEntry::Type::Directory)
    {
        ranges.push_back(nodeKv.MakeDirEntriesRange(entry.fileId));
    }
    return ranges;
}

void OnMetadataStepDone(EntryPreload& entry)
{
    entry.phase = EntryPreload::DataStep;
    if (entry.entry.type != FsEntry::Type::File)
    {
        SetNothingToFetch(entry);
    }
}

MetadataPinPreloader::MetadataPinPreloader(const Params& params, const NodeKvHelper* nodeKv)
    : PinPreloader(params)
    , nodeKv(nodeKv)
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
    current = std::make_shared<EntryPreload>();
}

bool MetadataPinPreloader::CanIssueIo() const
{
    return current->phase != EntryPreload::MetadataInFlight && PinPreloader::CanIssueIo();
}

void MetadataPinPreloader::DoIssueIo()
{
    switch (current->phase)
    {
    case EntryPreload::MetadataInFlight:
        return;
    case EntryPreload::DataStep:
        PinPreloader::DoIssueIo();
        return;
    default:
        break;
    }
    ++outstandingFetches;
    const std::shared_ptr<EntryPreload> entry = current;
    entry->phase = EntryPreload::MetadataInFlight;
    controller->PinRanges(
        MakeEntryRanges(*nodeKv, entry->entry), [this, entry] { OnPinned(*entry); },
        [this, entry] { OnPinFailed(*entry); });
}

void MetadataPinPreloader::OnPinned(EntryPreload& entry)
{
    --outstandingFetches;
    OnMetadataStepDone(entry);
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
    OnIoFinished();
}

void MetadataPinPreloader::OnPinFailed(EntryPreload& entry)
{
    --outstandingFetches;
    // Issued again at the next turn.
    entry.phase = EntryPreload::MetadataStep;
    OnIoFinished();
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
    return true;
}

bool MetadataPinPreloader::IsCurrentEntryIssued() const
{
    return current->phase == EntryPreload::DataStep && PinPreloader::IsCurrentEntryIssued();
}
