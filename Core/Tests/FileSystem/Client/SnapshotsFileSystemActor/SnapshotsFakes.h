/*
 * Replaces the neighbours of the actor under test with callable actors that return canned answers
 * and mostly record what they were asked. Inside each fake a private Log adds the actor's name and
 * the priority of the message being served, then passes both to the free Log, which formats the
 * line. Calls normally flow from the tested actor into the fakes; FakeMetaStore::Notify runs the
 * other way and pushes events into the handlers registered earlier. A test therefore fills in the
 * store's entries before the tested actor registers, and can only notify it afterwards. Some
 * overrides answer a default without logging, so their use does not show in the log.
 */
#pragma once

// Recording stand-ins for the actors the all-snapshots actor talks to: the metadata store
// (snapshot list and key-store view), the synchroniser, each snapshot's file store and each
// snapshot's file-system actor. Every call lands in one shared CallLog as
// "<actor> <operation>[ <main argument>]" with the priority it arrived at, so that a test reads
// the order and the priorities of everything the actor sent. Programming and reading happen on
// the test thread between runs of the TestActorSystem.

#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/SnapshotObservable.h"
#include "MetaStore/Common/StaleMetadata.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/FileSystemInternalNotServed.h"
#include "Support/FileSystem/FileSystemNotServed.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SnapshotsTest {

// Logs "<actor> <op>[ <arg>]" at the priority the caller's message was served at.
inline void Log(CallLog& log, const std::string& actor, const std::string& op,
                const std::string& arg, MessagePriority priority)
{
    // An empty argument leaves no trailing space: a call on the empty path reads "name ReadDir",
    // one on docs reads "name ReadDir docs". Expected strings in tests depend on this exact form.
    log.Record(actor + " " + op + (arg.empty() ? "" : " " + arg), priority);
}

// The metadata store: the snapshot list and its subscription, and the key-store view.
class FakeMetaStore final : public CallableActor<SnapshotObservable, TupleKeyStore>
{
public:
    explicit FakeMetaStore(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    // Answers the list as it stands at this moment; later changes reach the subscriber through
    // Notify alone. Handlers are not checked for duplicates, so one registered twice gets each
    // event twice.
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Log("RegisterSnapshotHandler");
        handlers.push_back(handler);
        return entries;
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        Log("DeregisterSnapshotHandler");
        // Compares with IsEqual and not by pointer, so a different handler object that counts as
        // equal also ends the subscription. Every equal handler goes at once, and an unknown one
        // is ignored apart from the log line.
        std::erase_if(handlers, [&handler](const auto& held) { return held->IsEqual(*handler); });
    }
    // There is no batch behind this view, so callers get null and must not use it; the call itself
    // is not logged.
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override { return nullptr; }
    void Commit(std::shared_ptr<TupleWriteBatch>) override { Log("Commit"); }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery&) const override
    {
        Log("GetIterator");
        // Null, not an empty iterator: code that goes on to read keys through this fake would
        // dereference null.
        return nullptr;
    }
    void Flush() override { Log("Flush"); }

    // Delivers one snapshot event to every subscriber, as the store's snapshot stage does.
    void Notify(const SnapshotEntry& entry)
    {
        // Walks the live vector, so a handler must not register or deregister before its Handle
        // returns. The entries member is not updated here; a later registration still gets the
        // list the test set.
        for (const auto& handler : handlers)
        {
            handler->Handle(entry);
        }
    }

    // What RegisterSnapshotHandler answers.
    SnapshotEntries entries;
    // Public so that a test can see who is subscribed at present, for example that the list is
    // empty after deregistration.
    std::vector<std::shared_ptr<SnapshotHandler>> handlers;

private:
    void Log(const std::string& op) const
    {
        // The qualification is needed: inside the class the member Log hides the free function of
        // the same name. The method is const because const overrides such as GetIterator log too.
        SnapshotsTest::Log(*log, "metaStore", op, "", GetCurrentPriority());
    }
    std::shared_ptr<CallLog> log;
};

// Stands in for sync control and for stale-metadata subscriptions. It keeps no state, so
// suspending and resuming are visible in the log alone.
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
        // An actor reference has no stable text to compare, so the log tells only whether one was
        // passed or an empty one.
        Log("RegisterStaleMetaObserver", observer ? "actor" : "none");
        // A fixed id lets a test follow it back: a caller that kept it produces "synchronizer
        // DeregisterStaleMetaObserver 42". Repeated registrations all get the same id and cannot
        // be told apart by it.
        return 42;
    }
    void DeregisterStaleMetaObserver(std::uint32_t id) override
    {
        Log("DeregisterStaleMetaObserver", std::to_string(id));
    }

private:
    void Log(const std::string& op, const std::string& arg) const
    {
        SnapshotsTest::Log(*log, "synchronizer", op, arg, GetCurrentPriority());
    }
    std::shared_ptr<CallLog> log;
};

// One snapshot's file store: only the prefetcher hand-over is expected.
class FakeFileStore final : public CallableActor<BlockStore::PrefetcherControl>
{
public:
    // The name is the prefix of the log lines, which keeps several stores apart in one shared log.
    FakeFileStore(std::shared_ptr<CallLog> log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    {}

    // The prefetch and cache calls of this class answer defaults and leave no log line.
    BlockStore::PrefetcherInfo GetPrefetcherInfo() override { return {}; }
    void SetPrefetchEnabled(bool) override {}
    bool IsPrefetching() override { return false; }
    void SetDataCacheEnabled(bool) override {}
    void SetFileSystemActor(ActorRef fileSystem) override
    {
        SnapshotsTest::Log(*log, name, "SetFileSystemActor", fileSystem ? "actor" : "none",
                           GetCurrentPriority());
    }
    BlockStore::PrefetcherPerformance GetPrefetcherPerformance() override { return {}; }
    void SetMaxPrefetchRequests(std::uint32_t) override {}

private:
    std::shared_ptr<CallLog> log;
    std::string name;
};

// One snapshot's file-system actor. Each answer names the path or id it was asked about, so a test
// sees that the call was forwarded with the path inside the snapshot; what a snapshot's actor is
// never asked by the all-snapshots actor fails with NotImplementedException.
class FakeSnapshotFileSystem final
    : public FileSystemNotServed<FileSystemInternalNotServed<
          CallableActor<FileSystem, FileSystemExtended, FileSystemInternal, Config::Configurable,
                        Auth::AccessChangeObserver>>>
{
public:
    using path = boost::filesystem::path;

    // The name serves twice, as the log prefix and as part of the answers, so a result can be
    // traced to the snapshot actor that gave it.
    FakeSnapshotFileSystem(std::shared_ptr<CallLog> log, std::string name)
        : log(std::move(log))
        , name(std::move(name))
    {}

    // The handle every Open answers.
    static constexpr std::uint64_t HandleNumber = 9000;

    // FileSystem
    FsEntry GetEntry(const path& p, GetFlags::Type) override
    {
        return Named("GetEntry", p.string());
    }
    FsEntry GetEntryById(const FileContext& c) override
    {
        return Named("GetEntryById", c.fileId.ToString());
    }
    FileHandle Open(const path& p, DesiredAccess::Type, const LockingOptions&, bool) override
    {
        // The path shows only in the log. The handle is the same for every path and every
        // instance, including snapshot 7, whatever name this fake was given.
        Log("Open", p.string());
        FileHandle handle;
        handle.fileId = FileId(7, 70);
        handle.linkId = handle.fileId;
        handle.snapshotId = 7;
        handle.handleNumber = HandleNumber;
        handle.type = FsEntry::Type::File;
        return handle;
    }
    std::size_t Read(const FileContext& c, BasicMutableBuffer*, std::uint64_t offset) override
    {
        Log("Read", c.fileId.ToString() + "@" + std::to_string(offset));
        // Reports 5 bytes without touching the buffer, so tests can check the count but not the
        // content.
        return 5;
    }
    // Close and Flush log the handle number they receive, so a test can tell whether this fake's
    // own 9000 came back or some other number.
    void Close(const FileHandle& h) override { Log("Close", std::to_string(h.handleNumber)); }
    void Flush(const FileHandle& h) override { Log("Flush", std::to_string(h.handleNumber)); }
    path ReadLink(const path& p) override
    {
        Log("ReadLink", p.string());
        // The relative target embeds the path asked for: docs/l gives target/of/docs/l.
        return "target/of/" + p.string();
    }
    std::vector<FsEntry> ReadDir(const path& p) override { return {Named("ReadDir", p.string())}; }
    ReadDirResult ReadDirPartial(const path& p, Tuple, std::uint64_t count) override
    {
        // The count becomes part of the text, so docs with a count of 10 gives "docs#10" in both
        // the log and the entry name. The cursor passed in is ignored, and the empty one returned
        // says that the listing is complete.
        return {{Named("ReadDirPartial", p.string() + "#" + std::to_string(count))}, {}};
    }
    // These three checks answer true for any path, even FileExists and DirExists for the same one.
    // A false seen by a test therefore did not come from here.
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
        // Found for every path, but the value buffer stays as it was and the attribute asked for
        // is not logged.
        outcome.found = true;
        return outcome;
    }
    FileSystemPerformance GetPerformance() override
    {
        Log("GetPerformance", "");
        FileSystemPerformance record;
        // The four counters differ, so a mix-up between fields shows when records are combined:
        // two such actors summed give 200 reads, 2 active, 4 processed of kind 0 and 6 pending of
        // kind 10.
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
    bool IsExternalFile(const path& p, std::uint32_t snapshotId) override
    {
        // The signed cast makes an id with all bits set print as -1 instead of 4294967295. The
        // other operations here print the id unsigned.
        Log("IsExternalFile",
            p.string() + "/" + std::to_string(static_cast<std::int32_t>(snapshotId)));
        return true;
    }
    // NotAsked never returns, which is why these bodies need no return value. Nothing is logged
    // first, so the exception is the only sign of such a call.
    bool IsInSubtree(const FileId&, const FileId&) override { NotAsked(); }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext&) override { NotAsked(); }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override { NotAsked(); }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>&) override { NotAsked(); }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override { NotAsked(); }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override { NotAsked(); }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override { NotAsked(); }
    std::string GetDirectLink(const path&, std::int32_t) override { NotAsked(); }

    // FileSystemInternal
    FileId GetEntryParentId(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("GetEntryParentId", id.ToString() + "/" + std::to_string(snapshotId));
        // The parent is the same for every id; only the log shows which id and snapshot were asked
        // about.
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
        // The order is id, maximum count, snapshot. The single id returned does not depend on the
        // maximum, not even when that is 0.
        Log("ReadDirForPrefetch",
            id.ToString() + "/" + std::to_string(maxCount) + "/" + std::to_string(snapshotId));
        return {FileId(2, 2)};
    }
    FsEntryResult GetEncryptedEntry(const FileId& id, std::uint32_t snapshotId) override
    {
        Log("GetEncryptedEntry", id.ToString() + "/" + std::to_string(snapshotId));
        return {};
    }

    // Config::Configurable
    void Reconfigure(const Config::SettingList& settings) override
    {
        // Only the number of settings is logged; their names and values are not checked here.
        Log("Reconfigure", std::to_string(settings.size()));
    }
    Config::EffectiveConfigMap GetEffectiveConfig() const override
    {
        Log("GetEffectiveConfig", "");
        Config::EffectiveConfigMap map;
        // Each instance uses the same key with its own name as the text, so the value tells which
        // actor's map the caller received.
        map["FileSystem.Answered"].text = name;
        return map;
    }
    Config::ConfigApplyStatusList GetConfigStatus() const override { NotAsked(); }

    // Auth::AccessChangeObserver
    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        // Logs how many shares arrived, not which ones; an empty list gives 0.
        Log("OnAccessChanged", std::to_string(shares.size()));
    }

private:
    [[noreturn]] static void NotAsked() { THROW_EXCEPTION(NotImplementedException()); }
    bool LogTrue(const std::string& op, const path& p)
    {
        Log(op, p.string());
        return true;
    }
    // Logs and answers in one step: an actor named fs7 asked GetEntry for docs/a logs "fs7
    // GetEntry docs/a" and returns an entry named "fs7:docs/a". The other entry fields keep their
    // defaults.
    FsEntry Named(const std::string& op, const std::string& text) const
    {
        Log(op, text);
        FsEntry entry;
        entry.name = name + ":" + text;
        return entry;
    }
    void Log(const std::string& op, const std::string& arg) const
    {
        SnapshotsTest::Log(*log, name, op, arg, GetCurrentPriority());
    }

    // Shared with the other fakes and the test, so entries of different actors stand in one
    // sequence and outlive this actor.
    std::shared_ptr<CallLog> log;
    std::string name;
};

} // namespace SnapshotsTest
