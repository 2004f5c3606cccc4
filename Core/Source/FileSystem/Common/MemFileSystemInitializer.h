#pragma once

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Common/FileSystemInitializer.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>

// The initializer of filespaces whose object store is the in-memory store (type "ram"). It gives
// the shared sequences a bucket name and the placeholder credential pair; the store itself is
// built later, without credentials, and needs no probe. Every setting is read and written
// through the configuration manager given at construction (blocking calls at priority 0).
class MemFileSystemInitializer : public FileSystemInitializer, public Logger
{
public:
    MemFileSystemInitializer(ActorRef configManager, const boost::uuids::uuid& filespaceId);

    // Checks the encryption mode and the version, sets "accessKeyId" and "secretKey" to the
    // placeholder pair of section "InitializerTuning" and "bucketName" to GetBucketName (all
    // three over what the caller gave) and runs FileSystemInitHelper::Initialize. Throws what
    // the checks, the bucket-name rule and the sequence throw, unchanged; nothing is written
    // before the sequence runs.
    std::shared_ptr<UserCryptoConfig> Init(ActorRef userSession,
                                           const FileSystemInitParams& params) override;
    // FileSystemInitHelper::ChangeParams with the parameters as given and a check that accepts
    // every credential pair; the version is not needed.
    void ChangeParams(const FileSystemInitParams& params, ActorRef userSession,
                      FilespaceVersion version) override;
    // Accepts every pair: the in-memory store checks none.
    void ValidateObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;
    void StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;
    // objectStore "in-memory", initialized, blockSize (262144 when not stored) and
    // filespaceVersion (3 when not stored); every other field stays at its default.
    FileSystemInitInfo GetInfo() const override;

    // "bucketName" as given (also empty); without it the in-memory store's bucket-name rule over
    // "fileSystemName" and the filespace id. Throws InvalidArgumentException when neither
    // parameter is there, and what the rule throws.
    std::string GetBucketName(const FileSystemInitParams& params) const;

private:
    ActorRef configManager;
    boost::uuids::uuid filespaceId;
};
