/*
 * Walks a subtree with two containers: the queue holds what is still to be visited, and the
 * unfinished map holds every path from the moment it is queued until it is dropped, marked
 * finished or cleared. AwaitGetNext works on the queue's back, and a directory there is replaced
 * by its children. The count of pending reads guards the queue while a file-system call is
 * awaited. The V3 variant shares the helpers but loops through directories inside a single call.
 */
#include "FileSystem/Preloader/PreloaderEntryIterator.h"

#include "Actors/CallActor.h"
#include "BlockStore/Common/OffsetToBlockUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "FileSystem/Preloader/Preloader.h"
#include "Metadata/DirReaderBase.h"

// The stored root keeps an empty key; only the queued copy carries rootKey. The root is marked
// unfinished at once, so CheckPendingPath reports it before the first listing is read.
PreloaderEntryIterator::PreloaderEntryIterator(const PreloadEntry& rootEntry,
                                               const SecureString& rootKey,
                                               std::shared_ptr<ActorRef> fileSystem,
                                               std::uint64_t blockSize, const Preloader* preloader)
    : root{rootEntry.entry, rootEntry.path, SecureString()}
    , fileSystem(std::move(fileSystem))
    , blockSize(blockSize)
    , preloader(preloader)
{
    queue.push_back(PreloadEntry{root.entry, root.path, rootKey});
    unfinished[root.path] = root.entry;
}

bool PreloaderEntryIterator::IsPinOrPreHydration() const
{
    const PreloadType type = preloader->GetType();
    return type == PreloadType::Pin || type == PreloadType::PreHydration;
}

void PreloaderEntryIterator::Forget(const std::string& path)
{
    unfinished.erase(path);
}

// An empty entry gets zero blocks without a call to the block helper. The V3 walk depends on that
// zero to recognise files it counts instead of handing out.
std::shared_ptr<EntryPreload>
PreloaderEntryIterator::MakeEntryPreload(const PreloadEntry& entry) const
{
    auto preload = std::make_shared<EntryPreload>();
    preload->entry = entry.entry;
    preload->blockCount =
        entry.entry.size == 0
            ? 0
            : BlockStore::OffsetToBlockUtils::FileSizeToSizeInBlocks(entry.entry.size, blockSize);
    preload->path = entry.path;
    preload->key = entry.key;
    preload->phase = EntryPreload::MetadataStep;
    return preload;
}

PreloaderEntryIterator::NextResult PreloaderEntryIterator::AwaitGetNext(const Filter& filter)
{
    NextResult result;
    if (pendingReads != 0)
    {
        return result;
    }
    while (!queue.empty())
    {
        // This must be a copy: AwaitReadDir pops the back and then still uses the directory's path
        // to build those of its children, so a reference into the queue would dangle.
        const PreloadEntry back = queue.back();
        if (!VerifyEntry(back.entry.fileId))
        {
            Clear();
            return result;
        }
        if (filter(back.entry))
        {
            // A dropped directory was never listed, so removing this one element removes its whole
            // subtree from the walk.
            queue.pop_back();
            Forget(back.path);
            continue;
        }
        result.entry = MakeEntryPreload(back);
        GetDefaultLogger().Log(LogLevel::Debug, "Preloading ", back.entry.name);
        if (back.entry.type == FsEntry::Type::Directory)
        {
            GetDefaultLogger().Log(LogLevel::Debug, "Scanning directory ", back.entry.name);
            AwaitReadDir(back);
            ++result.dirs;
        }
        else
        {
            queue.pop_back();
        }
        return result;
    }
    return result;
}

// Asks the file system only when the entry is the root of a pin or pre-hydration walk and is not
// the filespace root; other entries pass without a call.
bool PreloaderEntryIterator::VerifyEntry(const FileId& id)
{
    if (id.IsRoot())
    {
        return true;
    }
    if (!IsPinOrPreHydration() || id != root.entry.fileId)
    {
        return true;
    }
    ++pendingReads;
    // Runs on a throw as well. A count left above zero would make every later AwaitGetNext return
    // empty-handed.
    ScopedAction done([this] { --pendingReads; });
    const FsEntryResult answer =
        CallActor(PreloadMessagePriority, *fileSystem, &FileSystemInternal::GetEncryptedEntry, id,
                  PreloadLiveSnapshot);
    // Tested before the nil id, so that an offline answer is not taken for a deleted root, which
    // would clear the walk.
    if (answer.flag)
    {
        THROW_EXCEPTION(Preloader::OfflineModeException());
    }
    return !answer.entry.fileId.IsNil();
}

PreloadDirEntriesResult PreloaderEntryIterator::AwaitListing(const FsEntry& directory)
{
    ++pendingReads;
    ScopedAction done([this] { --pendingReads; });
    // The cast turns a negative snapshot id into its unsigned counterpart, so -1 is sent as
    // 4294967295.
    return CallActor(PreloadMessagePriority, *fileSystem, &FileSystemInternal::ReadDirForPinning,
                     directory.fileId, static_cast<std::uint32_t>(directory.snapshotId));
}

void PreloaderEntryIterator::PushChildren(const PreloadEntry& directory,
                                          PreloadDirEntriesResult listing, bool keepKeys)
{
    for (DirListingItem& item : listing.entries)
    {
        // Normalised like this, the paths serve as map keys that CheckPendingPath compares by
        // order and by prefix. A child "b" of "/a" is stored as "/a/b".
        const std::string path =
            FsUtils::NormalizePath(boost::filesystem::path(directory.path) / item.entry.name)
                .string();
        // Has to come before the push, which moves item.entry away.
        unfinished[path] = item.entry;
        queue.push_back(PreloadEntry{std::move(item.entry), path,
                                     keepKeys ? std::move(item.key) : SecureString()});
    }
}

void PreloaderEntryIterator::AwaitReadDir(const PreloadEntry& directory)
{
    // The root check may have suspended, so a stop can have arrived since the walk picked this
    // directory.
    if (preloader->GetState() != PreloaderState::Running)
    {
        return;
    }
    PreloadDirEntriesResult listing = AwaitListing(directory.entry);
    if (listing.iteratorFlag && IsPinOrPreHydration())
    {
        THROW_EXCEPTION(Preloader::OfflineModeException());
    }
    // Popped only after the listing arrived, so a failed read leaves the directory queued for
    // another try, and before the children are pushed, while it is still the back. A listing of a,
    // b, c is then visited as c, b, a.
    queue.pop_back();
    PushChildren(directory, std::move(listing), true);
}

void PreloaderEntryIterator::Clear()
{
    queue.clear();
    unfinished.clear();
}

// Entries handed out but not yet finished do not count: once the queue is empty this is false,
// even if the unfinished map still holds paths.
bool PreloaderEntryIterator::HasMore() const
{
    return !queue.empty() && !unfinished.empty();
}

// Returns false on a second call for the same path, and after Clear.
bool PreloaderEntryIterator::MarkFinished(const EntryPreload& entry)
{
    return unfinished.erase(entry.path) != 0;
}

int PreloaderEntryIterator::CheckPendingPath(const boost::filesystem::path& path) const
{
    constexpr int InProgress = 1;
    constexpr int Done = 2;
    if (unfinished.empty())
    {
        return Done;
    }
    // Paths sort element by element, so whatever lies under a path follows it directly. With
    // "/a/b/c" unfinished and "/a/b" asked for, upper_bound lands on "/a/b/c" and the answer is 1.
    const auto after = unfinished.upper_bound(path);
    if (after != unfinished.end() && FsUtils::IsSubPath(path, after->first))
    {
        return InProgress;
    }
    if (after != unfinished.begin())
    {
        const auto before = std::prev(after);
        if (FsUtils::IsSubPath(before->first, path))
        {
            return InProgress;
        }
    }
    return Done;
}

void PreloaderEntryIterator::EnqueueEntry(const FsEntry& entry)
{
    queue.push_back(PreloadEntry{entry, entry.name, SecureString()});
    unfinished[entry.name] = entry;
}

namespace V3 {

PreloaderEntryIterator::NextResult PreloaderEntryIteratorV3::AwaitGetNext(const Filter& filter)
{
    NextResult result;
    if (pendingReads != 0)
    {
        return result;
    }
    while (!queue.empty())
    {
        PreloadEntry back = queue.back();
        if (back.entry.type == FsEntry::Type::Link)
        {
            queue.pop_back();
            Forget(back.path);
            continue;
        }
        if (filter(back.entry))
        {
            queue.pop_back();
            Forget(back.path);
            continue;
        }
        if (back.entry.type != FsEntry::Type::File)
        {
            GetDefaultLogger().Log(LogLevel::Debug, "Scanning directory ", back.entry.name);
            queue.pop_back();
            Forget(back.path);
            // A stop may have come in during an earlier listing of this same loop; directories
            // still queued are then dropped without being read.
            if (preloader->GetState() == PreloaderState::Running)
            {
                // The offline flag is not looked at in these filespaces.
                PushChildren(back, AwaitListing(back.entry), false);
            }
            ++result.dirs;
            continue;
        }
        back.key = SecureString();
        std::shared_ptr<EntryPreload> preload = MakeEntryPreload(back);
        queue.pop_back();
        // For a listing of an empty x followed by a y that has blocks, the first call hands out y
        // with files 0, and the next counts x and returns files 1 without an entry.
        if (preload->blockCount != 0)
        {
            result.entry = std::move(preload);
            return result;
        }
        ++result.files;
    }
    return result;
}

} // namespace V3
