#pragma once

// The initializer of filespaces whose data lives in S3 or an S3-compatible service (object-store
// type "s3"). It checks the S3 parameters, tries them on a short-lived store actor named
// "TemporaryObjectStore", creates the bucket of a new filespace or proves the bucket of an
// existing one, searches for a working proxy when the store refuses the direct connection, and
// hands the prepared parameters to FileSystemInitHelper, which writes them as settings.
//
// Every operation that needs a store creates its own "TemporaryObjectStore" and stops it before
// it returns, on success and failure alike; since the name is fixed, operations on initializers
// of one actor system must not overlap. Runs on the caller's thread or fiber; every call into an
// actor waits for its answer. No lock, no state between calls besides the constructor's
// arguments. Secret keys and decoded sandbox keys are never logged.

#include "Actors/ActorRef.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Log/Logger.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "FileSystem/Common/FileSystemInitParamHelper.h"
#include "FileSystem/Common/FileSystemInitializer.h"
#include "FileSystem/Common/S3FileSystemInitializerSettings.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <boost/uuid/uuid.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ActorSystem;
class ProxyResolverBase;
class UserCryptoConfig;

class S3FileSystemInitializer : public FileSystemInitializer, public Logger
{
public:
    // Makes the resolver of the proxy search from a name and a proxy override text (the search
    // passes "initializer" and no override).
    using ProxyResolverFactory = std::function<std::unique_ptr<ProxyResolverBase>(
        const std::string& name, const std::string& proxyOverride)>;

    // The stop limit of the temporary store, in seconds.
    static constexpr std::uint64_t StopTimeoutSeconds = 300;
    static constexpr const char* TemporaryStoreName = "TemporaryObjectStore";

    // `actorSystem` is where the temporary stores live (not owned). Without a factory the proxy
    // search uses a ProxyResolver, which asks the helper program beside this binary. The
    // temporary stores trust `trustAnchors` (empty: the system's authorities).
    S3FileSystemInitializer(ActorSystem* actorSystem, ActorRef configManager,
                            const boost::uuids::uuid& filespaceId,
                            ProxyResolverFactory proxyResolverFactory = {},
                            std::vector<TrustAnchorSource> trustAnchors = {});
    ~S3FileSystemInitializer() override;

    // A parameter map with "sandbox" is first replaced by MakeSandboxParams with the table of
    // the setting "InitializerTuning"."S3SandboxKeyTable". Returns the root user's key material.
    std::shared_ptr<UserCryptoConfig> Init(ActorRef userSession,
                                           const FileSystemInitParams& params) override;
    // Without a non-empty password (below V7) or workspace token (from V7 on) the
    // reconfiguration's InvalidArgumentException before anything is asked; then the
    // administrator check: a refusal ends the call before anything is tried or written.
    void ChangeParams(const FileSystemInitParams& params, ActorRef userSession,
                      FilespaceVersion version) override;
    // The permission probe of the stored bucket with these credentials and the stored
    // description; no proxy search. Throws what the probe throws.
    void ValidateObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;
    // Stores them as client and server credentials and raises "reconfigureSequence" by one.
    void StoreObjectStoreCredentials(const ObjectStoreCredentials& credentials) override;
    FileSystemInitInfo GetInfo() const override;

    virtual std::shared_ptr<UserCryptoConfig>
    InitializeFilespace(ActorRef userSession, const FileSystemInitParams& params);
    // Throws InvalidArgumentException "Both accessKeyId and secretKey parameters must be
    // provided!" for one key of the pair without the other, before any store is tried.
    virtual void ReconfigureFilespace(const FileSystemInitParams& params);
    // A new "TemporaryObjectStore" over the parameters; the caller stops it. Throws
    // InternalErrorException "Missing required parameter for S3 initialization" without
    // "protocol", or without both "region" and "endpoint"; InvalidArgumentException "Unknown
    // storage class: <text>"; the setting's refusal of a "virtualAddressing" or
    // "locationConstraint" text the stored setting would refuse; and what the proxy parser
    // throws for "proxy".
    virtual ActorRef CreateS3Store(ActorSystem* actorSystem,
                                   const FileSystemInitParams& params) const;

    // The parameters with "accessKeyId" and "secretKey" decoded from Base64 and unscrambled:
    // each byte XOR the table byte at its position modulo 35. Other parameters pass unchanged.
    // Throws InvalidArgumentException "Access and secret key are required" when either is
    // missing, "Invalid sandbox key <name>: not Base64 text" when one does not decode.
    static FileSystemInitParams MakeSandboxParams(const FileSystemInitParams& params,
                                                  const SandboxKeyTable& table);

    // The bucket step on a temporary store (stopped before returning), with the proxy search
    // when the direct connection is refused and no "proxy" is given; returns the bucket name.
    // With "proxy" given a refusal is rethrown as it is; otherwise, when no detected proxy
    // works, ObjectStoreAuthException with the first refusal's message.
    std::string PrepareS3Environment(const FileSystemInitParams& params,
                                     InitializerMode mode) const;

    // At initialisation, "storageClass" below V6: InvalidArgumentException "Storage class
    // parameter is supported for V6 or newer filespaces only.".
    static void ValidateStorageClassParameterUsage(const FileSystemInitParams& params,
                                                   InitializerMode mode,
                                                   const FileSystemInitParamHelper& helper);

    // The parameters checked (encryption, version, storage class) and then, their bucket step
    // done, with "bucketName" set to its bucket; and the resolved version.
    std::pair<FileSystemInitParams, FilespaceVersion>
    PrepareInitParams(const FileSystemInitParams& params, InitializerMode mode) const;

    // A new filespace's bucket created or checked (FileSystemInitHelper::CreateBucket), or an
    // existing filespace's bucket proved (FileSystemInitHelper::CheckBucketPermissions);
    // returns its name.
    std::string SetUpBucket(const FileSystemInitParams& params, const ActorRef& store,
                            InitializerMode mode) const;

    // Reconfigures the store with each detected proxy in turn (direct entries skipped) until
    // the bucket step passes; the bucket name, or none when no proxy worked. A refusal moves on
    // to the next proxy; any other error ends the search.
    std::optional<std::string> TryDetectedProxies(const FileSystemInitParams& params,
                                                  const ActorRef& store,
                                                  InitializerMode mode) const;

private:
    SandboxKeyTable ReadSandboxKeyTable() const;

    ActorSystem* actorSystem;
    ActorRef configManager;
    boost::uuids::uuid filespaceId;
    ProxyResolverFactory proxyResolverFactory;
    std::vector<TrustAnchorSource> trustAnchors;
};
