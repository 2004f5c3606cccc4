#pragma once

// The daemon that the Python layer owns: a plain Daemon plus the accessors the Python Connect
// object needs. Each reaches a per-filespace actor by name through the daemon's actor system
// and blocks the calling thread on one external query, so they are only meaningful while a
// filespace is linked and must never run on an actor's thread. Nothing is cached. Every
// accessor reads the client and the actor system under the daemon mutex (the actor system is
// then kept by a reference of its own), so it may wait for a running link or unlink.

#include "Common/BasicTypes/SecureString.h"
#include "Common/BasicTypes/Version.h"
#include "Zelto/Client/Daemon.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class ExternalFiles;
class FileSystem;
class FileSystemExtended;
class PythonDataStoresManager;
class RSACryptoBase;

// The interfaces of the linked filespace's client that the Python objects call; all null without
// a linked client.
struct LinkedInterfaces
{
    FileSystem* fileSystem = nullptr;
    FileSystemExtended* extended = nullptr;
    ExternalFiles* externalFiles = nullptr;
};

// What the linked filespace's block cache holds that the object store does not have yet.
struct UploadBacklog
{
    // Files with data not uploaded.
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

class PythonDaemon : public Daemon
{
public:
    PythonDaemon(Poco::Util::LayeredConfiguration* configuration,
                 const ClientFactory& clientFactory, ZeltoServiceBase* service,
                 const Config::ConfigSettingsBuilder* settingsBuilder,
                 const RestfulServiceFactory& restServiceFactory,
                 ProxyResolverFactory proxyResolverFactory, const FileLogHook& fileLogHook);
    ~PythonDaemon() override;

    // The stored filespace-wide "FilespaceInit"."serverRSAPublic", byte for byte. Throws
    // InitException without actor system or "ClientConfigManager", std::runtime_error "Hub RSA
    // public key not found in config" when nothing is stored.
    std::string GetHubRsaPublicKey() const;
    // The plain "ConfigBootstrap"."commonConfigKey"; as GetHubRsaPublicKey, with "Common config
    // key not found in config". The key never passes through an unwiped buffer here.
    SecureString GetCommonConfigKey() const;
    // The admin group's crypto of the signed-in user; null when the user holds none or there is
    // no actor system or identity service.
    std::shared_ptr<RSACryptoBase> GetAdminGroupCrypto();
    // The block cache's data not uploaded yet; nothing without a linked filespace or a cache.
    // Throws what the query throws (a cache that does not answer in time).
    UploadBacklog GetUploadBacklog() const;
    // The node index of this client. Throws InitException without a linked client, which a
    // caller that skipped its own check would otherwise meet as a null dereference.
    NodeId GetNodeId();
    // A new data-stores registry of the linked filespace: this client's node id, the actor
    // system and its "KeyRangeLockingProxy" (an empty reference when either is missing, which
    // only the registry's calls report). Throws as GetNodeId does without a linked client.
    // REQUIRES: the caller releases the registry before the filespace is unlinked, since the
    // registry keeps the actor system's address.
    std::unique_ptr<PythonDataStoresManager> CreateDataStoresManager();

    // Read under the daemon mutex: an unlink through the REST routes runs on a worker of its
    // own, with or without the interpreter lock, and frees the client it deactivates. The
    // pointers stay valid until the next deactivation, whose notice comes before they go.
    LinkedInterfaces GetLinkedInterfaces() const;
    // The filespace client of the link, read under the daemon mutex; null without one. Only for
    // test hooks that run while nothing unlinks: the client is not held against an unlink.
    FileSystemClientBase* GetLinkedFileSystemClient() const;
    Poco::Util::LayeredConfiguration* GetConfiguration() const { return configuration; }
    // The REST service and the actor system, for test hooks that publish a route of the linked
    // filespace before the client does; either may be null.
    RestfulServiceBase* GetRestService() const { return restService.get(); }
    std::shared_ptr<ActorSystem> GetActorSystem() const
    {
        std::lock_guard lock(mutex);
        return actorSystem;
    }

    // Called before every deactivation of a filespace, whoever asked for it (the Python layer, a
    // local program through the REST routes, the stop), on the thread that deactivates and with
    // the daemon mutex held: it must neither need the interpreter lock nor the daemon mutex.
    // Set it before Start.
    void SetDeactivationHook(std::function<void()> hook) { deactivationHook = std::move(hook); }

protected:
    void OnFilespaceDeactivating() override;

private:
    std::function<void()> deactivationHook;
};
