/*
 * Keeps the list of fully synced snapshots as two tables, one from folded directory name to id and
 * one from id to record and directory entry, and creates the child actors that serve them. The
 * metadata store's events drive the tables: registering returns the first list, later events add,
 * rename or remove single snapshots, and invalidated stale metadata rebuilds everything. A path is
 * split into directory name and inner path, the name gives an id, and the id gives a file-system
 * actor built over its own file store. AddSnapshot, RemoveSnapshot and LoadSnapshots must keep
 * both tables in step, since a name lookup goes through one into the other.
 */
#include "FileSystem/Client/SnapshotsFileSystemActor/SnapshotsFileSystemActor.h"

#include "Actors/ActorEventHandler.h"
#include "BlockStore/Prefetcher/PrefetcherControl.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"
#include "Common/Utils/FsUtils.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/MountPointScheme.h"
#include "FileSystem/Client/MountSettingNames.h"
#include "FileSystem/Client/SnapshotsFileSystemActor/SubdirHostOS.h"
#include "MetaStore/Common/StaleMetadata.h"

#include <unistd.h>

#include <string>

namespace SnapshotsFileSystemActorLocal {

// Octal as in st_mode: 040000 marks a directory and 0755 gives rwxr-xr-x, so only the owner has
// the write bit.
constexpr std::uint32_t DirectoryMode = 040755;

// The name is also the lookup key: GetFSActor finds an existing child by it, so one id must give
// the same text each time, for example 7 gives "FileSystemActor7".
std::string FileSystemActorName(std::uint32_t snapshotId)
{
    return "FileSystemActor" + std::to_string(snapshotId);
}

std::string FileStoreActorName(std::uint32_t snapshotId)
{
    return "FileStoreActor" + std::to_string(snapshotId);
}

std::unique_ptr<Actor> BuildFileSystemActor(const FileSystemContext& context,
                                            const FileSystemParams& params,
                                            const ShareAccessList& shares,
                                            const Config::SettingList& settings)
{
    return std::make_unique<FileSystemActor>(context, params, shares, settings);
}

// Settings of other sections or with other names are skipped, and an option without a setting
// keeps the default of MountOptions. When a name occurs twice, the later setting wins.
MountOptions MakeMountOptions(const Config::SettingList& settings)
{
    MountOptions options;
    for (const Config::Setting& setting : settings)
    {
        if (setting.section != MountSettingNames::Section)
        {
            continue;
        }
        const std::string& name = setting.name;
        if (name == "IoTimeout")
        {
            // Widened before multiplying, because the product can exceed 32 bits: 5000000 becomes
            // 5000000000, above the 32-bit limit of 4294967295.
            options.ioTimeout = std::uint64_t{setting.AsUint32()} * 1000;
        }
        else if (name == "WindowsPermissions")
        {
            options.windowsPermissions = setting.AsBool();
        }
        else if (name == "FileLocking")
        {
            options.fileLocking = setting.AsBool();
        }
        else if (name == MountSettingNames::MountPointLinux)
        {
            options.mountPoint = setting.AsString();
        }
        else if (name == "DefaultMountPointScheme")
        {
            options.defaultMountPointScheme =
                static_cast<std::uint32_t>(ParseMountPointScheme(setting.AsString()));
        }
        else if (name == MountSettingNames::RootPoint)
        {
            options.rootPoint = setting.AsString();
        }
        else if (name == MountSettingNames::FuseAllowOtherLinux)
        {
            options.allowOther = setting.AsBool();
        }
    }
    return options;
}

} // namespace SnapshotsFileSystemActorLocal

SnapshotsFileSystemActor::SnapshotsFileSystemActor(const FileSystemContext& context,
                                                   const FileSystemParams& params,
                                                   const FileStoreBuilder& fileStoreBuilder,
                                                   const ShareAccessList& shares,
                                                   const Config::SettingList& settings,
                                                   SnapshotFileSystemBuilder snapshotBuilder)
    : context(context)
    , metaStore(context.metaStore)
    , synchronizer(context.synchronizer)
    , hostOs(context.hostOs)
    , params(params)
    , fileStoreBuilder(fileStoreBuilder)
    , snapshotBuilder(snapshotBuilder ? std::move(snapshotBuilder)
                                      : &SnapshotsFileSystemActorLocal::BuildFileSystemActor)
    , shares(shares)
    , settings(settings)
    , mountOptions(SnapshotsFileSystemActorLocal::MakeMountOptions(settings))
{
    if (!hostOs)
    {
        // Every snapshot directory is announced to the host, and every snapshot's actor needs one.
        THROW_EXCEPTION(InvalidArgumentException("The all-snapshots file system needs a host."));
    }
}

// The id comes first and ends at a blank or at the end of the text, so two snapshots with the same
// name still get different directories. Id 12 with the name "a/b" gives "Snapshot 12 a_b"; with an
// empty name it gives "Snapshot 12", without a trailing blank.
std::string SnapshotsFileSystemActor::MakeDirectoryName(std::uint32_t snapshotId,
                                                        const std::string& name)
{
    std::string directory = "Snapshot " + std::to_string(snapshotId);
    if (name.empty())
    {
        return directory;
    }
    directory += ' ';
    for (const char c : name)
    {
        // Where char is signed, the bytes of a multi-byte UTF-8 character are negative and would
        // pass the test for being below 0x20. The unsigned value keeps such characters intact.
        const auto byte = static_cast<unsigned char>(c);
        directory += (c == '/' || byte < 0x20 || byte == 0x7F) ? '_' : c;
    }
    return directory;
}

// "/Snapshot 3 Daily/Docs/A.txt" gives "snapshot 3 daily" and "docs/a.txt". The inner path is
// therefore relative and lower-cased too, and it is empty when the path names the snapshot
// directory itself.
std::pair<SnapshotsFileSystemActor::path, SnapshotsFileSystemActor::path>
SnapshotsFileSystemActor::SplitPath(const path& fullPath)
{
    const path normalized = FsUtils::NormalizePath(path(ToLowerUtf8(fullPath.string())));
    path dirName;
    path innerPath;
    bool first = true;
    for (const path& component : normalized)
    {
        const std::string text = component.string();
        // Iterating a path also yields its root "/" as a component, and a trailing slash can yield
        // an empty one or ".". None of these may be taken for the directory name.
        if (text.empty() || text == "/" || text == ".")
        {
            continue;
        }
        if (first)
        {
            dirName = component;
            first = false;
        }
        else
        {
            innerPath /= component;
        }
    }
    // No named component was found although the path was not empty, so it means the virtual root.
    // An empty path skips this and keeps both parts empty, which lets callers tell the two apart.
    if (first && !fullPath.empty())
    {
        dirName = "/";
    }
    return {dirName, innerPath};
}

FsEntry SnapshotsFileSystemActor::MakeRootEntry() const
{
    FsEntry entry;
    entry.linkId = LinkId(FileId::Root());
    entry.fileId = FileId::Root();
    // The signed form of CurrentView, whose bits are all set, so the root carries no snapshot's
    // id.
    entry.snapshotId = -1;
    entry.type = FsEntry::Type::Directory;
    // The map is ordered by id, so the last element is the listed snapshot with the highest id.
    // The root takes that one's creation time, or 0 while nothing is listed.
    const std::uint64_t time =
        snapshots.empty() ? 0 : snapshots.rbegin()->second.snapshot.creationTime;
    entry.creationTime = time;
    entry.updateTime = time;
    entry.unixUserId = getuid();
    entry.unixGroupId = getgid();
    entry.unixMode = SnapshotsFileSystemActorLocal::DirectoryMode;
    return entry;
}

FsEntry SnapshotsFileSystemActor::MakeDirectoryEntry(const SnapshotInfo& snapshot) const
{
    FsEntry entry;
    // Every snapshot directory has this same link id and file id. Only snapshotId tells their
    // entries apart, so the file id alone does not identify a directory.
    entry.linkId = LinkId(FileId::SnapshotsDir());
    entry.fileId = FileId::SnapshotsDir();
    entry.snapshotId = static_cast<std::int32_t>(snapshot.id);
    entry.name = MakeDirectoryName(snapshot.id, snapshot.name);
    entry.type = FsEntry::Type::Directory;
    entry.creationTime = snapshot.creationTime;
    entry.updateTime = snapshot.creationTime;
    entry.unixUserId = getuid();
    entry.unixGroupId = getgid();
    entry.unixMode = SnapshotsFileSystemActorLocal::DirectoryMode;
    return entry;
}

FsEntry SnapshotsFileSystemActor::GetSnapshotEntry(std::uint32_t snapshotId) const
{
    const auto found = snapshots.find(snapshotId);
    if (found == snapshots.end())
    {
        THROW_EXCEPTION(InvalidPathException(), snapshotId);
    }
    return found->second.entry;
}

// The name is folded here, so it may come in any letter case. The returned reference points into
// the snapshots map: it dangles once RemoveSnapshot erases that id or LoadSnapshots clears the
// table, and AddSnapshot overwrites what it refers to.
const SnapshotsFileSystemActor::SnapshotContext&
SnapshotsFileSystemActor::GetSnapshotContext(const path& dirName) const
{
    const auto name = names.find(path(ToLowerUtf8(dirName.string())));
    if (name == names.end())
    {
        THROW_EXCEPTION(InvalidPathException(), dirName.string());
    }
    const auto found = snapshots.find(name->second);
    if (found == snapshots.end())
    {
        THROW_EXCEPTION(InvalidPathException(), dirName.string());
    }
    return found->second;
}

ActorRef SnapshotsFileSystemActor::GetFSActor(std::uint32_t snapshotId)
{
    namespace Local = SnapshotsFileSystemActorLocal;
    if (snapshotId == CurrentView)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Cannot get current view actor while in all snapshots mode."));
    }
    const std::string name = Local::FileSystemActorName(snapshotId);
    if (ActorRef existing = GetChild(name))
    {
        return existing;
    }
    // A copy, so that the id, file store and host set below apply to this one snapshot and the
    // shared context stays as constructed.
    FileSystemContext snapshotContext = context;
    snapshotContext.snapshotId = snapshotId;
    snapshotContext.fileStore = GetFileStoreActor(snapshotId);
    // The host is wrapped with the snapshot's directory name as listed at this moment.
    // GetSnapshotEntry is also what refuses an id that is not listed.
    snapshotContext.hostOs =
        std::make_shared<SubdirHostOS>(hostOs, GetSnapshotEntry(snapshotId).name);
    const ActorRef fileSystem = CreateChild(name, [this, snapshotContext] {
        return snapshotBuilder(snapshotContext, params, shares, settings);
    });
    // The two actors refer to each other, so the link is made in two steps: the file store exists
    // first and goes into the context, and it learns of the file-system actor only now that there
    // is one. The call is not awaited, so the new actor is returned without waiting for the store.
    CallMethodAsync(*this, GetCurrentPriority(), snapshotContext.fileStore,
                    &BlockStore::PrefetcherControl::SetFileSystemActor, fileSystem);
    return fileSystem;
}

ActorRef SnapshotsFileSystemActor::GetFSActor(const path& dirName)
{
    const auto found = names.find(path(ToLowerUtf8(dirName.string())));
    if (found == names.end())
    {
        THROW_EXCEPTION(InvalidPathException(), dirName.string());
    }
    return GetFSActor(found->second);
}

ActorRef SnapshotsFileSystemActor::GetFileStoreActor(std::uint32_t snapshotId)
{
    const std::string name = SnapshotsFileSystemActorLocal::FileStoreActorName(snapshotId);
    if (ActorRef existing = GetChild(name))
    {
        return existing;
    }
    return CreateChild(name, [this, snapshotId] { return fileStoreBuilder(snapshotId); });
}

// Serves a new snapshot, a repeated event and a rename alike. An entry with a known id replaces
// the stored record in place.
void SnapshotsFileSystemActor::AddSnapshot(const SnapshotEntry& entry)
{
    SnapshotContext added{static_cast<const SnapshotInfo&>(entry), MakeDirectoryEntry(entry)};
    const path name = added.entry.name;
    const auto previous = snapshots.find(entry.id);
    if (previous != snapshots.end() && previous->second.entry.name != added.entry.name)
    {
        // A renamed snapshot must not stay reachable, or listed by the host, under its old name.
        const path oldName = previous->second.entry.name;
        // Names are compared with their letter case but keyed without it. For a change from
        // "Daily" to "daily" the old and new keys are equal, so this erase has to come before the
        // insert below, or it would remove the new key.
        names.erase(path(ToLowerUtf8(oldName.string())));
        hostOs->NotifyFileRemoved(oldName, FileId::SnapshotsDir());
    }
    snapshots.insert_or_assign(entry.id, std::move(added));
    names.insert_or_assign(path(ToLowerUtf8(name.string())), entry.id);
    // The host is told after both tables are filled, so a lookup prompted by the notice finds the
    // directory.
    hostOs->NotifyFileChanged(name, FileId::SnapshotsDir());
    hostOs->NotifyMetadataChanged(name);
}

void SnapshotsFileSystemActor::RemoveSnapshot(const SnapshotEntry& entry)
{
    const auto found = snapshots.find(entry.id);
    if (found == snapshots.end())
    {
        GetLogger().Log(LogLevel::Warning, "Received notification for non-existing snapshot ",
                        entry.id);
        return;
    }
    // Copied, because erasing the element destroys its entry while the name is still needed for
    // the notice to the host.
    const path name = found->second.entry.name;
    names.erase(path(ToLowerUtf8(name.string())));
    snapshots.erase(found);
    hostOs->NotifyFileRemoved(name, FileId::SnapshotsDir());
}

// Rebuilds both tables from nothing, so a snapshot that is missing from the given entries is no
// longer listed.
void SnapshotsFileSystemActor::LoadSnapshots(const std::vector<SnapshotEntry>& entries)
{
    names.clear();
    snapshots.clear();
    for (const SnapshotEntry& entry : entries)
    {
        // The same condition as in OnSnapshotChanged: a valid snapshot that is not yet synced
        // stays out until an event reports it as synced.
        if (entry.state == SnapshotState::Valid && entry.synced)
        {
            AddSnapshot(entry);
        }
    }
    GetLogger().Log(LogLevel::Debug, "Loaded ", names.size(), " fully synced snapshots. ");
}

// Builds a new handler object on each call, for registering and deregistering alike; this actor
// keeps no pointer to the one it registered.
std::shared_ptr<SnapshotObservable::SnapshotHandler>
SnapshotsFileSystemActor::MakeSnapshotHandler() const
{
    return std::make_shared<ActorEventHandler<SnapshotObserver, SnapshotEntry>>(
        GetSelf(), &SnapshotObserver::OnSnapshotChanged);
}

// The list comes only as the answer to a registration, so reloading gives up the current
// registration and makes a new one.
void SnapshotsFileSystemActor::ReloadSnapshots()
{
    AwaitCall(GetCurrentPriority(), metaStore, &SnapshotObservable::DeregisterSnapshotHandler,
              MakeSnapshotHandler());
    LoadSnapshots(AwaitCall(GetCurrentPriority(), metaStore,
                            &SnapshotObservable::RegisterSnapshotHandler, MakeSnapshotHandler()));
}

// The synchronizer is optional. Without one, staleMetadataRegistration stays 0, which StopChildren
// reads as having nothing to deregister.
void SnapshotsFileSystemActor::OnStart()
{
    if (synchronizer)
    {
        staleMetadataRegistration =
            AwaitCall(GetCurrentPriority(), synchronizer, &StaleMetadata::RegisterStaleMetaObserver,
                      GetSelf().lock());
    }
    // One call both subscribes and returns the current list, so no separate listing request leaves
    // a gap in which a change could be missed.
    LoadSnapshots(AwaitCall(GetCurrentPriority(), metaStore,
                            &SnapshotObservable::RegisterSnapshotHandler, MakeSnapshotHandler()));
}

void SnapshotsFileSystemActor::StopChildren()
{
    ExecuteSafe([this] { Flush(); });
    // Each step on its own: a store that is already gone must not keep the children running.
    ExecuteSafe([this] {
        AwaitCall(GetCurrentPriority(), metaStore, &SnapshotObservable::DeregisterSnapshotHandler,
                  MakeSnapshotHandler());
    });
    if (staleMetadataRegistration != 0)
    {
        // Reset before the call is made, so a failing call or a second stop does not deregister
        // the same id again.
        const std::uint32_t id = std::exchange(staleMetadataRegistration, 0);
        ExecuteSafe([this, id] {
            AwaitCall(GetCurrentPriority(), synchronizer,
                      &StaleMetadata::DeregisterStaleMetaObserver, id);
        });
    }
    // Comes last, after the flush and the deregistrations have been tried; those steps still need
    // this actor to make calls and await their answers.
    CallableActor::StopChildren();
}

// Any state other than Valid removes the snapshot. A valid one that is not synced changes nothing,
// so a directory already listed under that id remains.
void SnapshotsFileSystemActor::OnSnapshotChanged(SnapshotObservable::SnapshotEntry entry)
{
    if (entry.state != SnapshotState::Valid)
    {
        RemoveSnapshot(entry);
    }
    else if (entry.synced)
    {
        AddSnapshot(entry);
    }
}

// Nothing is done at detection; the tables stay in use until OnStaleMetadataInvalidated reloads
// them.
void SnapshotsFileSystemActor::OnStaleMetadataDetected()
{}

void SnapshotsFileSystemActor::OnStaleMetadataInvalidated()
{
    ReloadSnapshots();
}

// Ignored, because the tables depend on snapshot events alone, which arrive through
// OnSnapshotChanged.
void SnapshotsFileSystemActor::OnRemoteUpdates(MetaStoreTransaction)
{}

std::shared_ptr<TupleWriteBatch> SnapshotsFileSystemActor::CreateWriteBatch() const
{
    THROW_EXCEPTION(AssertionFailedException("CreateWriteBatch in snapshot mode"));
}

void SnapshotsFileSystemActor::Commit(std::shared_ptr<TupleWriteBatch>)
{
    THROW_EXCEPTION(AssertionFailedException("Commit in snapshot mode"));
}

// The interface makes this method const while awaiting a call needs a non-const actor, hence the
// cast. The query is passed on unchanged, so nothing here narrows it to one snapshot.
std::unique_ptr<TupleIterator>
SnapshotsFileSystemActor::GetIterator(const KeyRangeQuery& query) const
{
    return const_cast<SnapshotsFileSystemActor*>(this)->AwaitCall(
        0, metaStore, &TupleKeyStore::GetIterator, query);
}

// The key store's overload without a handle, distinct from the one that flushes an open file. It
// waits for the answer and lets a failure reach the caller, which is why StopChildren guards its
// call.
void SnapshotsFileSystemActor::Flush()
{
    AwaitCall(0, metaStore, &TupleKeyStore::Flush);
}
