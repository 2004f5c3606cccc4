#pragma once

// The initializer of filespaces on Azure Blob Storage (object-store type "azure"): an account
// reached by its name and key under an endpoint suffix, or the local storage emulator (endpoint
// "UseDevelopmentStorage=true"). It checks the parameters, builds a temporary store actor
// "TemporaryObjectStore" on the account, creates or checks the container through it, stops it
// again on every path, and hands the prepared parameters to the shared sequences of
// FileSystemInitHelper. The filespace's own store is built later from the stored settings.
//
// Keeps no state between calls; runs on the caller's thread or fiber. Since the temporary store
// has a fixed name, two preparations in one actor system cannot overlap (the second fails to
// create its store). The account key is never logged.

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitializer.h"
#include "ObjectStore/AzureStore/AzureStore.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>
#include <utility>

class ActorSystem;
class UserCryptoConfig;

class AzureFileSystemInitializer : public FileSystemInitializer, public Logger
{
public:
    // `actorSystem` is not owned and must outlive the initializer. The temporary stores take
    // `storeOptions` (the storage emulator's published coordinates and the stores' time limits
    // by default; a test's own emulator otherwise).
    AzureFileSystemInitializer(ActorSystem* actorSystem, ActorRef configManager,
                               const boost::uuids::uuid& filespaceId,
                               AzureStoreOptions storeOptions = {});

    // Refuses before anything is made: the encryption mode and version checks, a version below
    // 3 (InvalidArgumentException "Invalid filespace version: Azure support requires filespace
    // version 3 or above"), a "blockSize" above 262143 KiB or below -1 ("Block size too large
    // for Azure filespace!") or without a number ("Invalid block size: " and the text), an
    // empty "endpoint" (InternalErrorException "Missing endpoint parameter for Azure
    // initialization") and an account without "protocol" ("Missing required parameter for
    // Azure initialization"). Without "endpoint" the tuned default suffix is used. Then creates
    // or checks the container ("bucketName", else a name made for the filespace), proves the
    // credentials in it and runs the initialisation sequence; returns the root user's keys.
    std::shared_ptr<UserCryptoConfig> Init(ActorRef userSession,
                                           const FileSystemInitParams& params) override;

    // Without a non-empty password (below V7) or workspace token (from V7 on) the
    // reconfiguration's InvalidArgumentException before anything is asked; then the
    // administrator check with it, then the stored version's checks; the temporary store is built
    // from the stored protocol and endpoint with the given credentials (both or neither, else
    // InvalidArgumentException "Both accessKeyId and secretKey parameters must be provided!"), the
    // container "bucketName" is proved, the credentials are stored and the reconfiguration sequence
    // runs.
    void ChangeParams(const FileSystemInitParams& params, ActorRef userSession,
                      FilespaceVersion version) override;

    // Always NotImplementedException "This operation is not implemented.": the credentials of
    // an Azure filespace change only with its other parameters.
    void ValidateObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;
    void StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;

    // The stored description, its provider "Azure".
    FileSystemInitInfo GetInfo() const override;

private:
    // The checked copy of the parameters, with the container as "bucketName" and the settings
    // Azure has no use for removed, and the filespace version.
    std::pair<FileSystemInitParams, FilespaceVersion>
    PrepareParams(const FileSystemInitParams& params, InitializerMode mode);
    static void ValidateFilespaceVersion(FilespaceVersion version, InitializerMode mode);
    void ValidateAzureParameters(FileSystemInitParams* params, InitializerMode mode) const;
    // Runs the temporary store from its creation to its stop; returns the container's name.
    std::string PrepareAzureEnvironment(const FileSystemInitParams& params, InitializerMode mode);
    // What the temporary store of a reconfiguration is built from: the stored protocol, provider
    // and endpoint, the given credentials, bucket and prefix. Returns them with the credentials.
    std::pair<FileSystemInitParams, ObjectStoreCredentials>
    MakeReconfigureParams(const FileSystemInitParams& params) const;
    ActorRef CreateAzureStore(const FileSystemInitParams& params) const;
    std::string SetUpContainer(const FileSystemInitParams& params, const ActorRef& store,
                               InitializerMode mode) const;
    static void RemoveUnusedParameters(FileSystemInitParams* params);

    ActorSystem* const actorSystem;
    const ActorRef configManager;
    const boost::uuids::uuid filespaceId;
    const AzureStoreOptions storeOptions;
};
