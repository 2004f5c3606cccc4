#include "FileSystem/Preloader/SimPreloader.h"

#include "BlockStore/Common/FileTooBigException.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

#include <limits>

SimPreloader::SimPreloader(const Params& params, std::vector<FsEntry> entries)
    : Preloader(params)
    , entries(std::move(entries))
{}

void SimPreloader::Start()
{
    Preloader::Start();
    iterator->Clear();
    for (const FsEntry& entry : entries)
    {
        iterator->EnqueueEntry(entry);
    }
}

std::uint32_t SimPreloader::CalculateBlocks(std::uint64_t size) const
{
    if (size == 0)
    {
        return 0;
    }
    const std::uint64_t last = (size - 1) / blockSize;
    if (last >= std::numeric_limits<std::uint32_t>::max())
    {
        THROW_EXCEPTION(FileTooBigException());
    }
    return static_cast<std::uint32_t>(last + 1);
}

void SimPreloader::DoIssueIo()
{
    EntryPreload& entry = *current;
    if (entry.entry.type != FsEntry::Type::Directory)
    {
        const std::uint32_t blocks = CalculateBlocks(entry.entry.size);
        ++totalFiles;
        totalBytes += entry.entry.size;
        totalFetches += blocks;
    }
    entry.phase = EntryPreload::DataStep;
    entry.issuedBlocks = entry.blockCount;
}

bool SimPreloader::HasPendingWork() const
{
    return iterator && iterator->HasMore();
}

bool SimPreloader::IsCurrentEntryIssued() const
{
    return current->blockCount <= current->issuedBlocks;
}
