#pragma once

// The parameter and settings side of creating, reconfiguring and re-parameterising a filespace:
// the parameter map every initialisation sequence receives, its credential keys, the readers of
// the stored initialisation settings, the description of the stored object-store configuration,
// and the writing of parameters as global settings of "FilespaceConfig" and "FilespaceInit".
//
// Every access to the configuration manager is a blocking call at priority 0 on the reference the
// caller passes (CallActor: inside an actor the fiber is suspended, outside the thread blocks).
// No function keeps state.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Auth/Principal.h"
#include "FileSystem/Auth/V6/PrincipalManagerTypes.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "Session/Authentication/UserCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

class UserCryptoConfig;

// Parameter name to text value, compared byte by byte.
using FileSystemInitParams = std::map<std::string, std::string>;

// The stored description of a filespace's object store. A setting the section does not return
// leaves its field empty, zero or false.
struct FileSystemInitInfo
{
    std::string protocol;
    // Bytes (the stored KiB times 1024).
    std::uint64_t blockSize = 0;
    std::string objectStore;
    std::string provider;
    std::string region;
    std::string endpoint;
    FilespaceVersion filespaceVersion{0};
    // The stored object-store type is not empty.
    bool initialized = false;
    bool locationConstraint = false;
    bool virtualAddressing = false;
    std::string bucketName;
    std::string objectPrefix;
};

class FileSystemInitHelper
{
public:
    // The parameters' "accessKeyId" and "secretKey" (empty texts allowed); empty credentials
    // when neither is there. Throws InvalidArgumentException "Both accessKeyId and secretKey
    // parameters must be provided!" when only one is.
    static ObjectStoreCredentials GetObjectStoreCredentials(const FileSystemInitParams& params);

    // The pair when both keys are there, else empty credentials; in every case the four
    // credential keys (client and server pair) leave the map.
    static ObjectStoreCredentials ExtractObjectStoreCredentials(FileSystemInitParams* params);

    // Takes the credentials out of the map and, when their access key id is not empty, puts
    // them back as the client and as the server pair (server keys given by the caller never
    // survive), then StoreInitParams.
    static void NormalizeAndStoreParams(const ActorRef& configManager, FileSystemInitParams* params,
                                        FilespaceVersion version);

    // Adds the placeholder keys "RSAPublic" and "RSAPrivate" where absent, sets
    // "filespaceVersion", removes "password", "workspaceAccessToken" and "proxy" (never stored),
    // and writes the map, deleting the stored optional settings the map lacks.
    static void StoreInitParams(const ActorRef& configManager, FileSystemInitParams* params,
                                FilespaceVersion version);

    // Writes every parameter that names a "FilespaceConfig" or "FilespaceInit" setting (letter
    // case ignored in that lookup; the credential table by version) as a global setting, then
    // deletes the named settings. A value its definition refuses throws before anything is
    // written; other parameters are skipped.
    static void WriteInitSettings(const ActorRef& configManager, const FileSystemInitParams& params,
                                  FilespaceVersion version,
                                  const std::vector<std::string>& keysToDelete);

    // Those of "virtualAddressing", "locationConstraint", "region" and "endpoint" the map lacks,
    // in this order (exact comparison).
    static std::vector<std::string> GetAbsentOptionalKeys(const FileSystemInitParams& params);

    // Stores the pair as client and server credentials (empty values too) and raises the stored
    // "reconfigureSequence" by one.
    static void StoreObjectStoreCredentials(const ActorRef& configManager,
                                            const ObjectStoreCredentials& credentials);

    // Readers of the stored settings.
    // V3 when nothing is stored.
    static FilespaceVersion GetFilespaceVersion(const ActorRef& configManager);
    static std::uint64_t GetReconfigureSequence(const ActorRef& configManager);
    static std::string GetServerRSAPublicKey(const ActorRef& configManager);
    static bool IsListBucketPermissionRequired(const ActorRef& configManager);
    // Bytes; 262144 when nothing is stored.
    static std::uint64_t GetBlockSize(const ActorRef& configManager);
    // Empty when nothing is stored.
    static std::string GetObjectStoreType(const ActorRef& configManager);
    // The value stored in the global scope; false when none is.
    static bool TryGetStoredSetting(const ActorRef& configManager, const std::string& section,
                                    const std::string& name, Config::Setting* out);

    static FileSystemInitInfo GetInitInfo(const ActorRef& configManager);

    // Inserts the description's texts (also empty ones) and set flags ("true") where the map
    // lacks the key.
    static void AddInitInfoParams(const FileSystemInitInfo& info, FileSystemInitParams* params);

    // A new map with the client pair, completed with the description.
    static FileSystemInitParams MakeCredentialParams(const ObjectStoreCredentials& credentials,
                                                     const FileSystemInitInfo& info);

    // Whether the parameter names a part of the object-store configuration (credentials,
    // provider, addressing, bucket, proxy, prefix); exact comparison.
    static bool IsObjectStoreParameter(const std::string& name);

    // --- Proving the credentials in the bucket ---
    // Writes, reads back, lists (when asked), inspects and deletes a probe object under the
    // prefix; every object-store refusal becomes ObjectStoreAuthException naming the step.
    static void CheckObjectStorePermissions(ActorRef objectStore, const std::string& bucketName,
                                            const std::string& objectPrefix,
                                            bool listPermissionRequired);
    // The probe on the parameters' "bucketName" and "objectPrefix"; returns the bucket name.
    static std::string CheckBucketPermissions(const FileSystemInitParams& params,
                                              ActorRef objectStore, bool listPermissionRequired);
    // The prefix, "/" and a fresh UUID; the bare UUID for an empty prefix.
    static std::string MakeProbeObjectName(const std::string& objectPrefix);

    // Runs the operation and returns its result. An ObjectStoreException leaving it is logged at
    // error level as "Operation <name> failed! Reason: " and its message, and becomes
    // ObjectStoreAuthException "Operation <name> failed!": the caller learns the step, the log the
    // store's reason. Any other exception passes unchanged.
    template <typename Operation>
    static std::invoke_result_t<Operation&> ExecuteAndLogOnError(Operation&& operation,
                                                                 const std::string& name)
    {
        std::string reason;
        try
        {
            return std::invoke(operation);
        }
        catch (const ObjectStoreException&)
        {
            reason = CurrentExceptionToString("", ExceptionDetails::Brief);
        }
        const std::string message = "Operation " + name + " failed!";
        LogRefusal(message + " Reason: " + reason);
        THROW_EXCEPTION(ObjectStoreAuthException(message));
    }

    // Returns when the operation throws ExpectedError. When it succeeds, or throws another
    // ObjectStoreException, the refusal ("Operation <name> expected to fail, but was successful!"
    // or "Operation <name> failed unexpected: " and its message) is logged at error level and
    // thrown as ObjectStoreAuthException. Any other exception passes unchanged.
    template <typename ExpectedError, typename Operation>
    static void ExecuteAndExpectError(Operation&& operation, const std::string& name)
    {
        std::string message;
        try
        {
            std::invoke(operation);
            message = "Operation " + name + " expected to fail, but was successful!";
        }
        catch (const ExpectedError&)
        {
            return;
        }
        catch (const ObjectStoreException&)
        {
            message = "Operation " + name + " failed unexpected: " +
                      CurrentExceptionToString("", ExceptionDetails::Brief);
        }
        LogRefusal(message);
        THROW_EXCEPTION(ObjectStoreAuthException(message));
    }

    // Test seam: while one lives, the probe's pauses between writes to a bucket not yet visible
    // call `pause` instead of sleeping the thread. One at a time; product code never makes one.
    class ScopedProbePause
    {
    public:
        explicit ScopedProbePause(std::function<void(std::chrono::seconds)> pause);
        ~ScopedProbePause();
        ScopedProbePause(const ScopedProbePause&) = delete;
        ScopedProbePause& operator=(const ScopedProbePause&) = delete;
    };

    // --- The bucket of a new filespace ---
    // The named or derived bucket, created when missing and proved by the probe; a bucket this
    // call created is deleted again when the probe fails.
    static std::string CreateBucket(const FileSystemInitParams& params, ActorRef objectStore,
                                    const boost::uuids::uuid& filespaceId,
                                    bool listPermissionRequired);
    static std::string GetBucketName(const FileSystemInitParams& params, ActorRef objectStore,
                                     const boost::uuids::uuid& filespaceId);
    // True when it created the bucket.
    static bool EnsureBucket(ActorRef objectStore, const std::string& bucketName,
                             const std::string& objectPrefix);
    static void DeleteCreatedBucket(ActorRef objectStore, const std::string& bucketName,
                                    const std::string& objectPrefix);

    // --- Root user, configuration-manager login, administrator check ---
    // Takes "password" out of the map (also when the user session then refuses it) and creates
    // the root user with it (an empty password when absent); the session's refusals pass.
    static Auth::V6::CreatedLogin CreateRootLogin(ActorRef userSession,
                                                  FileSystemInitParams* params);
    // Hands the manager the user's keys and the hub's public key (stored as FilespaceInit
    // serverRSAPublic), then has it set up the common config key. Throws InvalidStateException
    // "The filespace is not initialized in a secure way." when no hub key is stored; the manager
    // is then told nothing.
    static void LogInAndInitializeConfigManager(const ActorRef& configManager,
                                                const std::shared_ptr<UserCryptoConfig>& userCrypto,
                                                const FilespaceVersion& version);
    // Returns when the session's current user proves administrator rights with the credentials
    // of MakeAdminCredentials; the session's refusal ("Insufficient privileges!") passes.
    static void CheckAdminPrivileges(const FileSystemInitParams& params, FilespaceVersion version,
                                     ActorRef userSession);
    // The principal's key with, above version 6, "workspaceAccessToken" as the token, else
    // "password" as the password; empty when the parameter is absent, the other left empty.
    static Auth::UserCredentials MakeAdminCredentials(const FileSystemInitParams& params,
                                                      const Auth::Principal& principal,
                                                      FilespaceVersion version);

    // --- The sequences the initializers run ---
    // Each step's failure ends a sequence as it is; nothing done before is undone.
    // Root user, the manager's login, then the parameters as settings. Returns the new root
    // user's key material.
    static std::shared_ptr<UserCryptoConfig> Initialize(ActorRef configManager,
                                                        ActorRef userSession,
                                                        const FilespaceVersion& version,
                                                        FileSystemInitParams* params);
    // The parameters as settings with "reconfigureSequence" one above the stored one (a given
    // value is replaced); nobody logs in.
    static void Reconfigure(ActorRef configManager, const FilespaceVersion& version,
                            FileSystemInitParams* params);
    // The administrator check, then the parameters' credentials (both keys or none) through the
    // validation, then stored with the next sequence. The validation throws to refuse the new
    // credentials; nothing is written before it passes.
    static void ChangeParams(const ActorRef& configManager, const ActorRef& userSession,
                             const FileSystemInitParams& params,
                             const std::function<void(const ObjectStoreCredentials&)>& validate);

private:
    // Writes the text at error level on the default logger, when it admits that level.
    static void LogRefusal(const std::string& text);
};
