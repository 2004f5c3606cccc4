#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitializer.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ActorSystem;
class UserCryptoConfig;

// The one entry point through which a filespace client creates, re-parameterises and describes
// its filespace's object-store configuration. It owns one initializer per object-store type and
// routes a request to the type the parameters name (a new filespace) or the type stored in the
// filespace's settings (an initialised one). Whether the filespace is initialised lives only in
// those settings ("FilespaceConfig.objectStore" not empty) and is read again by every operation,
// through the configuration manager (blocking calls at priority 0, from an actor or outside).
//
// Not thread-safe: its operations are called one at a time. A failed call leaves it usable;
// whatever an initializer wrote before failing stays.
class FileSystemInitManager : public Logger
{
public:
    // `version` is the filespace version of the client; `system` is what the initializers that
    // make a temporary object-store actor build it in, and those stores trust `trustAnchors`
    // (empty: the system's authorities).
    FileSystemInitManager(ActorSystem* system, const ActorRef& configManager,
                          const boost::uuids::uuid& filespaceId, FilespaceVersion version,
                          std::vector<TrustAnchorSource> trustAnchors = {});
    virtual ~FileSystemInitManager();

    FileSystemInitManager(const FileSystemInitManager&) = delete;
    FileSystemInitManager& operator=(const FileSystemInitManager&) = delete;

    // Initialises a new filespace through the initializer of the parameters' "objectStore" and
    // returns the root user's key material. Throws InitException "Cannot initialize the
    // filespace: it's already initialized" (checked first), InternalErrorException "Missing
    // type of object store (in init params)" and "Cannot find initializer for object store " +
    // the type (exact, case-sensitive), InitException "Cannot initialize V7 filespaces with the
    // daemon." from version 7 on, and InvalidArgumentException "Invalid filespace version " +
    // the parameter's version when the version the parameters ask for (10 without
    // "filespaceVersion") is not this client's; nothing is written before these pass. A missing
    // or empty "password" only draws a warning. The initializer's exceptions pass unchanged.
    std::shared_ptr<UserCryptoConfig> Init(ActorRef userSession,
                                           const FileSystemInitParams& params);
    // The stored type's initializer stores the pair. Throws what GetInitializerForReconfigure
    // throws.
    void StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials);
    // Completes the parameters with the stored object-store values the caller did not give
    // (texts, also empty ones, and the set flags as "true") and hands them to the stored type's
    // initializer with this client's version. Throws what GetInitializerForReconfigure throws,
    // and the initializer's exceptions unchanged.
    void ChangeParams(const FileSystemInitParams& params, ActorRef userSession);
    // The stored type's initializer's description; the default record when nothing is stored.
    // Throws InternalErrorException "Unknown type of object store" for a type without
    // initializer.
    FileSystemInitInfo GetInfo() const;
    // The initializer of the stored type, owned by the manager. Throws InitException "Filespace
    // must be initialized in order to change parameters" when none is stored and
    // InternalErrorException "Cannot find initializer for object store " + the type.
    FileSystemInitializer* GetInitializerForReconfigure();

protected:
    // The object-store type (exact text) to its initializer.
    std::map<std::string, std::unique_ptr<FileSystemInitializer>> initializers;

private:
    ActorRef configManager;
    FilespaceVersion filespaceVersion;
};
