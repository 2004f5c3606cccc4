#pragma once

#include "Common/Log/Logger.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/MetaStoreStage.h"
#include "MetaStore/Common/Settings.h"
#include "MetaStore/Common/StageSnapshotParams.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MetaStore;
class MetaStoreCacheControl;
class SyncStore;
class TupleKeyStore;

// Makes the stages of a metadata store, one factory per kind of stage. BuildMetaStore decides
// the order; a factory that answers an empty pointer leaves its stage out of the chain. Every
// stage names its logger after the builder's parent logger, a point and the stage name.
class MetaStoreBuilderBase
{
public:
    // Not read by any builder of the client; kept so that other assemblies can pass them on.
    using SynchronizerCallback = std::function<void(const std::string&)>;

    virtual ~MetaStoreBuilderBase() = default;

    virtual std::shared_ptr<MetaStoreStage>
    CreateAdapterStage(const ClientMetaStoreParams& params) = 0;
    virtual std::shared_ptr<MetaStoreStage> CreateHashStage(const MetaStoreHashParams& params) = 0;
    virtual std::shared_ptr<MetaStoreStage> CreateIndexStage() = 0;
    virtual std::shared_ptr<MetaStoreStage> CreateViewStage() = 0;
    virtual std::shared_ptr<MetaStoreStage> CreateProcedureStage() = 0;
    // Empty settings are replaced by new, empty ones of the stage's own.
    virtual std::shared_ptr<MetaStoreStage>
    CreateCacheStage(SyncStore* store, std::shared_ptr<Settings> settings,
                     const std::vector<BoxedRange>& writeOnlyRanges) = 0;
    virtual std::shared_ptr<MetaStoreStage>
    CreateSynchronizerStage(NodeId nodeId, SyncStore* store, std::shared_ptr<Settings> settings,
                            std::vector<BoxedRange> ranges, SynchronizerCallback callback,
                            std::uint32_t number) = 0;
    virtual std::shared_ptr<MetaStoreStage> CreateSnapshotStage(TupleKeyStore* store,
                                                                MetaStoreCacheControl* cacheControl,
                                                                const StageSnapshotParams& params,
                                                                std::uint32_t number) = 0;
    virtual std::shared_ptr<MetaStoreStage>
    CreateVersionStage(NodeId nodeId, const std::vector<BoxedRange>& ranges,
                       std::uint32_t number) = 0;
    virtual std::shared_ptr<MetaStoreStage> CreatePartialValuesStage() = 0;
    // Stages made afterwards name their loggers after `parent`.
    virtual void SetLogger(const Logger& parent) = 0;
};

// The stages every chain shares, and the parent logger ("MetaStore" until SetLogger).
class MetaStoreBuilderCommon : public MetaStoreBuilderBase
{
public:
    MetaStoreBuilderCommon();

    std::shared_ptr<MetaStoreStage>
    CreateAdapterStage(const ClientMetaStoreParams& params) override;
    std::shared_ptr<MetaStoreStage> CreateIndexStage() override;
    std::shared_ptr<MetaStoreStage> CreateViewStage() override;
    std::shared_ptr<MetaStoreStage> CreateProcedureStage() override;
    std::shared_ptr<MetaStoreStage> CreatePartialValuesStage() override;
    void SetLogger(const Logger& parent) override;

protected:
    const Logger& GetParentLogger() const { return *logger; }

private:
    std::unique_ptr<Logger> logger;
};

// The client's stages: running checksum, cache, snapshots, synchroniser and version, made from
// the builder's own copy of the parameters.
class ClientMetaStoreBuilder : public MetaStoreBuilderCommon
{
public:
    explicit ClientMetaStoreBuilder(const ClientMetaStoreParams& params);

    std::shared_ptr<MetaStoreStage> CreateHashStage(const MetaStoreHashParams& params) override;
    std::shared_ptr<MetaStoreStage>
    CreateCacheStage(SyncStore* store, std::shared_ptr<Settings> settings,
                     const std::vector<BoxedRange>& writeOnlyRanges) override;
    // The synchroniser's parameters come from the builder's copy, not from the arguments.
    std::shared_ptr<MetaStoreStage> CreateSynchronizerStage(NodeId nodeId, SyncStore* store,
                                                            std::shared_ptr<Settings> settings,
                                                            std::vector<BoxedRange> ranges,
                                                            SynchronizerCallback callback,
                                                            std::uint32_t number) override;
    std::shared_ptr<MetaStoreStage> CreateSnapshotStage(TupleKeyStore* store,
                                                        MetaStoreCacheControl* cacheControl,
                                                        const StageSnapshotParams& params,
                                                        std::uint32_t number) override;
    std::shared_ptr<MetaStoreStage> CreateVersionStage(NodeId nodeId,
                                                       const std::vector<BoxedRange>& ranges,
                                                       std::uint32_t number) override;

private:
    const ClientMetaStoreParams params;
};

// A client store with its whole chain, linked but not opened. An exception of a stage leaves
// with the store destroyed.
std::unique_ptr<MetaStore> CreateClientMetaStore(const ClientMetaStoreParams& params);

// Adds the client chain to the store, bottom first: Adapter, Hash, Index, View, Procedure,
// Cache, Snapshot, ClientSynchronizer, Version, PartialValues. A null builder means a
// ClientMetaStoreBuilder of `params` for the call. An exception of a factory leaves at once, the
// stages added so far staying in the store.
void BuildMetaStore(MetaStore& store, const ClientMetaStoreParams& params,
                    MetaStoreBuilderBase* builder);

// Each range with both bounds boxed into the App key space, in order.
std::vector<BoxedRange> ToBoxedRanges(const std::vector<TupleRange>& ranges);
