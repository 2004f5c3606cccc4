/*
 * Initialises, reconfigures and describes a filespace whose object store lives in memory.
 * Initialisation, parameter changes and credential storage go through the shared
 * FileSystemInitHelper sequences, which are handed the configuration manager. This class adds what
 * the store needs for a new filespace: a bucket name, given or derived, and a key pair read from
 * tuning settings. It puts no check of its own on object-store credentials.
 */
#include "FileSystem/Common/MemFileSystemInitializer.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Common/FileSystemInitParamHelper.h"
#include "ObjectStore/MemObjectStore/MemObjectStore.h"

#include <boost/uuid/uuid_io.hpp>

#include <utility>

namespace MemFileSystemInitializerLocal {

std::string ReadTuning(const ActorRef& configManager, const char* name)
{
    return CallActor(0, configManager, &ConfigManagerBase::GetTargetSetting,
                     std::string("InitializerTuning"), std::string(name))
        .AsString();
}

} // namespace MemFileSystemInitializerLocal

MemFileSystemInitializer::MemFileSystemInitializer(ActorRef configManager,
                                                   const boost::uuids::uuid& filespaceId)
    : Logger("MemFileSystemInitializer")
    , configManager(std::move(configManager))
    , filespaceId(filespaceId)
{}

std::shared_ptr<UserCryptoConfig> MemFileSystemInitializer::Init(ActorRef userSession,
                                                                 const FileSystemInitParams& params)
{
    using namespace MemFileSystemInitializerLocal;
    // Version 0 is only a filler, since Initialize mode replaces it with the parameters' version
    // or the default. The check comes before the tuning is read, so refused parameters cost no
    // calls to the configuration manager.
    const FileSystemInitParamHelper checked(params, FilespaceVersion(0),
                                            InitializerMode::Initialize);
    // Works on a copy because the caller's parameters are const. The two keys below overwrite
    // whatever was passed under their names, while a given bucket name is kept.
    FileSystemInitParams prepared = params;
    prepared["bucketName"] = GetBucketName(params);
    prepared["accessKeyId"] = ReadTuning(configManager, "InMemoryAccessKeyId");
    prepared["secretKey"] = ReadTuning(configManager, "InMemorySecretKey");
    std::shared_ptr<UserCryptoConfig> rootCrypto = FileSystemInitHelper::Initialize(
        configManager, std::move(userSession), checked.GetFilespaceVersion(), &prepared);
    Log(LogLevel::Info, "Initializing filespace with in-memory object store");
    return rootCrypto;
}

void MemFileSystemInitializer::ChangeParams(const FileSystemInitParams& params,
                                            ActorRef userSession, FilespaceVersion /*version*/)
{
    // The empty callback accepts any credentials, in line with ValidateObjectStoreCredentials
    // below.
    FileSystemInitHelper::ChangeParams(configManager, userSession, params,
                                       [](const ObjectStoreCredentials&) {});
}

void MemFileSystemInitializer::ValidateObjectStoreCredentials(const ObjectStoreCredentials&)
{}

void MemFileSystemInitializer::StoreObjectStoreCredentials(
    const ObjectStoreCredentials& credentials)
{
    FileSystemInitHelper::StoreObjectStoreCredentials(configManager, credentials);
}

FileSystemInitInfo MemFileSystemInitializer::GetInfo() const
{
    FileSystemInitInfo info;
    info.objectStore = "in-memory";
    // Any non-empty stored type counts as initialised, whatever it names, while the objectStore
    // text above is fixed.
    info.initialized = !FileSystemInitHelper::GetObjectStoreType(configManager).empty();
    info.blockSize = FileSystemInitHelper::GetBlockSize(configManager);
    info.filespaceVersion = FileSystemInitHelper::GetFilespaceVersion(configManager);
    return info;
}

std::string MemFileSystemInitializer::GetBucketName(const FileSystemInitParams& params) const
{
    // A given bucketName wins even when it is empty; only its absence leads to the derived name,
    // and then fileSystemName must be present.
    if (const auto given = params.find("bucketName"); given != params.end())
    {
        return given->second;
    }
    const auto name = params.find("fileSystemName");
    if (name == params.end())
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "An in-memory filespace needs a bucketName or a fileSystemName parameter"));
    }
    // The store's own rule, so that the name is the one the store would give; the object is
    // never started as an actor.
    MemObjectStore store("");
    return store.ConstructBucketName(name->second, boost::uuids::to_string(filespaceId));
}
