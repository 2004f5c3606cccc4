#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <cstdint>
#include <memory>

class UserCryptoConfig;

// The initializer of one object-store type: it prepares that store for a new filespace or a
// change of its parameters and runs the shared sequences of FileSystemInitHelper.
class FileSystemInitializer
{
public:
    enum class InitializerMode : std::uint8_t
    {
        // A new filespace.
        Initialize = 0,
        // An initialised filespace.
        Reconfigure = 1,
    };

    virtual ~FileSystemInitializer() = default;

    // Returns the first user's key material.
    virtual std::shared_ptr<UserCryptoConfig> Init(ActorRef userSession,
                                                   const FileSystemInitParams& params) = 0;
    virtual void ChangeParams(const FileSystemInitParams& params, ActorRef userSession,
                              FilespaceVersion version) = 0;
    // Throws when the credentials are not acceptable.
    virtual void ValidateObjectStoreCredentials(const ObjectStoreCredentials& credentials) = 0;
    virtual void StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials) = 0;
    virtual FileSystemInitInfo GetInfo() const = 0;
};
