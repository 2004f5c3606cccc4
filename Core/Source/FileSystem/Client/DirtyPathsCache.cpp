#include "FileSystem/Client/DirtyPathsCache.h"

#include "Actors/Actor.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/PathManagerBase.h"
#include "Metadata/FsNotification.h"

#include <optional>
#include <string>
#include <utility>

namespace DirtyPathsCacheLocal {

// The separator below every other character: a path sorts before its children, and its
// children before any sibling whose name only begins with its name.
int OrderOf(char each)
{
    if (each == '/')
    {
        return -1;
    }
    // ASCII letters only, as the name comparison of the filespace folds them; bytes of other
    // characters compare as they are.
    const auto byte = static_cast<unsigned char>(each);
    return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
}

// A query path in the stored form: relative to the root, single separators.
boost::filesystem::path StoredForm(const boost::filesystem::path& entryPath)
{
    return FsUtils::NormalizePath(FsUtils::CollapseSeparators(entryPath));
}

// The entry type a path notification carries; empty for another kind, or a record whose class
// does not match its kind (which cannot be read and so counts as unknown).
std::optional<std::uint8_t> PathNotificationEntryType(const FsNotification& notification)
{
    switch (notification.type)
    {
    case FsNotificationType::PathChanged:
        if (const auto* changed = dynamic_cast<const PathChangedNotification*>(&notification))
        {
            return changed->value;
        }
        return std::uint8_t{0};
    case FsNotificationType::PathMoved:
        if (const auto* moved = dynamic_cast<const PathMovedNotificationBase*>(&notification))
        {
            return moved->entryType;
        }
        return std::uint8_t{0};
    case FsNotificationType::PathDeleted:
        if (const auto* deleted = dynamic_cast<const PathDelNotification*>(&notification))
        {
            return deleted->entryType;
        }
        return std::uint8_t{0};
    default:
        return std::nullopt;
    }
}

} // namespace DirtyPathsCacheLocal

bool DirtyPathsCache::PathOrder::operator()(const boost::filesystem::path& left,
                                            const boost::filesystem::path& right) const
{
    const std::string& a = left.native();
    const std::string& b = right.native();
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t index = 0; index < common; ++index)
    {
        const int x = DirtyPathsCacheLocal::OrderOf(a[index]);
        const int y = DirtyPathsCacheLocal::OrderOf(b[index]);
        if (x != y)
        {
            return x < y;
        }
    }
    return a.size() < b.size();
}

DirtyPathsCache::DirtyPathsCache(Actor* owner, PathManagerBase* pathManager,
                                 std::shared_ptr<ActorRefBase> cacheActor)
    : mutex(owner)
    , pathManager(pathManager)
    , cacheActor(std::move(cacheActor))
{
    idToPath.max_load_factor(1.0F);
}

DirtyPathsCache::~DirtyPathsCache() = default;

std::unordered_set<FileId> DirtyPathsCache::FetchDirtyFiles()
{
    return Actor::AwaitCallAtCurrentPriority(cacheActor,
                                             &BlockStore::CacheControl::GetDirtyObjects);
}

bool DirtyPathsCache::IsStale() const
{
    return !valid;
}

void DirtyPathsCache::Insert(const boost::filesystem::path& entryPath, const FileId& id)
{
    if (!idToPath.emplace(id, entryPath).second)
    {
        return;
    }
    pathToId.emplace(entryPath, id);
}

void DirtyPathsCache::ErasePair(const boost::filesystem::path& entryPath, const FileId& id)
{
    auto [first, last] = pathToId.equal_range(entryPath);
    for (; first != last; ++first)
    {
        if (first->second == id)
        {
            pathToId.erase(first);
            return;
        }
    }
}

void DirtyPathsCache::Invalidate()
{
    valid = false;
    ++generation;
}

void DirtyPathsCache::AddFile(const FileId& id)
{
    mutex.Lock();
    const ScopedAction unlock([this] { mutex.Unlock(); });
    if (!valid)
    {
        // A reload suspended in its block-cache query may hold an answer from before this
        // event: it must not call itself current.
        ++generation;
        return;
    }
    Insert(pathManager->GetEntryPath(id), id);
}

void DirtyPathsCache::RemoveFile(const FileId& id)
{
    mutex.Lock();
    const ScopedAction unlock([this] { mutex.Unlock(); });
    if (!valid)
    {
        ++generation;
        return;
    }
    const auto found = idToPath.find(id);
    if (found == idToPath.end())
    {
        return;
    }
    ErasePair(found->second, id);
    idToPath.erase(found);
}

void DirtyPathsCache::OnNotification(const FsNotification& notification)
{
    const std::optional<std::uint8_t> type =
        DirtyPathsCacheLocal::PathNotificationEntryType(notification);
    if (!type)
    {
        return;
    }
    const auto entryType = static_cast<FsEntry::Type>(*type);
    if (entryType == FsEntry::Type{} || entryType == FsEntry::Type::Directory)
    {
        // Everything below a directory may have moved with it.
        Invalidate();
        return;
    }
    const auto* file = dynamic_cast<const FileNotification*>(&notification);
    if (file == nullptr || idToPath.contains(file->fileId))
    {
        Invalidate();
    }
}

void DirtyPathsCache::OnPathMoved(const boost::filesystem::path& sourcePath)
{
    if (IsStale())
    {
        return;
    }
    const boost::filesystem::path source = DirtyPathsCacheLocal::StoredForm(sourcePath);
    ReloadIfStale();
    if (ContainsDirtyUnder(source))
    {
        Invalidate();
    }
}

void DirtyPathsCache::UpdateFilePath(const FileId& id)
{
    if (IsStale())
    {
        return;
    }
    const auto cached = idToPath.find(id);
    if (cached == idToPath.end())
    {
        return;
    }
    const boost::filesystem::path oldPath = cached->second;
    // Looked up before the lock: the lookup may suspend, and the id is checked again after.
    const boost::filesystem::path newPath = pathManager->GetEntryPath(id);
    mutex.Lock();
    const ScopedAction unlock([this] { mutex.Unlock(); });
    const auto current = idToPath.find(id);
    if (current == idToPath.end() || oldPath == newPath)
    {
        return;
    }
    ErasePair(current->second, id);
    pathToId.emplace(newPath, id);
    current->second = newPath;
}

bool DirtyPathsCache::HasDirtyPathsUnder(const boost::filesystem::path& entryPath)
{
    ReloadIfStale();
    return ContainsDirtyUnder(DirtyPathsCacheLocal::StoredForm(entryPath));
}

void DirtyPathsCache::ReloadIfStale()
{
    while (IsStale())
    {
        const std::uint64_t startedAt = generation;
        const std::unordered_set<FileId> ids = FetchDirtyFiles();
        mutex.Lock();
        const ScopedAction unlock([this] { mutex.Unlock(); });
        pathToId.clear();
        idToPath.clear();
        idToPath.reserve(ids.size());
        for (const FileId& id : ids)
        {
            boost::filesystem::path entryPath;
            try
            {
                entryPath = pathManager->GetEntryPath(id);
            }
            catch (const InvalidKeyException&)
            {
                // The id names no entry any more: its data is being deleted, not uploaded.
                continue;
            }
            Insert(entryPath, id);
        }
        // Setting `valid` after an invalidation or a dropped event that came while this reload
        // was suspended would hide it for good: a file would read clean while its data is not
        // uploaded. Such a reload starts over instead.
        if (generation == startedAt)
        {
            valid = true;
        }
    }
}

bool DirtyPathsCache::ContainsDirtyUnder(const boost::filesystem::path& entryPath) const
{
    const auto found = pathToId.lower_bound(entryPath);
    if (found == pathToId.end())
    {
        return false;
    }
    return FsUtils::IsSubPath(entryPath, found->first);
}
