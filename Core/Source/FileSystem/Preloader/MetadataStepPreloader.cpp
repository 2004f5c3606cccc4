/*
 * Holds the parts of the metadata step that do not depend on the template's base: choosing an
 * entry's key ranges, and moving the entry on to its data step afterwards.
 */
#include "FileSystem/Preloader/MetadataStepPreloader.h"

#include "FileSystem/Preloader/GetRequestPreloader.h"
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
