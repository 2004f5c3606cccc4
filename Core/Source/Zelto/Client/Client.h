#pragma once

// The client of one linked filespace inside the daemon: it builds and starts the filespace
// client (the in-memory one while "memfs" is true), mounts it through its mount factory, and
// stops it in order. Not an actor; the daemon calls every operation under its mutex, from threads
// outside the actor system.

#include "Common/FileSystem/PathPair.h"
#include "Common/Log/Logger.h"
#include "Common/Utils/ExecutableVersion.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "Zelto/Client/SystemContext.h"

#include <functional>
#include <memory>
#include <string>

class BasicSettings;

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

    // Builds and starts the filespace client, then mounts when `params.mount` is set.
    void Start(const ClientStartParams& params);
    // Unmounts, deletes the filespace client; a second call finds nothing to do.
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
    // 0.0.0 without a server-information discoverer.
    ExecutableVersion::SemVer GetServerVersion() const;
    PathPair GetClientDir() const;
    // May be null.
    FileSystemClientBase* GetFileSystemClient() const;

private:
    void StartFilespace(const ClientStartParams& params);
    std::unique_ptr<FileSystemClientBase> CreateFileSystemClient();

    SystemContext context;
    MountFactory mountFactory;
    // Read by the filespace client through a pointer: declared before it, so it outlives it.
    std::unique_ptr<BasicSettings> settings;
    std::unique_ptr<FilespaceMountBase> mount;
    std::unique_ptr<FileSystemClientBase> fileSystemClient;
    PathPair clientDir;
};
