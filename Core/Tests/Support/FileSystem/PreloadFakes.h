#pragma once

// Stand-ins for the three actors the preload manager and its preloaders call: a file system of a
// scripted tree (FileSystemInternal, FileSystemExtended, FileSystemControl), a block cache
// (BlockStoreBase, CacheControl) and a metadata store (MetaStoreCacheControl). Each is its own
// actor, so it answers through the mailbox as the real ones do; each records the calls it was
// given, and the file system and the block cache can hold their answers for a virtual time. Any
// operation a test does not expect fails with NotImplementedException.

#include "Actors/CallableActor.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/Common/BlockStoreBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"
#include "Support/FileSystem/FileSystemNotServed.h"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace PreloadTest {

// Holds the answer of the actor's running call for `ms` virtual milliseconds (none for 0).
inline void AnswerAfter(Actor& actor, std::int64_t ms)
{
    if (ms > 0)
    {
        actor.Sleep(ms);
    }
}

[[noreturn]] inline void NotServed()
{
    THROW_EXCEPTION(NotImplementedException());
}

// One node of the scripted tree.
struct FakeNode
{
    FsEntry entry;
    std::string path;
    std::vector<FileId> children;
};

class FakePreloadFileSystem
    : public FileSystemNotServed<FileSystemInternalNotServed<
          CallableActor<FileSystem, FileSystemInternal, FileSystemExtended, FileSystemControl>>>
{
public:
    using path = boost::filesystem::path;

    // Adds an entry under `parent` (nil for the tree's top) and returns its record.
    FsEntry Add(const FileId& parent, const FileId& id, const std::string& name, FsEntry::Type type,
                std::uint64_t size = 0)
    {
        FakeNode node;
        node.entry.fileId = id;
        node.entry.linkId = id;
        node.entry.snapshotId = -1;
        node.entry.name = name;
        node.entry.type = type;
        node.entry.size = size;
        node.entry.isRoot = id.IsRoot();
        node.path = parent.IsNil() || parent.IsRoot() ? name : nodes.at(parent).path + "/" + name;
        if (!parent.IsNil())
        {
            nodes.at(parent).children.push_back(id);
        }
        nodes[id] = node;
        return node.entry;
    }
    void Remove(const FileId& id) { nodes.erase(id); }

    // FileSystemInternal
    PreloadDirEntriesResult ReadDirForPinning(const FileId& dirId, std::uint32_t) override
    {
        Record("ReadDir " + Text(dirId));
        AnswerAfter(*this, answerDelayMs);
        if (!readFailures.empty())
        {
            const std::exception_ptr failure = readFailures.front();
            readFailures.erase(readFailures.begin());
            std::rethrow_exception(failure);
        }
        PreloadDirEntriesResult result;
        result.iteratorFlag = offline;
        const auto found = nodes.find(dirId);
        if (found != nodes.end())
        {
            for (const FileId& child : found->second.children)
            {
                if (nodes.count(child) != 0)
                {
                    result.entries.push_back({nodes.at(child).entry, SecureString("key")});
                }
            }
        }
        return result;
    }
    FsEntryResult GetEncryptedEntry(const FileId& id, std::uint32_t) override
    {
        Record("GetEncryptedEntry " + Text(id));
        AnswerAfter(*this, answerDelayMs);
        FsEntryResult result;
        result.flag = offline;
        const auto found = nodes.find(id);
        if (found != nodes.end())
        {
            result.entry = found->second.entry;
        }
        return result;
    }

    // FileSystem
    std::vector<FileId> GetPinnedRootIds() override { return pinnedRoots; }

    // FileSystemExtended
    path GetEntryPath(const FileId& id, std::uint32_t) override { return Node(id).path; }
    bool IsInSubtree(const FileId& id, const FileId& subtreeRootId) override
    {
        if (id == subtreeRootId)
        {
            return false;
        }
        for (FileId at = ParentOf(id); !at.IsNil(); at = ParentOf(at))
        {
            if (at == subtreeRootId)
            {
                return true;
            }
        }
        return false;
    }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext& context) override
    {
        return Node(context.fileId).entry;
    }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override { NotServed(); }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>&) override { NotServed(); }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override { NotServed(); }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override { NotServed(); }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override { NotServed(); }
    std::string GetDirectLink(const path&, std::int32_t) override { NotServed(); }
    bool IsExternalFile(const path&, std::uint32_t) override { NotServed(); }

    // FileSystemControl
    ShareAccess::Access GetAccessData(const FileId& id) const override
    {
        ShareAccess::Access access;
        access.key = SecureString("key of " + Text(id));
        return access;
    }
    void ShareGranted(const FileId&, const boost::uuids::uuid&) override { NotServed(); }
    void ShareRevoked(const FileId&, const boost::uuids::uuid&, bool) override { NotServed(); }
    void SetCacheRunning(bool) override { NotServed(); }
    MountOptions GetMountOptions() const override { NotServed(); }
    void OnRootPointSet(const std::string&) override { NotServed(); }
    void OnMounted(const MountOptions&) override { NotServed(); }
    void OnUnmounted(const std::optional<MountError>&) override { NotServed(); }
    void SetObjectStoreConnected(bool) override { NotServed(); }
    bool IsObjectStoreConnected() const override { NotServed(); }
    bool IsVirtualRoot() const override { return false; }
    void PurgeSubtree(const path&) override { NotServed(); }
    void PurgeSubtreeById(const FileId&, const FileId&) override { NotServed(); }
    void RegisterRootPointObserver(const RootPointChangedEvent::Handler&) override { NotServed(); }
    void DeregisterRootPointObserver(const RootPointChangedEvent::Handler&) override
    {
        NotServed();
    }
    void InitPinningManager(ActorRefWeak) override { NotServed(); }
    void InitPreHydrationManager(ActorRefWeak) override { NotServed(); }

    static std::string Text(const FileId& id)
    {
        std::ostringstream text;
        text << id;
        return text.str();
    }

    std::map<FileId, FakeNode> nodes;
    std::vector<FileId> pinnedRoots;
    // Every answer says it was made without the hub.
    bool offline = false;
    // What the next directory reads fail with, one each, before they answer again.
    std::vector<std::exception_ptr> readFailures;
    // Virtual milliseconds each answer waits (Actor::Sleep); 0 answers at once.
    std::int64_t answerDelayMs = 0;
    std::vector<std::string> calls;

private:
    void Record(const std::string& call) { calls.push_back(call); }
    const FakeNode& Node(const FileId& id) const
    {
        const auto found = nodes.find(id);
        if (found == nodes.end())
        {
            THROW_EXCEPTION(InvalidKeyException());
        }
        return found->second;
    }
    FileId ParentOf(const FileId& id) const
    {
        for (const auto& [parent, node] : nodes)
        {
            for (const FileId& child : node.children)
            {
                if (child == id)
                {
                    return parent;
                }
            }
        }
        return FileId();
    }
};

// The block cache: Get pins what carries PIN_BLOCKS, then runs `onGet` (which may throw, or
// change the pinned outcome);
// Unpin records the id and runs `onUnpin`.
class FakePreloadBlockCache
    : public CallableActor<BlockStore::BlockStoreBase, BlockStore::CacheControl>
{
public:
    std::vector<BlockStore::Block> Get(BlockStore::GetRequest* request) override
    {
        gets.push_back(*request);
        AnswerAfter(*this, answerDelayMs);
        // A cache with room pins whatever it is asked to.
        request->pinned = request->HasFlag(BlockStore::GetRequest::PIN_BLOCKS);
        if (onGet)
        {
            onGet(*request);
        }
        return {};
    }
    void Put(BlockStore::PutRequest*) override { NotServed(); }
    void Truncate(BlockStore::TruncateRequest*) override { NotServed(); }
    void Delete(const FileId&) override { NotServed(); }
    void FlushAll() override { NotServed(); }
    void Flush(const VecINodeIds&) override { NotServed(); }

    void Initialize(std::shared_ptr<ActorRefBase>, std::weak_ptr<ActorRefBase>) override
    {
        NotServed();
    }
    BlockStore::CacheInfo GetCacheInfo() override { NotServed(); }
    BlockStore::CachePerformance GetCachePerformance() override { NotServed(); }
    void EnableCache(CacheResetPolicy) override { NotServed(); }
    void DisableCache(FlushPolicy) override { NotServed(); }
    void ForceFlushAll() override { NotServed(); }
    void ResizeToConfiguredSize() override { NotServed(); }
    void DropCache() override { NotServed(); }
    BlockStore::PruneResult PruneCache() override { NotServed(); }
    void SetBackendPutLimit(unsigned int) override { NotServed(); }
    void SetBackendGetLimit(unsigned int) override { NotServed(); }
    void EnableBackendWrites() override { NotServed(); }
    void DisableBackendWrites() override { NotServed(); }
    void AddEnabledHandler(EnabledHandler) override { NotServed(); }
    void RemoveEnabledHandler(EnabledHandler) override { NotServed(); }
    std::unordered_set<FileId> GetDirtyObjects() override { NotServed(); }
    void Unpin(const FileId& id) override
    {
        unpins.push_back(id);
        if (onUnpin)
        {
            onUnpin(id);
        }
    }
    void UnpinAll() override { NotServed(); }
    void ScheduleRepinAll() override { NotServed(); }
    std::uint64_t GetPinnedPages(const ExtendedObjectId&) override { NotServed(); }

    std::function<void(BlockStore::GetRequest&)> onGet;
    std::function<void(const FileId&)> onUnpin;
    std::vector<BlockStore::GetRequest> gets;
    std::vector<FileId> unpins;
    // Virtual milliseconds each answer waits (Actor::Sleep); 0 answers at once.
    std::int64_t answerDelayMs = 0;
};

// The metadata store: PinRanges and UnpinRanges record their ranges and run `onRanges`, which
// may throw; FetchRange records its range.
class FakePreloadMetaStore : public CallableActor<MetaStoreCacheControl>
{
public:
    void RegisterRequestBuilder(RequestBuilder) override { NotServed(); }
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>) override { NotServed(); }
    void SetOfflineMode(bool) override { NotServed(); }
    void SetEvictorEnabled(bool) override { NotServed(); }
    void DropCache() override { NotServed(); }
    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType) override
    {
        pinned.push_back(ranges);
        if (onRanges)
        {
            onRanges();
        }
    }
    void UnpinRanges(const std::vector<TupleRange>& ranges) override
    {
        unpinned.push_back(ranges);
        if (onRanges)
        {
            onRanges();
        }
    }
    std::uint64_t GetPinnedRangesCount() const override { NotServed(); }
    void FetchRange(const TupleRange& range) override { fetched.push_back(range); }

    std::function<void()> onRanges;
    std::vector<TupleRange> fetched;
    std::vector<std::vector<TupleRange>> pinned;
    std::vector<std::vector<TupleRange>> unpinned;
};

} // namespace PreloadTest
