#pragma once

// Answers "does the local block cache still hold data at or below this path that has not been
// uploaded yet?". The block cache knows dirty data only by file id, callers ask by path, so the
// dirty files are kept twice: ordered by full path (one lower-bound search answers a subtree
// question) and hashed by file id (the block cache's dirty and clean events). The cache is filled
// from the block cache on demand and dropped (made stale) whenever a change in the file system
// may have moved dirty files to other paths.
//
// Owned by the "FileSystem" actor and used only from its message handling, one message at a
// time. The block-cache query and the path lookups may suspend the owner's fiber and let other
// messages of the owner run in between: an actor-level mutex keeps a reload, AddFile, RemoveFile
// and UpdateFilePath from interleaving their map changes, and a generation counter keeps a reload
// from declaring itself current when an invalidation or a dirty/clean event it could not see
// arrived while it was suspended.

#include "Actors/ActorRef.h"
#include "Actors/Mutex.h"
#include "Common/FileId/FileId.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

class Actor;
class FsNotification;
class PathManagerBase;

class DirtyPathsCache
{
public:
    // Path elements compared one by one, each without regard to letter case (as the filespace
    // resolves names), so that every path inside a directory sorts in one run right after the
    // directory: "a/b/c" before "a/b.txt" and "a/b-old". Works on paths relative to the root
    // with single '/' separators, as the path manager gives them.
    struct PathOrder
    {
        bool operator()(const boost::filesystem::path& left,
                        const boost::filesystem::path& right) const;
    };

    // `owner` is the actor whose fiber runs every call (it binds the mutex); `pathManager` is
    // not owned and outlives the cache; `cacheActor` is the block cache ("DataCache").
    DirtyPathsCache(Actor* owner, PathManagerBase* pathManager,
                    std::shared_ptr<ActorRefBase> cacheActor);
    virtual ~DirtyPathsCache();

    DirtyPathsCache(const DirtyPathsCache&) = delete;
    DirtyPathsCache& operator=(const DirtyPathsCache&) = delete;

    // The block cache's dirty files, awaited at the owner's current priority (suspends the
    // fiber). Failures of the call propagate.
    virtual std::unordered_set<FileId> FetchDirtyFiles();
    // True while the maps are not trusted and must be rebuilt before the next query.
    virtual bool IsStale() const;

    // The file acquired dirty data. Recorded only while the cache is current; the path lookup's
    // failure (InvalidKeyException for an id that names no entry) propagates, nothing recorded.
    void AddFile(const FileId& id);
    // The file holds no dirty data any more; an id that is not cached is no error.
    void RemoveFile(const FileId& id);
    // Looks at path-changed, path-moved and path-deleted notifications only: one for a directory
    // or an entry of unknown type, or for a dirty file, makes the cache stale. Raises nothing.
    void OnNotification(const FsNotification& notification);
    // After a successful move: stale when the source path had dirty data at or under it.
    void OnPathMoved(const boost::filesystem::path& sourcePath);
    // The entry may have a new path (its metadata was evicted): the cached path is replaced by
    // the freshly resolved one. A lookup failure propagates and changes nothing.
    void UpdateFilePath(const FileId& id);
    // Whether a dirty file lies at or under the path (the empty path and "/" cover everything);
    // reloads from the block cache first when stale. Failures of the reload propagate.
    bool HasDirtyPathsUnder(const boost::filesystem::path& entryPath);

protected:
    // Rebuilds the maps from the block cache until no invalidation or event arrived meanwhile.
    void ReloadIfStale();
    // Records path -> id and id -> path, neither replacing what is there.
    void Insert(const boost::filesystem::path& entryPath, const FileId& id);
    // Drops the pair path -> id only, keeping another id recorded under the same path.
    void ErasePair(const boost::filesystem::path& entryPath, const FileId& id);
    // The subtree test over the current maps: one lower-bound search and one prefix test.
    bool ContainsDirtyUnder(const boost::filesystem::path& entryPath) const;
    // Marks the cache stale; a reload under way then knows it is not current.
    void Invalidate();

    // A multimap: two dirty ids may resolve to one path for a while (a file replaced under its
    // name before the old one's notification arrived), and the clean event of one must not hide
    // the other.
    std::multimap<boost::filesystem::path, FileId, PathOrder> pathToId;
    std::unordered_map<FileId, boost::filesystem::path> idToPath;
    Mutex mutex;
    bool valid = false;
    PathManagerBase* pathManager;
    std::shared_ptr<ActorRefBase> cacheActor;
    // Bumped by every invalidation and by every dirty/clean event that a stale cache had to
    // drop; a reload that started under another value must not set `valid`.
    std::uint64_t generation = 0;
};
