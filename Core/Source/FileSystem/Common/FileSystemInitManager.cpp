#include "FileSystem/Common/FileSystemInitManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "FileSystem/Common/AzureFileSystemInitializer.h"
#include "FileSystem/Common/FileSystemInitParamHelper.h"
#include "FileSystem/Common/MemFileSystemInitializer.h"
#include "FileSystem/Common/S3FileSystemInitializer.h"

#include <exception>

namespace FileSystemInitManagerLocal {

// A filespace laid out for one version must not be initialised with the settings of another:
// the parameters ask for the version the sequences will store, the client serves its own.
void CheckRequestedVersion(const FileSystemInitParams& params, FilespaceVersion version)
{
    const FileSystemInitParamHelper requested(params, FilespaceVersion(0),
                                              FileSystemInitializer::InitializerMode::Initialize);
    if (requested.GetFilespaceVersion() == version)
    {
        return;
    }
    const auto given = params.find("filespaceVersion");
    const std::string text =
        given != params.end() ? given->second : requested.GetFilespaceVersion().ToString();
    THROW_EXCEPTION(InvalidArgumentException("Invalid filespace version " + text));
}

} // namespace FileSystemInitManagerLocal

FileSystemInitManager::FileSystemInitManager(ActorSystem* system, const ActorRef& configManager,
                                             const boost::uuids::uuid& filespaceId,
                                             FilespaceVersion version,
                                             std::vector<TrustAnchorSource> trustAnchors)
    : Logger("FileSystemInitManager")
    , configManager(configManager)
    , filespaceVersion(version)
{
    // One line per object-store type; the keys are compared exactly.
    initializers.emplace("ram",
                         std::make_unique<MemFileSystemInitializer>(configManager, filespaceId));
    initializers.emplace("s3", std::make_unique<S3FileSystemInitializer>(
                                   system, configManager, filespaceId,
                                   S3FileSystemInitializer::ProxyResolverFactory(), trustAnchors));
    AzureStoreOptions azureOptions;
    azureOptions.trustAnchors = std::move(trustAnchors);
    initializers.emplace("azure", std::make_unique<AzureFileSystemInitializer>(
                                      system, configManager, filespaceId, std::move(azureOptions)));
}

FileSystemInitManager::~FileSystemInitManager() = default;

std::shared_ptr<UserCryptoConfig> FileSystemInitManager::Init(ActorRef userSession,
                                                              const FileSystemInitParams& params)
{
    Log(LogLevel::Info, "Initializing the filespace...");
    if (!FileSystemInitHelper::GetObjectStoreType(configManager).empty())
    {
        const char* const text = "Cannot initialize the filespace: it's already initialized";
        Log(LogLevel::Error, text);
        THROW_EXCEPTION(InitException(text));
    }
    const auto type = params.find("objectStore");
    if (type == params.end())
    {
        THROW_EXCEPTION(InternalErrorException("Missing type of object store (in init params)"));
    }
    const auto initializer = initializers.find(type->second);
    if (initializer == initializers.end())
    {
        THROW_EXCEPTION(
            InternalErrorException("Cannot find initializer for object store " + type->second));
    }
    const auto password = params.find("password");
    if (password == params.end() || password->second.empty())
    {
        Log(LogLevel::Warning, "No password provided, initializing without encryption!");
    }
    if (filespaceVersion >= FilespaceVersion::V7)
    {
        THROW_EXCEPTION(InitException("Cannot initialize V7 filespaces with the daemon."));
    }
    try
    {
        FileSystemInitManagerLocal::CheckRequestedVersion(params, filespaceVersion);
        return initializer->second->Init(std::move(userSession), params);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Cannot initialize the filespace: ", PlainMessage(error));
        throw;
    }
}

void FileSystemInitManager::StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials)
{
    GetInitializerForReconfigure()->StoreObjectStoreCredentials(credentials);
}

void FileSystemInitManager::ChangeParams(const FileSystemInitParams& params, ActorRef userSession)
{
    FileSystemInitParams completed = params;
    FileSystemInitHelper::AddInitInfoParams(GetInfo(), &completed);
    Log(LogLevel::Info, "Changing filespace parameters...");
    FileSystemInitializer* initializer = GetInitializerForReconfigure();
    try
    {
        initializer->ChangeParams(completed, std::move(userSession), filespaceVersion);
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Change filespace parameters failed: ", PlainMessage(error));
        throw;
    }
}

FileSystemInitInfo FileSystemInitManager::GetInfo() const
{
    const std::string type = FileSystemInitHelper::GetObjectStoreType(configManager);
    if (type.empty())
    {
        return {};
    }
    const auto initializer = initializers.find(type);
    if (initializer == initializers.end())
    {
        THROW_EXCEPTION(InternalErrorException("Unknown type of object store"));
    }
    return initializer->second->GetInfo();
}

FileSystemInitializer* FileSystemInitManager::GetInitializerForReconfigure()
{
    const std::string type = FileSystemInitHelper::GetObjectStoreType(configManager);
    if (type.empty())
    {
        const char* const text = "Filespace must be initialized in order to change parameters";
        Log(LogLevel::Error, text);
        THROW_EXCEPTION(InitException(text));
    }
    const auto initializer = initializers.find(type);
    if (initializer == initializers.end())
    {
        THROW_EXCEPTION(InternalErrorException("Cannot find initializer for object store " + type));
    }
    return initializer->second.get();
}
