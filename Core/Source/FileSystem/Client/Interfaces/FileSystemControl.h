#pragma once

// How the filespace client, the facade and the authentication components steer a file system:
// access data and shares, the cache and object-store state, the mount state and root point,
// subtree purges, and the pinning and pre-hydration managers. Served by the file-system actor
// through method calls; every implementation keeps the operations in this order.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/RootPointChangedEvent.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

class FileSystemControl
{
public:
    using path = boost::filesystem::path;

    virtual ~FileSystemControl() = default;

    virtual ShareAccess::Access GetAccessData(const FileId& id) const = 0;
    virtual void ShareGranted(const FileId& id, const boost::uuids::uuid& userId) = 0;
    virtual void ShareRevoked(const FileId& id, const boost::uuids::uuid& userId, bool revoked) = 0;
    virtual void SetCacheRunning(bool running) = 0;
    virtual MountOptions GetMountOptions() const = 0;
    virtual void OnRootPointSet(const std::string& rootPoint) = 0;
    virtual void OnMounted(const MountOptions& options) = 0;
    virtual void OnUnmounted(const std::optional<MountError>& error) = 0;
    virtual void SetObjectStoreConnected(bool connected) = 0;
    virtual bool IsObjectStoreConnected() const = 0;
    virtual bool IsVirtualRoot() const = 0;
    virtual void PurgeSubtree(const path& rootPath) = 0;
    virtual void PurgeSubtreeById(const FileId& rootId, const FileId& parentId) = 0;
    virtual void RegisterRootPointObserver(const RootPointChangedEvent::Handler& handler) = 0;
    virtual void DeregisterRootPointObserver(const RootPointChangedEvent::Handler& handler) = 0;
    virtual void InitPinningManager(ActorRefWeak pinningManager) = 0;
    virtual void InitPreHydrationManager(ActorRefWeak preHydrationManager) = 0;
};
