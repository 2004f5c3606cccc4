/*
 * Makes the stages of a client metadata store and puts them together in a fixed order.
 * CreateClientMetaStore makes a builder and a store from the same parameters, has BuildMetaStore
 * call the factories one by one, and links the stages once the last has been added. The factories
 * draw on two sources, the arguments BuildMetaStore passes and the parameters the builder copied
 * when it was made, so both should describe the same store. Several stages also get a pointer back
 * to the store they are added to.
 */
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"

#include "Common/FileSpace/FilespaceVersion.h"
#include "KeyStore/SnapshotManager/ClientSnapshotConfig.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStore/MetaStoreView.h"
#include "MetaStore/MetaStoreCache/MetaStoreCache.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizer.h"

namespace {
// Each of the two stages that take settings gets an empty table of its own rather than none.
std::shared_ptr<Settings> OrEmptySettings(std::shared_ptr<Settings> settings)
{
    // Only a null pointer is replaced. A table that exists is passed through even when it holds
    // nothing, so the stage shares it with the caller.
    if (!settings)
    {
        return std::make_shared<BasicSettings>();
    }
    return settings;
}
} // namespace

// The logger exists from construction on, so the factories and GetParentLogger can dereference it
// without a check.
MetaStoreBuilderCommon::MetaStoreBuilderCommon()
    : logger(std::make_unique<Logger>("MetaStore"))
{}

// The key store and the read-only flag come from the argument, whereas the client's snapshot and
// synchroniser factories read the builder's copy. Passing BuildMetaStore a builder made from other
// parameters would mix the two sets in one chain.
std::shared_ptr<MetaStoreStage>
MetaStoreBuilderCommon::CreateAdapterStage(const ClientMetaStoreParams& params)
{
    return std::make_shared<MetaStoreAdapter>(*logger, params.keyStore, params.readOnly);
}

std::shared_ptr<MetaStoreStage> MetaStoreBuilderCommon::CreateIndexStage()
{
    return std::make_shared<MetaStoreIndex>(*logger);
}

std::shared_ptr<MetaStoreStage> MetaStoreBuilderCommon::CreateViewStage()
{
    return std::make_shared<MetaStoreView>(*logger);
}

std::shared_ptr<MetaStoreStage> MetaStoreBuilderCommon::CreateProcedureStage()
{
    return std::make_shared<MetaStoreProcedure>(*logger);
}

std::shared_ptr<MetaStoreStage> MetaStoreBuilderCommon::CreatePartialValuesStage()
{
    return std::make_shared<MetaStorePartialValues>(*logger);
}

void MetaStoreBuilderCommon::SetLogger(const Logger& parent)
{
    // The previous Logger is destroyed here, so a reference obtained earlier from GetParentLogger
    // must not be used after this call.
    logger = std::make_unique<Logger>(parent);
}

ClientMetaStoreBuilder::ClientMetaStoreBuilder(const ClientMetaStoreParams& params)
    : params(params)
{}

std::shared_ptr<MetaStoreStage>
ClientMetaStoreBuilder::CreateHashStage(const MetaStoreHashParams& hashParams)
{
    return std::make_shared<MetaStoreHash>(GetParentLogger(), hashParams);
}

std::shared_ptr<MetaStoreStage>
ClientMetaStoreBuilder::CreateCacheStage(SyncStore* store, std::shared_ptr<Settings> settings,
                                         const std::vector<BoxedRange>& writeOnlyRanges)
{
    // BuildMetaStore passes the store this stage is then added to, so the pointer carries no
    // ownership.
    return std::make_shared<MetaStoreCache>(GetParentLogger(), store,
                                            OrEmptySettings(std::move(settings)), writeOnlyRanges);
}

std::shared_ptr<MetaStoreStage> ClientMetaStoreBuilder::CreateSynchronizerStage(
    NodeId nodeId, SyncStore* store, std::shared_ptr<Settings> /*settings*/,
    std::vector<BoxedRange> /*ranges*/, SynchronizerCallback /*callback*/, std::uint32_t /*number*/)
{
    // The synchroniser holds no settings table: its settings reach it as setting lists
    // (OnSettingsChanged) and through the store's link.
    return std::make_shared<ClientSynchronizer>(GetParentLogger(), nodeId, store,
                                                params.synchronizerParams);
}

std::shared_ptr<MetaStoreStage> ClientMetaStoreBuilder::CreateSnapshotStage(
    TupleKeyStore* store, MetaStoreCacheControl* cacheControl,
    const StageSnapshotParams& stageParams, std::uint32_t /*number*/)
{
    // The snapshot stage wraps the plain filter itself, so it is given the builder's copy of
    // the caller's parameters; the count is the one passed in.
    MetaStoreSnapshotParams snapshotParams = params.snapshotParams;
    // Only the count follows the argument: with 5 in the builder's copy and 3 in stageParams the
    // stage gets 3, and every other field stays as copied. The change is made on a local, since
    // the builder's parameters are const.
    snapshotParams.count = stageParams.count;
    // The configuration object is handed over to the snapshot stage, while the store and cache
    // control inside it remain plain pointers.
    return std::make_shared<ClientSnapshot>(
        GetParentLogger(),
        std::make_unique<ClientSnapshotConfig>(store, cacheControl, FilespaceVersion::V10),
        snapshotParams);
}

std::shared_ptr<MetaStoreStage>
ClientMetaStoreBuilder::CreateVersionStage(NodeId nodeId, const std::vector<BoxedRange>& /*ranges*/,
                                           std::uint32_t /*number*/)
{
    // The node id is all this stage needs; the ranges and the number are there to match the base
    // signature.
    return std::make_shared<ClientMetaStoreVersion>(GetParentLogger(), nodeId);
}

std::unique_ptr<MetaStore> CreateClientMetaStore(const ClientMetaStoreParams& params)
{
    // A local is enough, because the builder is needed only while the factories run.
    ClientMetaStoreBuilder builder(params);
    auto store = std::make_unique<MetaStore>(params);
    BuildMetaStore(*store, params, &builder);
    // Linking has to wait until BuildMetaStore has added the whole chain, as a stage added later
    // would not be part of what is linked here.
    store->LinkStages();
    return store;
}

void BuildMetaStore(MetaStore& store, const ClientMetaStoreParams& params,
                    MetaStoreBuilderBase* builder)
{
    // Declared outside the if so that the default builder lives until the last factory call;
    // builder is only a plain pointer to it.
    std::unique_ptr<ClientMetaStoreBuilder> ownBuilder;
    if (builder == nullptr)
    {
        ownBuilder = std::make_unique<ClientMetaStoreBuilder>(params);
        builder = ownBuilder.get();
    }
    // The call order decides the chain, bottom first.
    store.AddStage(builder->CreateAdapterStage(params));
    store.AddStage(builder->CreateHashStage(params.hashParams));
    store.AddStage(builder->CreateIndexStage());
    store.AddStage(builder->CreateViewStage());
    store.AddStage(builder->CreateProcedureStage());
    // From here on stages receive the store itself, although it is still incomplete: with the
    // client builder it holds five stages at this point and is not linked. A stage's constructor
    // may therefore keep the pointer but must not count on calls through it reaching the full
    // chain.
    store.AddStage(
        builder->CreateCacheStage(&store, params.settings, ToBoxedRanges(params.writeOnlyRanges)));
    // The store is passed twice because it plays two roles, the key store to read from and the
    // cache control.
    store.AddStage(
        builder->CreateSnapshotStage(&store, &store, WrapSnapshotParams(params.snapshotParams), 0));
    // The client builder uses only the node id and the store of these arguments; the empty ranges,
    // the empty callback and the zero fill the base signature.
    store.AddStage(
        builder->CreateSynchronizerStage(params.nodeId, &store, params.settings, {}, {}, 0));
    store.AddStage(
        builder->CreateVersionStage(params.nodeId, ToBoxedRanges(params.writeOnlyRanges), 0));
    // Added last, so it ends up on top of the chain.
    store.AddStage(builder->CreatePartialValuesStage());
}

// The result has one entry for each input range, duplicates included, and an empty list gives an
// empty list.
std::vector<BoxedRange> ToBoxedRanges(const std::vector<TupleRange>& ranges)
{
    std::vector<BoxedRange> boxed;
    boxed.reserve(ranges.size());
    for (const TupleRange& range : ranges)
    {
        boxed.push_back(BoxedRange::FromTupleRange(range));
    }
    return boxed;
}
