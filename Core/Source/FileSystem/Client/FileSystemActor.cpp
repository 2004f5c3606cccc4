/*
 * Assembles the file-system actor from its context and answers a few simple queries from state the
 * actor already holds. The constructor works in dependency order: access mode and version, then
 * the key and record helpers, the raw, attribute and file-system managers, the path manager, and
 * finally pinning, layout and the template provider. Many helpers are given plain pointers to
 * earlier ones, so moving a step above one it draws on would hand out a null pointer.
 */
#include "FileSystem/Client/FileSystemActor.h"

#include "Actors/SingleOperation.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/Profile/ProfileScope.h"
#include "Crypto/AESCrypto.h"
#include "FileSystem/Client/DirtyPathsCache.h"
#include "FileSystem/Client/ExternalFiles/ExternalFileSystemHelper.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"
#include "FileSystem/Client/FileMetadataTemplate/FileMetadataTemplateProvider.h"
#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/Helpers/DirectLinkGenerator.h"
#include "FileSystem/Client/Helpers/FsEntryFinder.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/PendingConflictedCopies.h"
#include "FileSystem/Client/ReadOnly/FileSystemAccessModeHelper.h"
#include "FileSystem/Client/SharesNotificationHandler.h"
#include "FileSystem/Client/UnixFsPlatformHelper.h"
#include "FileSystem/Client/UserActivityTracker.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "MetaStore/Common/MetaStoreProcControl.h"
#include "Metadata/AttributeVisibility.h"
#include "Metadata/DirReader.h"
#include "Metadata/FileAttributeManager.h"
#include "Metadata/FileLayoutManager.h"
#include "Metadata/FileSystemConflicts.h"
#include "Metadata/FileSystemManager.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/RawFileSystemManager.h"
#include "Metadata/V3/FileSystemConflicts.h"
#include "Metadata/VersionFileIdGenerator.h"

#include <utility>

// Many helpers receive `this` while the actor is still being built. They may keep it, but one that
// called back from its own constructor could meet members that are still null.
FileSystemActor::FileSystemActor(const FileSystemContext& context, const FileSystemParams& params,
                                 const ShareAccessList& shares,
                                 const Config::SettingList& initialSettings)
    : metaStore(context.metaStore)
    , synchronizer(context.synchronizer)
    , fileStore(context.fileStore)
    , userSession(context.userSession)
    , idService(context.idService)
    , objectScheduler(context.objectScheduler)
    , configManager(context.configManager)
    , snapshotId(context.snapshotId)
    , hostOs(context.hostOs)
    , params(params)
    , initialSettings(initialSettings)
    , keyRangeLocking(context.keyRangeLocking)
    , telemetryClient(context.telemetryClient)
    , dataCache(context.dataCache)
{
    pendingCopies = std::make_unique<PendingConflictedCopies>(context.pendingConflictedCopies);
    // Taken before the actor can serve a message, and so before MakeConflictedCopy can remember a
    // new copy: the set holds just the sources that were already pending when this actor was
    // built.
    for (const PendingConflictedCopies::Copy& pending : pendingCopies->All())
    {
        resumedCopies.insert(pending.source);
    }
    accessModeHelper = BuildAccessModeHelper(static_cast<FileSystemAccessMode>(context.accessMode));
    const FilespaceVersion version = CurrentFilespaceContext().GetFilespaceVersion();
    if (!hostOs)
    {
        // Every change is reported to the host; a filespace without one gets the null host.
        THROW_EXCEPTION(InvalidArgumentException("A file system needs its host."));
    }
    KeyStackVersion keyStack = KeyStackVersion::V0;
    basicTypesKvHelper = CreateBasicTypesKvHelper(keyStack);
    fileLocking = std::make_unique<FileLockingAdapter>(context.fileLocking, version);
    lockLosses = context.lockLosses;
    singleOperation = std::make_unique<SingleOperation>(this);
    prefetcherConfig = context.prefetcherConfig;

    cryptoContext = std::make_unique<FsCryptoContext>(shares, std::make_unique<AESCrypto>(), 10000);
    fileMetadataKvHelper = CreateFileMetadataKvHelper(version);
    attributeKvHelper = std::make_unique<FileAttributeKvHelperWrapper>(
        cryptoContext.get(), BuildDataStreamReader(version));
    nodeKvHelper = NodeKvHelper::Create(version);
    rawFileSystemManager = CreateRawFileSystemManager(version, *this, *nodeKvHelper);
    // The conflict strategy depends on the record layout. Version 3 builds the path helper first,
    // because its strategy reads through it; version 4 takes the other branch and v3PathHelper
    // stays null, so code using that member must allow for this.
    if (version < FilespaceVersion::V4)
    {
        v3PathHelper = std::make_unique<V3::PathKvHelperWrapper>(cryptoContext.get());
        conflicts =
            std::make_unique<V3::FileSystemConflicts>(v3PathHelper.get(), attributeKvHelper.get());
    }
    else
    {
        conflicts = MakeFileSystemConflicts(version, cryptoContext.get(), nodeKvHelper.get(), this);
    }
    attributeManager = std::make_unique<FileAttributeManager>(
        this, std::make_unique<DefaultSystemVisibilityProvider>(), attributeKvHelper.get(),
        BuildDataStreamReader(version), BuildDataStreamWriter(version), NodeId(params.nodeId));

    // The signed cast matters for the live view: an unsigned id of 4294967295 becomes -1, the
    // value the template parameters use for the live filespace. The same cast is repeated wherever
    // the id is handed on below.
    auto dirReader =
        CreateDirReader(static_cast<std::int32_t>(snapshotId), NodeId(params.nodeId),
                        cryptoContext.get(), fileMetadataKvHelper.get(), attributeKvHelper.get(),
                        this, rawFileSystemManager.get(), nodeKvHelper.get(), metaStore);
    // The actor is passed twice because it serves its metadata managers as both key store and
    // procedure host. The directory reader is moved in, so the local is empty afterwards.
    fileSystemManager = MakeFileSystemManager(
        version, *this, *this, NodeId(params.nodeId), static_cast<std::int32_t>(snapshotId),
        cryptoContext.get(), nodeKvHelper.get(), attributeKvHelper.get(), std::move(dirReader));
    // The crypto context was built before the raw manager existed, so it receives it here; until
    // this call it has no raw manager to work with.
    cryptoContext->SetRawFileSystemManager(rawFileSystemManager.get());

    pathManager = std::make_unique<PathManager>(
        PathManagerParams{static_cast<std::int32_t>(snapshotId), fileSystemManager.get(), shares},
        false);
    if (dataCache)
    {
        dirtyPaths = std::make_unique<DirtyPathsCache>(this, pathManager.get(), dataCache);
    }
    platformHelper = std::make_unique<UnixFsPlatformHelper>(attributeManager.get());
    // No host yet: the helper logs through the process's default logger.
    fileSystemHelper =
        std::make_unique<FileSystemHelper>(pathManager.get(), fileSystemManager.get(), nullptr);
    if (!hostOs)
    {
        THROW_EXCEPTION(InvalidArgumentException("The file system needs a host."));
    }
    sharesHandler =
        std::make_unique<SharesNotificationHandler>(*pathManager, *hostOs, this, mountOptions);
    // The pinning manager takes a plain pointer to this object, so it is built first and kept as a
    // member.
    pinningPaths = std::make_unique<PinningPaths>(*this);
    pinningManager = std::make_unique<PinningManager>(configManager, pinningPaths.get(),
                                                      nodeKvHelper.get(), this, metaStore);

    layoutKvHelper = CreateLayoutKvHelper(FilespaceVersion::Unknown);
    // Unlike the managers above, this one is given the metadata store's reference itself and not
    // the actor. The helper goes in by reference and therefore stays a member too.
    fileLayoutManager =
        CreateFileLayoutManager(metaStore, 0, *layoutKvHelper, FilespaceVersion::Unknown);
    // The provider's constructor validates these parameters, so a context without a metadata store
    // is refused with InvalidArgumentException at this late point, through serviceRef. The
    // provider keeps its own copy: replacing one of these managers later would leave it with the
    // old pointer.
    FileMetadataTemplateProviderCommon::Params templateParams;
    templateParams.owner = this;
    templateParams.fileSystemInternal = this;
    templateParams.cryptoContext = cryptoContext.get();
    templateParams.attributeManager = attributeManager.get();
    templateParams.layoutManager = fileLayoutManager.get();
    templateParams.fileSystemManager = fileSystemManager.get();
    templateParams.pathManager = pathManager.get();
    templateParams.serviceRef = metaStore;
    templateParams.snapshotId = static_cast<std::int32_t>(snapshotId);
    // Unknown makes the factory ask the process's filespace context for the version. The answer is
    // written into this local, which is not read again.
    FilespaceVersion templateVersion = FilespaceVersion::Unknown;
    templateProvider = CreateFileMetadataTemplateProvider(templateParams, templateVersion);
    // The mode is read back from the helper, so the mount options report what the helper holds.
    mountOptions.accessMode = accessModeHelper->GetFileSystemAccessMode();
}

// Defined here because the header only forward-declares many of the types held by unique_ptr, and
// deleting them needs their full definitions. Members are destroyed in reverse order of
// declaration, so the template provider goes before the layout, path, file-system and attribute
// managers it points to; keep that in mind when reordering members.
FileSystemActor::~FileSystemActor() = default;

FsSize FileSystemActor::GetSize()
{
    PROFILE_FUNCTION();
    // No null test is needed: the constructor either builds the helper or throws.
    return fileSystemHelper->GetSize();
}

FsLimits FileSystemActor::GetLimits()
{
    PROFILE_FUNCTION();
    return fileSystemHelper->GetLimits();
}

FileSystemParams FileSystemActor::GetParams()
{
    PROFILE_FUNCTION();
    // Returned by value, so a caller that changes the result leaves the actor's parameters alone.
    return params;
}

bool FileSystemActor::IsObjectStoreConnected() const
{
    PROFILE_FUNCTION();
    // Reads the actor's own flag without asking the object scheduler, so the answer is only as
    // recent as the last update of that flag.
    return objectStoreConnected;
}
