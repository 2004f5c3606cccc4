#pragma once

// Recording stand-ins for what the all-snapshots actor talks to: the filespace's host, the
// metadata store (snapshot list and key-store view), the synchroniser, each snapshot's file store
// and each snapshot's file-system actor. Every call lands in one shared CallLog with the actor's
// name, the operation, its main argument as text and the priority it arrived at, so that a test
// reads the order and the priorities of everything the actor sent. Programming and reading
// happen on the test thread between runs of the TestActorSystem.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Client/FileSystem.h"
#include "FileSystem/Client/FileSystemExtended.h"
#include "FileSystem/Client/FileSystemInternal.h"
#include "FileSystem/Client/HostOS.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "MetaStore/Common/TupleKeyStore.h"

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace SnapshotsTest {

struct LoggedCall
{
    std::string actor;
    std::string op;
    std::string arg;
    int priority = 0;
};

// Calls in arrival order, and failures programmed by operation name.
class CallLog
{
public:
    void Add(const std::string& actor, const std::string& op, const std::string& arg, int priority)
    {
        calls.push_back({actor, op, arg, priority});
        const auto failure = failures.find(op);
        if (failure != failures.end())
        {
            failure->second();
        }
    }
    // Every later call of `op` (on any fake) throws what `fail` throws, after being logged.
    void FailOn(const std::string& op, std::function<void()> fail)
    {
        failures[op] = std::move(fail);
    }
    void Clear() { calls.clear(); }

    // "actor op arg" per call, for whole-sequence comparisons.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const LoggedCall& call : calls)
        {
            lines.push_back(call.actor + " " + call.op + (call.arg.empty() ? "" : " " + call.arg));
        }
        return lines;
    }
    // The calls of one operation.
    std::vector<LoggedCall> Of(const std::string& op) const
    {
        std::vector<LoggedCall> found;
        for (const LoggedCall& call : calls)
        {
            if (call.op == op)
            {
                found.push_back(call);
            }
        }
        return found;
    }

    std::vector<LoggedCall> calls;

private:
    std::map<std::string, std::function<void()>> failures;
};

// The filespace's host: every call as one text line.
class RecordingHostOS final : public HostOS
{
public:
    void OnMounted(const boost::filesystem::path& p) override { Add("OnMounted " + p.string()); }
    void OnHostEventA() override { Add("OnHostEventA"); }
    void OnUnmounted() override { Add("OnUnmounted"); }
    void NotifyFileChanged(const boost::filesystem::path& p, const FileId& id) override
    {
        Add("FileChanged " + p.string() + " " + Id(id));
    }
    void NotifyFileRemoved(const boost::filesystem::path& p, const FileId& id) override
    {
        Add("FileRemoved " + p.string() + " " + Id(id));
    }
    void NotifyMetadataChanged(const boost::filesystem::path& p) override
    {
        Add("MetadataChanged " + p.string());
    }
    void NotifyAttributeChanged(const boost::filesystem::path& p, const FileId& id,
                                const std::string& name) override
    {
        Add("AttributeChanged " + p.string() + " " + Id(id) + " [" + name + "]");
    }
    void NotifyVisiblePathsChanged(const std::vector<std::string>& removed,
                                   const std::vector<std::string>& added) override
    {
        Add("VisiblePathsChanged [" + Join(removed) + "] [" + Join(added) + "]");
    }
    void NotifySharesChanged(const ShareAccessList& shares, bool shareOnly) override
    {
        Add("SharesChanged " + std::to_string(shares.size()) + " " + std::to_string(shareOnly));
    }
    void NotifyCacheStateChanged(bool state) override
    {
        Add("CacheStateChanged " + std::to_string(state));
    }
    void NotifyEntryEvicted(const FileId& id) override { Add("EntryEvicted " + Id(id)); }
    void OnHostFlagB(bool flag) override { Add("OnHostFlagB " + std::to_string(flag)); }
    void NotifyConnectionStateChanged(bool connected) override
    {
        Add("ConnectionStateChanged " + std::to_string(connected));
    }
    void NotifyAllInvalidated() override { Add("AllInvalidated"); }

    std::vector<std::string> lines;

private:
    static std::string Id(const FileId& id)
    {
        if (id.IsSnapshotsDir())
        {
            return "SnapshotsDir";
        }
        return id.ToString();
    }
    static std::string Join(const std::vector<std::string>& paths)
    {
        std::string joined;
        for (const std::string& p : paths)
        {
            joined += (joined.empty() ? "" : ",") + p;
        }
        return joined;
    }
    void Add(std::string line) { lines.push_back(std::move(line)); }
};

// The metadata store: the snapshot list and its subscription, and the key-store view.
class FakeMetaStore final : public CallableActor<SnapshotObservable, TupleKeyStore>
{
public:
    explicit FakeMetaStore(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Log("RegisterSnapshotHandler");
        handlers.push_back(handler);
        return entries;
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Log("DeregisterSnapshotHandler");
        std::erase_if(handlers, [&handler](const auto& held) { return held->IsEqual(*handler); });
    }
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override { return nullptr; }
    void Commit(std::shared_ptr<TupleWriteBatch>) override { Log("Commit"); }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery&) const override
    {
        Log("GetIterator");
        return nullptr;
    }
    void Flush() override { Log("Flush"); }

    // Delivers one snapshot event to every subscriber, as the store's snapshot stage does.
    void Notify(const SnapshotEntry& entry)
    {
        for (const auto& handler : handlers)
        {
            handler->Handle(entry);
        }
    }

    // What RegisterSnapshotHandler answers.
    SnapshotEntries entries;
    std::vector<std::shared_ptr<SnapshotHandler>> handlers;

private:
    void Log(const std::string& op) const { log->Add("metaStore", op, "", GetCurrentPriority()); }
    std::shared_ptr<CallLog> log;
};

class FakeSynchronizer final : public CallableActor<SynchronizerControl, StaleMetadata>
{
public:
    explicit FakeSynchronizer(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void Synchronize() override { Log("Synchronize", ""); }
    void SuspendSync() override { Log("SuspendSync", ""); }
    void ResumeSync() override { Log("ResumeSync", ""); }
    SyncStatus GetSyncStatus() const override { return {}; }
    std::uint32_t RegisterStaleMetaObserver(ActorRef observer) override
    {
        Log("RegisterStaleMetaObserver", observer ? "actor" : "none");
        return 42;
    }
    void DeregisterStaleMetaObserver(std::uint32_t id) override
    {
        Log("DeregisterStaleMetaObserver", std::to_string(id));
    }

private:
    void Log(const std::string& op, const std::string& arg) const
    {
        log->Add("synchronizer", op, arg, GetCurrentPriority());
    }
    std::shared_ptr<CallLog> log;
};

// One snapshot's file store: only the prefetcher hand-over is expected.
class FakeFileStore final : public CallableActor<BlockStore::PrefetcherControl>
{
public:
    FakeFileStore(std::shared_ptr<CallLog> log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    {}

    BlockStore::PrefetcherInfo GetPrefetcherInfo() override { return {}; }
    void SetPrefetchEnabled(bool) override {}
    bool IsPrefetching() override { return false; }
    void SetDataCacheEnabled(bool) override {}
    void SetFileSystemActor(ActorRef fileSystem) override
    {
        log->Add(name, "SetFileSystemActor", fileSystem ? "actor" : "none", GetCurrentPriority());
    }
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override { return {}; }
    void SetMaxPrefetchRequests(std::uint32_t) override {}

private:
    std::shared_ptr<CallLog> log;
    std::string name;
};

// One snapshot's file-system actor. Each answer names the path or id it was asked about, so a test
// sees that the call was forwarded with the path inside the snapshot.
class FakeSnapshotFileSystem final
    : public CallableActor<FileSystem, FileSystemExtended, FileSystemInternal, Config::Configurable,
                           Auth::AccessChangeObserver>
{
public:
    using path = boost::filesystem::path;

    FakeSnapshotFileSystem(std::shared_ptr<CallLog> log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    {}

    // FileSystem
    FsEntry GetEntry(const path& p, GetFlags::Type) override
    {
        Log("GetEntry", p.string());
        return Named(p.string());
    }
    FsEntry GetEntryById(const FileContext& c) override
    {
        Log("GetEntryById", c.fileId.ToString());
        return Named(c.fileId.ToString());
    }
    FileHandle Create(const path&, const LockingOptions&) override { return Unused<FileHandle>(); }
    FileHandle Open(const path& p, DesiredAccess::Type, const LockingOptions&, bool) override
    {
        Log("Open", p.string());
        FileHandle handle;
        handle.fileId = FileId(7, 70);
        handle.linkId = handle.fileId;
        handle.snapshotId = 7;
        handle.handleNumber = 9000;
        handle.type = FsEntry::Type::File;
        return handle;
    }
    std::size_t Read(const FileContext& c, BasicMutableBuffer*, std::uint64_t offset) override
    {
        Log("Read", c.fileId.ToString() + "@" + std::to_string(offset));
        return 5;
    }
    void Write(const FileContext&, MemRange, std::uint64_t) override { Unused<int>(); }
    void Close(const FileHandle& h) override { Log("Close", std::to_string(h.handleNumber)); }
    FileHandle CreateLink(const path&, const path&) override { return Unused<FileHandle>(); }
    path ReadLink(const path& p) override
    {
        Log("ReadLink", p.string());
        return "target/of/" + p.string();
    }
    void SetEndOfFile(const path&, std::uint64_t) override { Unused<int>(); }
    void SetEndOfFileById(const FileContext&, std::uint64_t) override { Unused<int>(); }
    DeleteOutcome Delete(const path&) override { return Unused<DeleteOutcome>(); }
    void ValidateDelete(const path&, const FileId&) override { Unused<int>(); }
    MoveOutcome Move(const path&, const path&, bool) override { return Unused<MoveOutcome>(); }
    FileHandle CreateDir(const path&) override { return Unused<FileHandle>(); }
    DeleteOutcome DeleteDir(const path&) override { return Unused<DeleteOutcome>(); }
    std::vector<FsEntry> ReadDir(const path& p) override
    {
        Log("ReadDir", p.string());
        return {Named(p.string())};
    }
    ReadDirResult ReadDirPartial(const path& p, Tuple, std::uint64_t count) override
    {
        Log("ReadDirPartial", p.string() + "#" + std::to_string(count));
        return {{Named(p.string())}, {}};
    }
    bool IsDirEmpty(const path& p) override { return LogTrue("IsDirEmpty", p); }
    bool FileExists(const path& p) override { return LogTrue("FileExists", p); }
    bool DirExists(const path& p) override { return LogTrue("DirExists", p); }
    ListAttrResult ListAttributes(const path& p) override
    {
        Log("ListAttributes", p.string());
        return ListAttrResult(1);
    }
    ListAttrResult ListAttributesById(const FileContext& c) override
    {
        Log("ListAttributesById", c.fileId.ToString());
        return ListAttrResult(1);
    }
    GetAttrOutcome GetAttribute(const path& p, const GetAttrParams&, MutableBuffer*) override
    {
        Log("GetAttribute", p.string());
        GetAttrOutcome outcome;
        outcome.found = true;
        return outcome;
    }
    SetAttrResult SetAttribute(const path&, const SetAttrParams&, MemRange) override
    {
        return Unused<SetAttrResult>();
    }
    void ValidateRemoveAttribute(const path&) override { Unused<int>(); }
    RemoveAttrOutcome RemoveAttribute(const path&, const std::string&) override
    {
        return Unused<RemoveAttrOutcome>();
    }
    FsSize GetSize() override { return Unused<FsSize>(); }
    FsLimits GetLimits() override { return Unused<FsLimits>(); }
    FileSystemParams GetParams() override { return Unused<FileSystemParams>(); }
    FsStats GetStatistics() override { return Unused<FsStats>(); }
    void FlushAll() override { Unused<int>(); }
    void Flush(const FileHandle& h) override { Log("Flush", std::to_string(h.handleNumber)); }
    PinningOutcome Pin(const path&) override { return Unused<PinningOutcome>(); }
    PinningOutcome Unpin(const path&) override { return Unused<PinningOutcome>(); }
    bool IsPinned(const path&) override { return Unused<bool>(); }
    std::vector<FileId> GetPinnedRootIds() override { return Unused<std::vector<FileId>>(); }
    PreHydrationOutcome PreHydrate(const path&) override { return Unused<PreHydrationOutcome>(); }
    void SyncAll() override { Unused<int>(); }
    void Sync(const std::vector<FileId>&) override { Unused<int>(); }
    void SyncFolder(const FileId&, SyncDirection) override { Unused<int>(); }
    bool LockByteRange(const LockFileParams&) override { return Unused<bool>(); }
    void UnlockByteRange(const UnlockFileParams&) override { Unused<int>(); }
    void SetUpdateTime(const path&, std::uint64_t) override { Unused<int>(); }
    void SetUpdateTimeById(const FileContext&, std::uint64_t) override { Unused<int>(); }
    void SetUnixOwner(const path&, const UnixPermissions::Owner&) override { Unused<int>(); }
    void SetUnixMode(const path&, std::uint32_t) override { Unused<int>(); }
    void SetUnixModeById(const FileId&, std::uint32_t) override { Unused<int>(); }
    void SuspendSync() override { Unused<int>(); }
    void ResumeSync() override { Unused<int>(); }
    FileSystemPerformance GetPerformance() override
    {
        Log("GetPerformance", "");
        FileSystemPerformance record;
        record.totalReads = 100;
        record.notifActive = 1;
        record.notifProcessedByKind[0] = 2;
        record.notifPendingByKind[10] = 3;
        return record;
    }

    // FileSystemExtended
    path GetEntryPath(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("GetEntryPath", id.ToString() + "/" + std::to_string(snapshotId));
        return "docs/a";
    }
    bool IsInSubtree(const FileId&, const FileId&) override { return Unused<bool>(); }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext&) override
    {
        return Unused<FsEntry>();
    }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override
    {
        return Unused<FsEntry>();
    }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>&) override
    {
        return Unused<std::vector<FsEntryState>>();
    }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override
    {
        return Unused<std::vector<PinnedEntryInfo>>();
    }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override
    {
        return Unused<std::vector<PreHydrationEntryInfo>>();
    }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override
    {
        return Unused<FsEntryState::RemoteData>();
    }
    std::string GetDirectLink(const path&, std::int32_t) override { return Unused<std::string>(); }
    bool IsExternalFile(const path& p, std::uint32_t snapshotId) override
    {
        Log("IsExternalFile",
            p.string() + "/" + std::to_string(static_cast<std::int32_t>(snapshotId)));
        return true;
    }

    // FileSystemInternal
    FileId GetEntryId(const path&, bool) override { return Unused<FileId>(); }
    FsEntry::Type GetEntryType(const path&, bool) override { return Unused<FsEntry::Type>(); }
    FileId GetEntryParentId(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("GetEntryParentId", id.ToString() + "/" + std::to_string(snapshotId));
        return FileId(1, 1);
    }
    PreloadDirEntriesResult ReadDirForPinning(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("ReadDirForPinning", id.ToString() + "/" + std::to_string(snapshotId));
        return {};
    }
    std::vector<FileId> ReadDirForPrefetch(const FileId& id, std::uint32_t maxCount,
                                           std::uint32_t snapshotId) override
    {
        Log("ReadDirForPrefetch",
            id.ToString() + "/" + std::to_string(maxCount) + "/" + std::to_string(snapshotId));
        return {FileId(2, 2)};
    }
    FsEntryResult GetEncryptedEntry(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("GetEncryptedEntry", id.ToString() + "/" + std::to_string(snapshotId));
        return {};
    }
    std::vector<FileId> ListLockableSiblings(const FileId&) override
    {
        return Unused<std::vector<FileId>>();
    }
    std::vector<FileId> GenerateFutureFileIds(std::uint64_t) override
    {
        return Unused<std::vector<FileId>>();
    }
    void ImposePullDataBarrier(const std::vector<FileId>&) override { Unused<int>(); }
    bool GetFileMetadata(const FileId&, FileMetadata*) const override { return Unused<bool>(); }
    void FillOsAttributes(FsEntry*) const override { Unused<int>(); }
    bool FillMetadata(FsEntry*) const override { return Unused<bool>(); }

    // Config::Configurable
    void Reconfigure(const Config::SettingList& settings) override
    {
        Log("Reconfigure", std::to_string(settings.size()));
    }
    Config::EffectiveConfigMap GetEffectiveConfig() const override
    {
        Log("GetEffectiveConfig", "");
        Config::EffectiveConfigMap map;
        map["FileSystem.Answered"].text = name;
        return map;
    }
    Config::ConfigApplyStatusList GetConfigStatus() const override
    {
        return Unused<Config::ConfigApplyStatusList>();
    }

    // Auth::AccessChangeObserver
    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        Log("OnAccessChanged", std::to_string(shares.size()));
    }

private:
    template <typename T>
    T Unused() const
    {
        Log("Unexpected", "");
        throw NotImplementedException("not expected of a snapshot's actor");
    }
    bool LogTrue(const std::string& op, const path& p)
    {
        Log(op, p.string());
        return true;
    }
    FsEntry Named(const std::string& text) const
    {
        FsEntry entry;
        entry.name = name + ":" + text;
        return entry;
    }
    void Log(const std::string& op, const std::string& arg) const
    {
        log->Add(name, op, arg, GetCurrentPriority());
    }

    std::shared_ptr<CallLog> log;
    std::string name;
};

} // namespace SnapshotsTest
