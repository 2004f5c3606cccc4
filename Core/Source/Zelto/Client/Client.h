#pragma once

// The client of one linked filespace inside the daemon: it discovers the hub that serves the
// filespace, makes the filespace's client folder, builds and starts the filespace client (the
// in-memory one, without discovery or folder, while "memfs" is true), mounts it through its mount
// factory, and stops it in order. Not an actor; the daemon calls every operation under its mutex,
// from threads outside the actor system.

#include "Actors/ActorRef.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/ExecutableVersion.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "Zelto/Client/SystemContext.h"

#include <boost/uuid/uuid.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Actor;
class BasicSettings;
class HttpHandlerBase;
struct FileSystemClientParams;

// A mount of the filespace into the host's file system.
class FilespaceMountBase
{
public:
    virtual ~FilespaceMountBase() = default;

    virtual void Mount() = 0;
    virtual void Unmount() = 0;
    virtual bool IsMounted() = 0;
    virtual std::string GetMountPoint() = 0;
    virtual std::string GetMountPointAlias() = 0;
};

class Client : public Logger
{
public:
    using MountFactory = std::function<std::unique_ptr<FilespaceMountBase>(
        const MountParams*, ActorSystem*, FileSystemClientBase*)>;

    // Copies the context and the mount factory (which may be empty); starts nothing.
    Client(const SystemContext& context, MountFactory mountFactory);
    // Stops first; a failure there is logged, never passed on.
    virtual ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Unless "memfs" is true: discovers the hub (the discovery's error is logged as "Unable to
    // discover server " and thrown on) and makes the client folder (InitException when it cannot
    // be made). Then builds and starts the filespace client, and mounts when `params.mount` is
    // set. A failure leaves what was built for Stop.
    void Start(const ClientStartParams& params);
    // Unmounts, deletes the filespace client, then stops the discoverer (300 s at most); a second
    // call finds nothing to do.
    void Stop();

    // Throws InvalidStateException "Already mounted" when mounted, and the mount factory's or
    // the mount's error (the failed mount is discarded).
    void Mount(const MountParams* params);
    // Unmounts and deletes a mount that reports itself mounted; otherwise nothing.
    void Unmount();
    bool IsMounted() const;

    // Forward to the filespace client's file system; nothing without a filespace client.
    void SyncAll();
    void SuspendSync();
    void ResumeSync();

    // REQUIRES: started.
    void ChangeObjectStoreParams(const FileSystemInitParams& params);
    // REQUIRES: started.
    bool IsPasswordChangeRequired() const;

    // Empty while not mounted.
    std::string GetMountPoint() const;
    std::string GetMountPointAlias() const;
    std::string GetRootPoint() const;
    // The hub's executable version as the discoverer knows it; 0.0.0 without a discoverer.
    ExecutableVersion::SemVer GetServerVersion() const;
    PathPair GetClientDir() const;
    // May be null.
    FileSystemClientBase* GetFileSystemClient() const;

    // Publishes the started filespace's routes on the context's REST service, in this order and
    // each only over the components it needs: "objectstore", "logstore", "cache", "memcache" and
    // "prefetcher" (not while every snapshot is mounted), "encryptor", "compressor", "files",
    // "external-files", "v1/" with the filespace name, "fs", "fsEntry", "pin", "corvelle",
    // "preloader", "keyStore" (the versioned key store's below key-stack version 2),
    // "synchronizer", "config" (with a configuration manager and a user session), "snapshot"
    // (with the snapshot proxy, the key-range locking proxy, the user session and the metadata
    // store), "trace", "metastore" (from key-stack version 2), "fileLocking". Handlers of the
    // same names are replaced. Nothing without a REST service. The REST service's refusal after
    // its stop passes through, the routes before it stay.
    // REQUIRES: the filespace client has started, so the filespace version is known.
    void RegisterRestHandlers();
    // Removes those routes, the public one first, and stops their handlers (waiting for a
    // request on them); a route that is not registered is skipped. Nothing without a REST
    // service.
    void UnregisterRestHandlers();

protected:
    // The hub-connected filespace client over the parameters built for it.
    virtual std::unique_ptr<FileSystemClientBase>
    MakeFileSystemClient(FileSystemClientParams params);

private:
    void PublishRoute(const std::string& route, std::shared_ptr<HttpHandlerBase> handler);
    // Publishes a Handler over `component` when the filespace has that component.
    template <class Handler>
    void PublishOver(const std::string& route, const ActorRef& component);
    friend class ClientTestAccess;

    // Creates the root actor "ServerInfoDiscoverer"; a previous reference is released, not
    // stopped. Throws when an actor of that name exists.
    void SetUpServerInfoDiscoverer(const std::vector<std::string>& hubEndpoints,
                                   const std::string& filespaceIdText);
    // The discoverer over the context's transport and the "RendezvousProxy" actor; throws
    // InternalErrorException "Cannot find Rendezvous actor" without that actor.
    std::unique_ptr<Actor> MakeServerInfoDiscoverer(const std::vector<std::string>& hubEndpoints,
                                                    const std::string& filespaceIdText) const;
    // Waits, without a limit of its own, for one discovery and keeps the filespace id it reports.
    void DiscoverServer();
    // The context's folders, the filespace id's folder and, for snapshots, "snapshots"; made
    // with its missing parents.
    void SetUpClientDir(const FileSystemModeParam& mode);
    void StartFilespace(const ClientStartParams& params);
    std::unique_ptr<FileSystemClientBase> CreateFileSystemClient();

    SystemContext context;
    MountFactory mountFactory;
    // Read by the filespace client through a pointer: declared before it, so it outlives it.
    std::unique_ptr<BasicSettings> settings;
    std::unique_ptr<FilespaceMountBase> mount;
    std::unique_ptr<FileSystemClientBase> fileSystemClient;
    // The routes RegisterRestHandlers published, in order, for UnregisterRestHandlers to remove.
    std::vector<std::string> publishedRoutes;
    FileSystemMode startedMode = FileSystemMode::Live;
    boost::uuids::uuid filespaceId{};
    PathPair clientDir;
    ActorRef serverInfoDiscoverer;
};
