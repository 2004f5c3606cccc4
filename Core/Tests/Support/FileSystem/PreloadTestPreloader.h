#pragma once

// A preloader for tests of the preload base and the manager: it fetches every block of every
// file one request at a time through its controller (pins carry PIN_BLOCKS), counts finished
// entries, and skips the ids it is told to. Its type is the params'.

#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/Preloader.h"
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

#include <memory>
#include <set>

namespace PreloadTest {

class BlockPreloader : public Preloader
{
public:
    explicit BlockPreloader(const Params& params)
        : Preloader(params)
        , type(params.type)
    {}

    PreloadType GetType() const override { return type; }
    PreloaderEntryIterator* GetIterator() const { return iterator.get(); }

    std::set<FileId> skipped;

protected:
    void DoIssueIo() override
    {
        const std::shared_ptr<EntryPreload> entry = current;
        entry->phase = EntryPreload::DataStep;
        if (entry->entry.type != FsEntry::Type::File || entry->blockCount == 0)
        {
            entry->issuedBlocks = entry->blockCount;
            Finish(*entry);
            return;
        }
        ++outstandingFetches;
        auto request = std::make_shared<BlockStore::GetRequest>();
        request->id = ExtendedObjectId(entry->entry.fileId, entry->entry.snapshotId);
        request->blocks = {entry->issuedBlocks, entry->issuedBlocks + 1};
        request->key = entry->key;
        request->flags = BlockStore::GetRequest::NO_RETRIES | BlockStore::GetRequest::FETCH_ONLY;
        if (type == PreloadType::Pin)
        {
            request->flags |= BlockStore::GetRequest::PIN_BLOCKS;
        }
        ++entry->issuedBlocks;
        controller->FetchAsync(
            request,
            [this, entry](const std::shared_ptr<BlockStore::GetRequest>&) {
                --outstandingFetches;
                ++totalFetches;
                if (++entry->completedBlocks == entry->blockCount)
                {
                    Finish(*entry);
                }
                OnIoFinished();
            },
            [this, entry](const std::shared_ptr<BlockStore::GetRequest>&) {
                // Asked again as the next block of the same entry.
                --outstandingFetches;
                --entry->issuedBlocks;
                OnIoFinished();
            });
    }
    void ClearRetries() override {}
    bool HasPendingWork() const override
    {
        if (outstandingFetches != 0 || GetOutstandingReadDirs() != 0 ||
            (iterator && iterator->HasMore()))
        {
            return true;
        }
        return !IsFinished(state) && current->completedBlocks != current->blockCount;
    }
    bool ShouldSkip(const FsEntry& entry) const override
    {
        return skipped.count(entry.fileId) != 0;
    }
    bool IsCurrentEntryIssued() const override
    {
        return current->blockCount <= current->issuedBlocks;
    }

private:
    void Finish(const EntryPreload& entry)
    {
        if (iterator)
        {
            iterator->MarkFinished(entry);
        }
        ++totalFiles;
    }

    PreloadType type;
};

} // namespace PreloadTest
