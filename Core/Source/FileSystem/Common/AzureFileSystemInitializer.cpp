/*
 * Prepares a container in Azure Blob Storage and then lets the shared helper create or reconfigure
 * a filespace on it. Init and ChangeParams both go through PrepareParams, which works on a copy of
 * the caller's parameters: it settles the version, checks the values, runs a short-lived store
 * actor against the account and writes the resulting container name back into the copy. The mode
 * passed down decides at each step whether values come from the caller, from a default or from the
 * stored configuration. The shared sequence starts only after the temporary store's cleanup has
 * run.
 */
#include "FileSystem/Common/AzureFileSystemInitializer.h"

#include "Actors/ActorSystem.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "FileSystem/Common/AzureFileSystemInitializerSettings.h"
#include "FileSystem/Common/FileSystemInitParamHelper.h"
#include "ObjectStore/Common/ObjectStoreSettings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace AzureFileSystemInitializerLocal {

constexpr const char* EmulatorEndpoint = "UseDevelopmentStorage=true";
constexpr const char* TemporaryStoreName = "TemporaryObjectStore";
constexpr std::uint64_t StopTimeoutSeconds = 300;
// 256 MiB: a block and 1 KiB beside it must stay within it, the check Azure filespaces have
// always been created with.
constexpr std::uint64_t MaxBlockBytes = 268435456;

// Makes an absent parameter and an empty one look the same, which suits callers that refuse or
// pass on both alike. Where the difference counts, as for the default endpoint, the map is
// searched directly.
std::string ValueOrEmpty(const FileSystemInitParams& params, const char* name)
{
    const auto found = params.find(name);
    return found != params.end() ? found->second : std::string();
}

// The block size in KiB read as filespaces have always read it (leading blanks and a sign, digits
// up to the first other character), checked as v * 1024 + 1024 in unsigned 64-bit arithmetic: -1
// to 262143 pass. A text without a number is refused rather than left to the library's bare
// "stoi".
void CheckBlockSize(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // strtoll sets errno only on failure, hence the reset before it. Parsing stops at the first
    // character that is not a digit, so "4096abc" reads as 4096, while "abc" consumes nothing and
    // leaves end at begin.
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid block size: " + text));
    }
    // Outside the range of an int the sum is past the limit in either direction.
    const bool outOfRange = errno == ERANGE || value > std::numeric_limits<int>::max() ||
                            value < std::numeric_limits<int>::min();
    // The limit itself passes: 262143 gives 268435456, 262144 gives 268436480 and is refused. For
    // -1 the product wraps to 2^64 - 1024 and the sum to 0, which passes; -2 ends at 2^64 - 1024
    // and is refused. The range test must come first, since 2^54 times 1024 wraps to 0 and would
    // pass on the sum alone.
    if (outOfRange || static_cast<std::uint64_t>(value) * 1024 + 1024 > MaxBlockBytes)
    {
        THROW_EXCEPTION(InvalidArgumentException("Block size too large for Azure filespace!"));
    }
}

} // namespace AzureFileSystemInitializerLocal

AzureFileSystemInitializer::AzureFileSystemInitializer(ActorSystem* actorSystem,
                                                       ActorRef configManager,
                                                       const boost::uuids::uuid& filespaceId,
                                                       AzureStoreOptions storeOptions)
    : Logger("AzureFileSystemInitializer")
    , actorSystem(actorSystem)
    , configManager(std::move(configManager))
    , filespaceId(filespaceId)
    , storeOptions(std::move(storeOptions))
{}

std::shared_ptr<UserCryptoConfig>
AzureFileSystemInitializer::Init(ActorRef userSession, const FileSystemInitParams& params)
{
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "Initializing filespace with Azure blob object store...");
    }
    // The container is already set up when this returns, and the shared sequence receives the
    // prepared copy, not the caller's map.
    auto [prepared, version] = PrepareParams(params, InitializerMode::Initialize);
    return FileSystemInitHelper::Initialize(configManager, std::move(userSession), version,
                                            &prepared);
}

void AzureFileSystemInitializer::ChangeParams(const FileSystemInitParams& params,
                                              ActorRef userSession, FilespaceVersion version)
{
    // The reconfiguration's own demand for the secret comes first: the administrator check
    // would otherwise send an empty workspace token to the web service and report its refusal.
    FileSystemInitParamHelper::ValidateEncryptionModeOnReconfigure(params, version);
    // This check uses the version the caller gave. PrepareParams reads the stored version again,
    // and the version it returns is the one handed to Reconfigure.
    FileSystemInitHelper::CheckAdminPrivileges(params, version, std::move(userSession));
    auto [prepared, storedVersion] = PrepareParams(params, InitializerMode::Reconfigure);
    FileSystemInitHelper::Reconfigure(configManager, storedVersion, &prepared);
}

void AzureFileSystemInitializer::ValidateObjectStoreCredentials(const ObjectStoreCredentials&)
{
    THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
}

void AzureFileSystemInitializer::StoreObjectStoreCredentials(const ObjectStoreCredentials&)
{
    THROW_EXCEPTION(NotImplementedException("This operation is not implemented."));
}

FileSystemInitInfo AzureFileSystemInitializer::GetInfo() const
{
    FileSystemInitInfo info = FileSystemInitHelper::GetInitInfo(configManager);
    // MakeReconfigureParams takes its provider from here, so the name also reaches the parameters
    // of the temporary store.
    info.provider = "Azure";
    return info;
}

std::pair<FileSystemInitParams, FilespaceVersion>
AzureFileSystemInitializer::PrepareParams(const FileSystemInitParams& params, InitializerMode mode)
{
    // Only a reconfiguration has a stored version to start from; for a new filespace the parameter
    // helper starts from Unknown and works the version out.
    const FilespaceVersion startingVersion =
        mode == InitializerMode::Reconfigure
            ? FileSystemInitHelper::GetFilespaceVersion(configManager)
            : FilespaceVersion::Unknown;
    FileSystemInitParams copy = params;
    const FilespaceVersion version =
        FileSystemInitParamHelper(copy, startingVersion, mode).GetFilespaceVersion();
    // Both validations run before PrepareAzureEnvironment, so a refused version or block size
    // costs no store actor and touches no container.
    ValidateFilespaceVersion(version, mode);
    ValidateAzureParameters(&copy, mode);
    // The right side of an assignment is evaluated first (C++17), so the call still sees a missing
    // "bucketName" as missing. Were the element created first, SetUpContainer would be given an
    // empty name instead.
    copy["bucketName"] = PrepareAzureEnvironment(copy, mode);
    RemoveUnusedParameters(&copy);
    return {std::move(copy), version};
}

void AzureFileSystemInitializer::ValidateFilespaceVersion(FilespaceVersion version,
                                                          InitializerMode mode)
{
    // A reconfiguration passes with any version, because its filespace already exists.
    if (mode == InitializerMode::Initialize && version < FilespaceVersion::V3)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "Invalid filespace version: Azure support requires filespace version 3 or above"));
    }
}

void AzureFileSystemInitializer::ValidateAzureParameters(FileSystemInitParams* params,
                                                         InitializerMode mode) const
{
    // A reconfiguration needs neither step: its endpoint comes from the stored description in
    // MakeReconfigureParams, and its block size is not checked here.
    if (mode != InitializerMode::Initialize)
    {
        return;
    }
    const auto blockSize = params->find("blockSize");
    if (blockSize != params->end())
    {
        AzureFileSystemInitializerLocal::CheckBlockSize(blockSize->second);
    }
    // Only an absent endpoint takes the default: an empty one is refused when the store is made.
    if (params->find("endpoint") == params->end())
    {
        params->emplace("endpoint", GetDefaultAzureEndpointSuffix(configManager));
    }
}

std::string AzureFileSystemInitializer::PrepareAzureEnvironment(const FileSystemInitParams& params,
                                                                InitializerMode mode)
{
    FileSystemInitParams storeParameters;
    ObjectStoreCredentials credentials;
    if (mode == InitializerMode::Reconfigure)
    {
        // Credentials are filled in this branch only; in the other mode they stay empty and are
        // not used again, as the account's name and key travel within the parameters.
        std::tie(storeParameters, credentials) = MakeReconfigureParams(params);
    }
    else
    {
        storeParameters = params;
    }
    // Created outside the guarded call: if creation throws there is no actor to stop, and the
    // cleanup below can count on a valid reference.
    const ActorRef store = CreateAzureStore(storeParameters);
    return ExecuteWithAwaitingCleanup(
        [&] {
            std::string container = SetUpContainer(storeParameters, store, mode);
            if (mode == InitializerMode::Reconfigure)
            {
                // Stored only once SetUpContainer has returned, so credentials that fail the
                // container check never replace the stored ones.
                FileSystemInitHelper::StoreObjectStoreCredentials(configManager, credentials);
            }
            return container;
        },
        [&] {
            // Frees the fixed actor name for the next preparation, waiting at most the 300 seconds
            // given.
            actorSystem->StopActor(store, AzureFileSystemInitializerLocal::StopTimeoutSeconds);
        });
}

std::pair<FileSystemInitParams, ObjectStoreCredentials>
AzureFileSystemInitializer::MakeReconfigureParams(const FileSystemInitParams& params) const
{
    const FileSystemInitInfo info = GetInfo();
    const ObjectStoreCredentials credentials =
        FileSystemInitHelper::GetObjectStoreCredentials(params);
    // A changed endpoint or protocol is not taken from the caller: the store is reached where
    // the filespace already is.
    FileSystemInitParams storeParameters = {
        {"protocol", info.protocol},          {"provider", info.provider},
        {"endpoint", info.endpoint},          {"accessKeyId", credentials.accessKeyId},
        {"secretKey", credentials.secretKey},
    };
    // Copied only when present, so that a missing name stays missing for the permission check
    // rather than turning into an empty string.
    for (const char* name : {"bucketName", "objectPrefix"})
    {
        const auto found = params.find(name);
        if (found != params.end())
        {
            storeParameters[name] = found->second;
        }
    }
    return {std::move(storeParameters), credentials};
}

ActorRef AzureFileSystemInitializer::CreateAzureStore(const FileSystemInitParams& params) const
{
    using AzureFileSystemInitializerLocal::ValueOrEmpty;
    // An initialisation without an endpoint had the default filled in by ValidateAzureParameters,
    // so an empty value here was either given as such or came from the setting or the stored
    // description.
    const std::string endpoint = ValueOrEmpty(params, "endpoint");
    if (endpoint.empty())
    {
        THROW_EXCEPTION(
            InternalErrorException("Missing endpoint parameter for Azure initialization"));
    }
    // The match is exact, including case; any other text is taken as an endpoint suffix. With the
    // emulator neither protocol nor credentials are read, and the provider configuration stays
    // default-constructed.
    const bool emulated = endpoint == AzureFileSystemInitializerLocal::EmulatorEndpoint;
    ObjectStoreProviderConfig config;
    if (emulated)
    {
        if (IsEnabled(LogLevel::Warning))
        {
            Log(LogLevel::Warning, "Using emulated Azure blob storage!");
        }
    }
    else
    {
        const std::string protocol = ValueOrEmpty(params, "protocol");
        if (protocol.empty())
        {
            THROW_EXCEPTION(
                InternalErrorException("Missing required parameter for Azure initialization"));
        }
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, "Connecting to Azure blob storage via ", protocol,
                "; endpoint suffix: ", endpoint);
        }
        // Absent credentials go in as empty strings without a check here. Keep them out of the log
        // line above, which names only protocol and suffix.
        config = ObjectStoreProviderConfig(
            {ValueOrEmpty(params, "accessKeyId"), ValueOrEmpty(params, "secretKey")}, "", protocol,
            "", endpoint, {}, false, false);
    }
    // The factory captures everything by value, including a copy of the store options, so it
    // depends on neither this stack frame nor the initializer.
    return actorSystem->CreateActorOf(
        actorSystem->GetDefaultDispatcher(), AzureFileSystemInitializerLocal::TemporaryStoreName,
        [emulated, config, options = storeOptions] {
            return std::make_unique<AzureStore>(emulated, config, false, options);
        });
}

std::string AzureFileSystemInitializer::SetUpContainer(const FileSystemInitParams& params,
                                                       const ActorRef& store,
                                                       InitializerMode mode) const
{
    // Read from the configuration in both modes, before any container is touched, so creating and
    // checking apply the same rule about listing.
    const bool listRequired = FileSystemInitHelper::IsListBucketPermissionRequired(configManager);
    if (mode == InitializerMode::Initialize)
    {
        return FileSystemInitHelper::CreateBucket(params, store, filespaceId, listRequired);
    }
    return FileSystemInitHelper::CheckBucketPermissions(params, store, listRequired);
}

// Called after the temporary store has done its work, so the removal affects only what the shared
// sequences receive. Erasing an absent key does nothing.
void AzureFileSystemInitializer::RemoveUnusedParameters(FileSystemInitParams* params)
{
    params->erase("region");
    params->erase("storageClass");
}
