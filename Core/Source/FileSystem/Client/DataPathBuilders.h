#pragma once

#include "Actors/ActorRef.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "BlockStore/LogStore/LogStoreParams.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/FileSystem/PathPair.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Time/MonotonicClock.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/BlockStoreLayers.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "ObjectStore/Common/ObjectStore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Actor;
class ActorSystem;
class FsSettingsAccessor;

// The creating operations of a filespace's data path: each makes one actor of the block-store
// chain on the actor system's main dispatcher under its fixed name, over the nearest stage
// already present beneath its position in the client's layer table, and stores the new reference
// at its position. The client runs them bottom up (scheduler, log store, data cache, encryption,
// compression, file store), after "ClientConfigManager" and "GlobalKeystore" exist: the stages
// register with the configuration manager when they start.
//
// Each operation reads what it needs (settings included) before the actor system is asked, so a
// failure to read creates nothing. A name already registered fails with the actor system's
// InvalidArgumentException "Actor '<name>' already exists in the actor system." and leaves the
// table as it was. Settings are read through FsSettingsAccessor, which blocks outside an actor:
// run these on a thread that the actor system does not need.
namespace DataPath {

inline constexpr const char* ObjectSchedulerName = "ObjectScheduler";
inline constexpr const char* LogStoreName = "LogStore";
inline constexpr const char* DataCacheName = "DataCache";
inline constexpr const char* CryptoStoreName = "CryptoStore";
inline constexpr const char* CompressorName = "Compressor";
inline constexpr const char* FileStoreName = "FileStore";

// Milliseconds between the scheduler's probes of a quiet object store.
inline constexpr std::uint64_t SchedulerPingIntervalMs = 5000;
// The scheduler's congestion windows follow the store's answers (AIMD).
inline constexpr bool SchedulerAimdEnabled = true;
// LZ4 at its default speed.
inline constexpr std::int32_t CompressorAcceleration = 1;

// What the client knows of its filespace and hands every builder.
struct DataPathInputs
{
    // "ClientConfigManager": the stages' settings, and the filespace's stored settings.
    ActorRef configManager;
    // "GlobalKeystore": the local key store the log store keeps the file layouts in.
    ActorRef globalKeystore;
    NodeId nodeId;
    FilespaceVersion filespaceVersion;
    // -1 for the live filespace, else the snapshot the client serves.
    std::int32_t snapshotId = -1;
};

// The scheduler's settings-dependent inputs.
struct ObjectSchedulerSetup
{
    std::string bucketName;
    std::string objectPrefix;
    std::shared_ptr<ObjectStore::ErrorRetryPolicy> errorRetryPolicy;
};

// How the local block cache is kept.
struct DataCacheSetup
{
    // The tuning setting "cache.inmemory": a memory-only cache; the fields below are unused.
    bool inMemory = false;
    // The client's folders, under which the persistent cache lies.
    PathPair folders;
    KeyStoreFatalErrorHandler fatalErrorHandler;
    // Chosen from the start-up guard's state.
    CacheResetPolicy resetPolicy = CacheResetPolicy::Keep;
    // The process configuration key "requireCacheDirExists".
    bool requireCacheDir = false;
    // "DataCache" settings that replace the configured ones (persistent cache).
    std::vector<Config::Setting> overrides;
};

// "FilespaceConfig"."bucketName" (required: InvalidKeyException "Invalid key
// FilespaceConfig.bucketName" when nothing is stored), "objectPrefix" (empty when absent) and the
// retry policy of "provider" (ObjectStore::MakeErrorRetryPolicy; retry only retriable errors
// without the setting).
ObjectSchedulerSetup ReadObjectSchedulerSetup(const FsSettingsAccessor& settings);

// The log store's parameters: bucket and prefix as for the scheduler, and node id, filespace
// version and snapshot id from the inputs. "FsMigration"."InitialFSVersion", unless absent, empty
// or 0 (no version saved), must name a supported version (InvalidArgumentException "Invalid
// version: <text>").
BlockStore::LogStoreParams ReadLogStoreParams(const FsSettingsAccessor& settings,
                                              const DataPathInputs& inputs);

// "ObjectScheduler" over the object store, with the setup read from the settings, the interval
// and AIMD; the proxy resolver may be empty.
ActorRef CreateObjectStoreScheduler(ActorSystem& system, BlockStoreLayers& layers,
                                    const DataPathInputs& inputs,
                                    std::unique_ptr<ProxyResolverBase> proxyResolver);
// The same with the setup given, reading nothing.
ActorRef CreateObjectStoreScheduler(ActorSystem& system, BlockStoreLayers& layers,
                                    const DataPathInputs& inputs, ObjectSchedulerSetup setup,
                                    std::unique_ptr<ProxyResolverBase> proxyResolver);

// "LogStore" over the scheduler (or the object store), with "GlobalKeystore" and the parameters
// read from the settings; then logs "Using bucket with name: <bucket>" at information level.
ActorRef CreateLogStore(ActorSystem& system, BlockStoreLayers& layers,
                        const DataPathInputs& inputs);
// The same with the parameters given, reading nothing.
ActorRef CreateLogStore(ActorSystem& system, BlockStoreLayers& layers, const DataPathInputs& inputs,
                        BlockStore::LogStoreParams params);

// "DataCache" over the log store (or what lies below), with the scheduler's reference.
ActorRef CreateCache(ActorSystem& system, BlockStoreLayers& layers, const DataPathInputs& inputs,
                     DataCacheSetup setup);

// "CryptoStore" with a new IV generator, and "Compressor" with a new LZ4 codec; each tells the
// data cache of the table to drop a block it cannot transform back.
ActorRef CreateCryptoStore(ActorSystem& system, BlockStoreLayers& layers);
ActorRef CreateCompressor(ActorSystem& system, BlockStoreLayers& layers);

// Makes the file-store actor for a snapshot number (the live filespace's -1 arrives as
// 4294967295) over the downstream reference; may return null when there is none to make.
using SnapshotFileStoreFactory =
    std::function<std::unique_ptr<Actor>(ActorRef downstream, std::uint32_t snapshotId)>;

// The client's file-store factory: a FileStore::FileStoreActor over the downstream for the
// snapshot number, with "GlobalKeystore" and the node id of the inputs, the time-sync actor
// ("TimeSyncActor"; empty: none, the store then keeps the local clock) and the clock factory of
// its time provider (empty: the process's steady clock). Never null.
SnapshotFileStoreFactory MakeSnapshotFileStoreFactory(const DataPathInputs& inputs,
                                                      ActorRef timeSync,
                                                      MonotonicClockFactory clockFactory);

// "FileStore" from the factory, over the nearest stage below it. When the factory makes nothing,
// no actor is created, the table's position is cleared and the result is empty.
ActorRef CreateFileStoreActor(ActorSystem& system, BlockStoreLayers& layers,
                              const DataPathInputs& inputs,
                              const SnapshotFileStoreFactory& factory);

} // namespace DataPath
