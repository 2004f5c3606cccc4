/*
 * Checks how a client store's chain of stages is put together from a builder's factories.
 * BuildMetaStore calls the factories and adds what they return, and LinkStages then joins the
 * stages, which is why the tests that build by hand call it before they read the chain. The chain
 * is compared by logger name, since each stage's logger carries the builder's logger name and its
 * own. SelectiveBuilder steps in at two factories to drop a stage, fail one or record arguments.
 * The last test stands apart and covers the wrapping of snapshot filters.
 */
#include "MetaStore/MetaStoreClient/MetaStoreBuilder.h"

#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStoreSynchronizer/SynchronizerTestSupport.h"

#include <Poco/Logger.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The settings are null on purpose: the test of the cache's arguments relies on it and puts in its
// own table later.
ClientMetaStoreParams BuilderTestParams()
{
    return ClientMetaStoreParams(
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()), 7, nullptr,
        SyncTest::HashParams());
}

// The logger names of the store's stages, bottom first.
std::vector<std::string> ChainNames(const MetaStore& store)
{
    std::vector<std::string> names;
    // The walk starts at the topmost stage and goes down, so each name is put in front of those
    // found before: PartialValues, then Version, gives Version, PartialValues.
    for (MetaStoreStage* stage = store.FindStage<MetaStoreStage>(); stage != nullptr;
         stage = stage->GetNextStage())
    {
        names.insert(names.begin(), stage->GetPocoLogger().name());
    }
    return names;
}

// Joins with a dot, so the parent MetaStore and the name Hash give MetaStore.Hash.
std::vector<std::string> Prefixed(const std::string& parent, const std::vector<std::string>& names)
{
    std::vector<std::string> prefixed;
    for (const std::string& name : names)
    {
        prefixed.push_back(parent + "." + name);
    }
    return prefixed;
}

// Bottom first, as ChainNames returns it. The tests below count on View being at index 3, with
// Adapter, Hash and Index before it.
const std::vector<std::string> ClientChain = {
    "Adapter",   "Hash",         "Index",    "View",
    "Procedure", "Cache",        "Snapshot", "ClientSynchronizer",
    "Version",   "PartialValues"};

// Leaves out one stage, or fails one, and records the settings the two settings-taking
// factories were handed.
class SelectiveBuilder : public ClientMetaStoreBuilder
{
public:
    using ClientMetaStoreBuilder::ClientMetaStoreBuilder;

    std::shared_ptr<MetaStoreStage> CreateViewStage() override
    {
        // Failure is looked at before dropping, so with both flags set the factory throws.
        if (failView)
        {
            throw std::runtime_error("no view today");
        }
        return dropView ? nullptr : ClientMetaStoreBuilder::CreateViewStage();
    }
    std::shared_ptr<MetaStoreStage> CreateCacheStage(SyncStore* store,
                                                     std::shared_ptr<Settings> settings,
                                                     const std::vector<BoxedRange>& ranges) override
    {
        // Recorded before the real factory runs with the same arguments, so the chain is built as
        // usual.
        cacheSettings = settings;
        cacheRanges = ranges;
        return ClientMetaStoreBuilder::CreateCacheStage(store, settings, ranges);
    }

    bool dropView = false;
    bool failView = false;
    std::shared_ptr<Settings> cacheSettings;
    std::vector<BoxedRange> cacheRanges;
};

} // namespace

TEST(MetaStoreBuilderTest, ClientChainInOrderWithLoggersNamedAfterTheParent)
{
    const ClientMetaStoreParams params = BuilderTestParams();
    std::unique_ptr<MetaStore> store = CreateClientMetaStore(params);
    EXPECT_EQ(ChainNames(*store), Prefixed("MetaStore", ClientChain));
    EXPECT_FALSE(store->IsOpen());

    // A null builder gives the same chain as CreateClientMetaStore, but here the caller has to
    // link the stages.
    MetaStore other(params);
    BuildMetaStore(other, params, nullptr);
    other.LinkStages();
    EXPECT_EQ(ChainNames(other), Prefixed("MetaStore", ClientChain));

    // The parameters are unchanged, so the new prefix can come only from the builder's logger,
    // which is set before the build.
    ClientMetaStoreBuilder renamed(params);
    renamed.SetLogger(Logger("Node7Store"));
    MetaStore third(params);
    BuildMetaStore(third, params, &renamed);
    third.LinkStages();
    EXPECT_EQ(ChainNames(third), Prefixed("Node7Store", ClientChain));
}

TEST(MetaStoreBuilderTest, EmptyFactoryResultLeavesItsStageOut)
{
    const ClientMetaStoreParams params = BuilderTestParams();
    SelectiveBuilder builder(params);
    builder.dropView = true;
    MetaStore store(params);
    BuildMetaStore(store, params, &builder);
    store.LinkStages();

    std::vector<std::string> expected = ClientChain;
    // Index 3 is View; the stages on both sides of the gap must still be linked to each other.
    expected.erase(expected.begin() + 3);
    EXPECT_EQ(ChainNames(store), Prefixed("MetaStore", expected));
}

TEST(MetaStoreBuilderTest, FailingFactoryStopsTheBuildWithTheStagesBeforeIt)
{
    const ClientMetaStoreParams params = BuilderTestParams();
    SelectiveBuilder builder(params);
    builder.failView = true;
    MetaStore store(params);
    EXPECT_THROW(BuildMetaStore(store, params, &builder), std::runtime_error);
    // The exception leaves the three stages already added in the store, and they can still be
    // linked and walked.
    store.LinkStages();
    EXPECT_EQ(ChainNames(store), Prefixed("MetaStore", {"Adapter", "Hash", "Index"}));
}

TEST(MetaStoreBuilderTest, CacheGetsTheSettingsAndTheWriteOnlyRangesBoxed)
{
    ClientMetaStoreParams params = BuilderTestParams();
    // Two different ranges, so that a lost or swapped one shows.
    params.writeOnlyRanges = {TupleRange(MakeTuple("a"), MakeTuple("b")),
                              TupleRange(MakeTuple("x"), MakeTuple("y"))};
    SelectiveBuilder builder(params);
    MetaStore store(params);
    BuildMetaStore(store, params, &builder);

    // Empty settings stay empty in the parameters; the factory makes its own table.
    EXPECT_EQ(builder.cacheSettings, nullptr);
    EXPECT_EQ(params.settings, nullptr);
    // This also proves that the cache factory ran: the null settings above would look the same had
    // it never been called.
    EXPECT_EQ(builder.cacheRanges, ToBoxedRanges(params.writeOnlyRanges));
    ASSERT_EQ(builder.cacheRanges.size(), 2u);
    EXPECT_EQ(builder.cacheRanges[1], BoxedRange::FromTupleRange(params.writeOnlyRanges[1]));

    auto settings = std::make_shared<BasicSettings>();
    params.settings = settings;
    // A new builder is needed because a builder is given its parameters when it is constructed.
    SelectiveBuilder shared(params);
    MetaStore second(params);
    BuildMetaStore(second, params, &shared);
    // Shared pointers compare by address, so the factory must get this very table and not an equal
    // copy.
    EXPECT_EQ(shared.cacheSettings, settings);
}

TEST(MetaStoreBuilderTest, WrappedSnapshotFilterSeesPlainKeysAndValues)
{
    const BoxedKey key(KeySpaces::App, MakeTuple("dir", "file"));
    const BoxedValue value = BoxedValue::FromValue(MakeTuple("payload"));

    // A null filter becomes one that accepts every record. It is tested for being set first,
    // because calling an empty std::function throws.
    const StageSnapshotParams everything = WrapSnapshotParams(MetaStoreSnapshotParams{3, nullptr});
    EXPECT_EQ(everything.count, 3u);
    ASSERT_TRUE(everything.filter);
    EXPECT_TRUE(everything.filter(key, value));

    std::vector<std::string> seen;
    MetaStoreSnapshotParams params;
    params.filter = [&seen](const ConstKeyValue& record) {
        seen.push_back(record.key.ToString() + "=" + record.value.ToString());
        // Refuses, so that the result below cannot be mistaken for that of the accepting filter
        // above.
        return false;
    };
    const StageSnapshotParams wrapped = WrapSnapshotParams(params);
    EXPECT_FALSE(wrapped.filter(key, value));
    ASSERT_EQ(seen.size(), 1u);
    // The user's filter sees the plain tuples, without the key space and the boxing that the
    // stage's records carry.
    EXPECT_EQ(seen[0], MakeTuple("dir", "file").ToString() + "=" + MakeTuple("payload").ToString());
}
