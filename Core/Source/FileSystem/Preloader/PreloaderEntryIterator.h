#pragma once

// The walk behind every preloader: hands out the subtree one entry at a time, depth first with
// each directory's children in the reverse of their listing order, reads directory listings from
// the file-system actor as the walk reaches them, applies the preloader's filter and keeps the
// entries handed out but not finished yet. Runs on the preload manager's actor; a call suspends
// while a file-system call is awaited, and meanwhile every other AwaitGetNext of the same
// iterator returns empty-handed, so the queue's back cannot change under a read.

#include "Actors/ActorRef.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Preloader/PreloadEntry.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class Preloader;

class PreloaderEntryIterator
{
public:
    using Filter = std::function<bool(const FsEntry&)>;

    struct NextResult
    {
        // Files passed over as finished without being handed out.
        std::uint64_t files = 0;
        // Directories whose listing was read in this call.
        std::uint64_t dirs = 0;
        // Empty when nothing was handed out.
        std::shared_ptr<EntryPreload> entry;
    };

    // Pushes the root. `root.key` is ignored: the root travels with `rootKey`.
    PreloaderEntryIterator(const PreloadEntry& root, const SecureString& rootKey,
                           std::shared_ptr<ActorRef> fileSystem, std::uint64_t blockSize,
                           const Preloader* preloader);
    virtual ~PreloaderEntryIterator() = default;

    // The next entry; directories are handed out too, after their listing was queued. A pin or
    // pre-hydration walk whose root is gone is cleared and hands out nothing more. Throws
    // Preloader::OfflineModeException for an offline answer to a pin or pre-hydration walk (the
    // entry stays queued), and what the file system throws; a throwing filter's error passes.
    virtual NextResult AwaitGetNext(const Filter& filter);

    // Drops the queue and the unfinished set.
    void Clear();
    // Entries are queued and unfinished.
    bool HasMore() const;
    // Removes the entry's path from the unfinished set; true when it was there.
    bool MarkFinished(const EntryPreload& entry);
    // 1 while the path's branch (the path, what lies under it, or an ancestor) still has an
    // unfinished entry, 2 otherwise.
    int CheckPendingPath(const boost::filesystem::path& path) const;
    // Pushes the entry with its name as its path and an empty key, and marks it unfinished.
    void EnqueueEntry(const FsEntry& entry);
    // File-system calls in flight.
    std::uint32_t GetPendingReads() const { return pendingReads; }

protected:
    // False when the root of a pin or pre-hydration walk no longer exists. Throws
    // OfflineModeException for an offline answer.
    bool VerifyEntry(const FileId& id);
    // Replaces the directory at the back of the queue by its children. Nothing unless the
    // preloader runs; an offline answer to a pin or pre-hydration walk throws and leaves the
    // directory queued.
    void AwaitReadDir(const PreloadEntry& directory);
    // The directory's listing, counted in pendingReads while it is awaited.
    PreloadDirEntriesResult AwaitListing(const FsEntry& directory);
    // Queues the children with their joined, normalised paths and marks them unfinished.
    void PushChildren(const PreloadEntry& directory, PreloadDirEntriesResult listing,
                      bool keepKeys);
    std::shared_ptr<EntryPreload> MakeEntryPreload(const PreloadEntry& entry) const;
    bool IsPinOrPreHydration() const;
    void Forget(const std::string& path);

    std::deque<PreloadEntry> queue;
    std::map<boost::filesystem::path, FsEntry> unfinished;
    PreloadEntry root;
    std::shared_ptr<ActorRef> fileSystem;
    std::uint32_t pendingReads = 0;
    std::uint64_t blockSize;
    const Preloader* preloader;
};

namespace V3 {

// The walk of filespaces below version 4: directories and links are never handed out, empty
// files are counted without being handed out, no root check and no offline check, and every
// entry carries an empty key.
class PreloaderEntryIteratorV3 : public PreloaderEntryIterator
{
public:
    using PreloaderEntryIterator::PreloaderEntryIterator;

    NextResult AwaitGetNext(const Filter& filter) override;
};

} // namespace V3
