#include "FileSystem/Client/DataPathBuilders.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/Compressor/CompressorSettings.h"
#include "BlockStore/CryptoStore/CryptoStoreSettings.h"
#include "BlockStore/LogStoreTestSupport.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/FsSettingsAccessor.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "ObjectStore/Common/ErrorRetryPolicy.h"
#include "Support/ConfigManager/StoredSettingsManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DataPathBuildersTestLocal {

using DataPath::DataPathInputs;

// The text of what the call throws, or "" when it does not throw.
template <typename Function>
std::string ErrorOf(Function function)
{
    try
    {
        function();
    }
    catch (...)
    {
        return CurrentExceptionToString("", ExceptionDetails::Brief);
    }
    return "";
}

bool Contains(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

// A layer table with references of distinct placeholder actors at the positions given.
struct Layers
{
    explicit Layers(const std::vector<BlockStoreLayer>& filled)
    {
        refs.resize(BlockStoreLayers::Count);
        for (const BlockStoreLayer position : filled)
        {
            auto ref = std::shared_ptr<ActorRefBase>(std::make_shared<NamedRef>(position));
            refs[static_cast<std::size_t>(position)] = ref;
            table.Set(position, ref);
        }
    }

    // A reference that is never sent to.
    class NamedRef : public ActorRefBase
    {
    public:
        explicit NamedRef(BlockStoreLayer position)
            : position(position)
        {}
        void Tell(std::unique_ptr<Message>, ActorHostBase*) override {}
        std::string GetName() const override
        {
            return std::to_string(static_cast<std::size_t>(position));
        }
        ActorState GetState() const override { return ActorState::Undefined; }

        BlockStoreLayer position;
    };

    BlockStoreLayers table;
    std::vector<ActorRef> refs;
};

// The position of the reference FindLowerBlockStore answers for each position, "-" for none.
std::string LowerOfEach(const BlockStoreLayers& table)
{
    std::string lower;
    for (std::size_t i = 0; i < BlockStoreLayers::Count; ++i)
    {
        const ActorRef found = table.FindLowerBlockStore(static_cast<BlockStoreLayer>(i));
        lower += found ? found->GetName() : "-";
    }
    return lower;
}

TEST(BlockStoreLayersTest, FindLowerBlockStoreSkipsEmptyLayers)
{
    using L = BlockStoreLayer;
    struct Case
    {
        std::vector<BlockStoreLayer> filled;
        std::string lower;
    };
    const std::vector<Case> cases = {
        {{}, "-------"},
        {{L::ObjectStore, L::ObjectScheduler, L::LogStore, L::DataCache, L::CryptoStore,
          L::Compressor, L::FileStore},
         "-012345"},
        // No scheduler and no encryption: the log store sits on the object store, compression
        // on the data cache.
        {{L::ObjectStore, L::LogStore, L::DataCache, L::Compressor}, "-002335"},
        // Only the top: nothing is below anything.
        {{L::FileStore}, "-------"},
        {{L::ObjectStore, L::FileStore}, "-000000"},
    };
    for (const Case& test : cases)
    {
        Layers layers(test.filled);
        EXPECT_EQ(LowerOfEach(layers.table), test.lower) << test.lower;
    }

    // Clearing a position exposes the one below it.
    Layers layers({L::ObjectStore, L::LogStore, L::DataCache});
    layers.table.Set(L::DataCache, nullptr);
    EXPECT_EQ(LowerOfEach(layers.table), "-002222");
}

TEST(BlockStoreLayersTest, PositionOutsideTheTableIsRefused)
{
    Layers layers({BlockStoreLayer::ObjectStore});
    const auto outside = static_cast<BlockStoreLayer>(7);
    EXPECT_TRUE(Contains(ErrorOf([&] { layers.table.FindLowerBlockStore(outside); }),
                         "No block-store layer at position 7"));
    EXPECT_THROW(layers.table.Set(outside, layers.refs[0]), InvalidArgumentException);
    EXPECT_THROW(layers.table.Get(outside), InvalidArgumentException);
    EXPECT_EQ(LowerOfEach(layers.table), "-000000");
}

using ConfigTest::StoredSettingsManager;

// The builders that read settings, on a threaded actor system: outside an actor the reads block
// until the manager answers.
class DataPathSettingsTest : public ::testing::Test
{
protected:
    DataPathSettingsTest()
    {
        inputs.configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [this] {
                auto created = std::make_unique<StoredSettingsManager>();
                manager = created.get();
                return created;
            });
        inputs.nodeId = 42;
        inputs.filespaceVersion = FilespaceVersion::V6;
        inputs.snapshotId = 3;
    }

    void Store(const std::string& fullName, const std::string& value)
    {
        manager->Store(Config::Setting(fullName, value));
    }
    void Store(const std::string& fullName, std::uint32_t value)
    {
        manager->Store(Config::Setting(fullName, value));
    }

    FsSettingsAccessor Settings() const { return FsSettingsAccessor(inputs.configManager); }

    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    StoredSettingsManager* manager = nullptr;
    DataPathInputs inputs;
};

// Only the five known providers, spelled exactly, get the policy that retries only what the
// store marks retriable; so does a filespace without the setting.
TEST_F(DataPathSettingsTest, SchedulerSetupReadsBucketPrefixAndRetryPolicy)
{
    Store("FilespaceConfig.bucketName", "bucket-1");
    const DataPath::ObjectSchedulerSetup bare = DataPath::ReadObjectSchedulerSetup(Settings());
    EXPECT_EQ(bare.bucketName, "bucket-1");
    EXPECT_EQ(bare.objectPrefix, "");
    EXPECT_NE(dynamic_cast<ObjectStore::RetryOnlyRetriableErrors*>(bare.errorRetryPolicy.get()),
              nullptr);

    Store("FilespaceConfig.objectPrefix", "tenant/");
    const std::vector<std::pair<std::string, bool>> providers = {
        {"aws", true},  {"ibm", true},    {"azure", true}, {"gcp", true},   {"wasabi", true},
        {"AWS", false}, {"minio", false}, {"", false},     {"aws ", false},
    };
    for (const auto& [provider, onlyRetriable] : providers)
    {
        Store("FilespaceConfig.provider", provider);
        const DataPath::ObjectSchedulerSetup setup = DataPath::ReadObjectSchedulerSetup(Settings());
        EXPECT_EQ(setup.objectPrefix, "tenant/");
        auto* policy = setup.errorRetryPolicy.get();
        EXPECT_EQ(dynamic_cast<ObjectStore::RetryOnlyRetriableErrors*>(policy) != nullptr,
                  onlyRetriable)
            << provider;
        EXPECT_EQ(dynamic_cast<ObjectStore::RetryAllErrors*>(policy) != nullptr, !onlyRetriable)
            << provider;
    }
}

TEST_F(DataPathSettingsTest, LogStoreParamsComeFromSettingsAndInputs)
{
    Store("FilespaceConfig.bucketName", "bucket-2");
    Store("FilespaceConfig.objectPrefix", "p/");
    const BlockStore::LogStoreParams params = DataPath::ReadLogStoreParams(Settings(), inputs);
    EXPECT_EQ(params.bucketName, "bucket-2");
    EXPECT_EQ(params.objectPrefix, "p/");
    EXPECT_EQ(static_cast<std::uint32_t>(params.nodeId), 42u);
    EXPECT_EQ(params.filespaceVersion, FilespaceVersion::V6);
    EXPECT_EQ(params.snapshotId, 3);
    EXPECT_FALSE(params.layoutUpgrader.has_value());

    // The saved initial version: 0 and empty mean none; anything else must be a version, and
    // only a filespace migrated from version 7 heals its old objects.
    const std::vector<std::pair<Config::Setting, bool>> initialVersions = {
        {Config::Setting("FsMigration.InitialFSVersion", 0u), false},
        {Config::Setting("FsMigration.InitialFSVersion", std::string()), false},
        {Config::Setting("FsMigration.InitialFSVersion", 6u), false},
        {Config::Setting("FsMigration.InitialFSVersion", 8u), false},
        {Config::Setting("FsMigration.InitialFSVersion", 7u), true},
        {Config::Setting("FsMigration.InitialFSVersion", std::string("7")), true},
    };
    for (const auto& [setting, heals] : initialVersions)
    {
        manager->Store(setting);
        const BlockStore::LogStoreParams migrated =
            DataPath::ReadLogStoreParams(Settings(), inputs);
        ASSERT_EQ(migrated.layoutUpgrader.has_value(), heals) << setting.ValueToString();
        if (heals)
        {
            EXPECT_EQ(migrated.layoutUpgrader->name, "ObjectLayoutV2ToV3Upgrade");
            EXPECT_EQ(migrated.layoutUpgrader->filespaceVersion, FilespaceVersion::V7);
            EXPECT_TRUE(migrated.layoutUpgrader->collectHealingData &&
                        migrated.layoutUpgrader->heal);
        }
    }
    Store("FsMigration.InitialFSVersion", "seven");
    EXPECT_TRUE(Contains(ErrorOf([&] { DataPath::ReadLogStoreParams(Settings(), inputs); }),
                         "Invalid version: seven"));
}

// Without a bucket nothing is created: the read fails before the actor system is asked.
TEST_F(DataPathSettingsTest, MissingBucketNameCreatesNothing)
{
    BlockStoreLayers layers;
    const ActorRef objectStore =
        system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectStore",
                             [] { return std::make_unique<StageTest::NextStore>(); });
    layers.Set(BlockStoreLayer::ObjectStore, objectStore);

    EXPECT_TRUE(Contains(
        ErrorOf([&] { DataPath::CreateObjectStoreScheduler(system, layers, inputs, nullptr); }),
        "Invalid key FilespaceConfig.bucketName"));
    EXPECT_TRUE(Contains(ErrorOf([&] { DataPath::CreateLogStore(system, layers, inputs); }),
                         "Invalid key FilespaceConfig.bucketName"));
    EXPECT_EQ(system.GetActor("ObjectScheduler"), nullptr);
    EXPECT_EQ(system.GetActor("LogStore"), nullptr);
    EXPECT_EQ(layers.FindLowerBlockStore(BlockStoreLayer::FileStore), objectStore);
}

// The scheduler lands at its position over the object store under its name, and a second one
// is refused with the framework's text, keeping the first.
TEST_F(DataPathSettingsTest, SchedulerIsCreatedOnceOverTheObjectStore)
{
    Store("FilespaceConfig.bucketName", "bucket-3");
    Store("FilespaceConfig.blockSize", 256u);
    BlockStoreLayers layers;
    layers.Set(BlockStoreLayer::ObjectStore,
               system.CreateActorOf(system.GetDefaultDispatcher(), "ObjectStore",
                                    [] { return std::make_unique<StageTest::NextStore>(); }));

    const ActorRef scheduler =
        DataPath::CreateObjectStoreScheduler(system, layers, inputs, nullptr);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(system.GetActor("ObjectScheduler"), scheduler);
    EXPECT_EQ(layers.Get(BlockStoreLayer::ObjectScheduler), scheduler);
    EXPECT_EQ(layers.FindLowerBlockStore(BlockStoreLayer::LogStore), scheduler);

    EXPECT_EQ(
        ErrorOf([&] { DataPath::CreateObjectStoreScheduler(system, layers, inputs, nullptr); }),
        "Actor 'ObjectScheduler' already exists in the actor system.");
    EXPECT_EQ(layers.Get(BlockStoreLayer::ObjectScheduler), scheduler);
}

// The stages without settings of their own, on the stage rig: wired over the nearest stage below
// them, a block written through compression and encryption reaches the store below neither plain
// nor compressible, and reads back whole.
class DataPathStagesTest : public ::testing::Test
{
protected:
    DataPathStagesTest()
    {
        rig.AddDefinitions(Config::GetCompressorSettings());
        rig.AddDefinitions(Config::GetCryptoStoreSettings());
    }

    StageTest::StageRig rig;
    BlockStoreLayers layers;
};

TEST_F(DataPathStagesTest, CompressionAndEncryptionStackOverTheNearestLowerStage)
{
    // Only the store at the bottom: encryption skips the empty positions.
    layers.Set(BlockStoreLayer::ObjectStore, rig.nextRef);
    const ActorRef crypto = DataPath::CreateCryptoStore(rig.system, layers);
    const ActorRef compressor = DataPath::CreateCompressor(rig.system, layers);
    rig.RunUntilIdle();
    EXPECT_EQ(layers.Get(BlockStoreLayer::CryptoStore), crypto);
    EXPECT_EQ(layers.Get(BlockStoreLayer::Compressor), compressor);
    EXPECT_EQ(rig.system.GetActor("CryptoStore"), crypto);
    EXPECT_EQ(rig.system.GetActor("Compressor"), compressor);

    const FileId file(1, 9);
    const SecureString key(32, '\x21');
    const std::string plain(4096, 'z');
    BlockStore::PutRequest put(file, {StageTest::MakeBlock(0, plain)}, key);
    rig.Call(compressor, &BlockStore::BlockStoreBase::Put, &put);
    const BlockStore::Block* stored = rig.next->Find(ExtendedObjectId(file), 0);
    ASSERT_NE(stored, nullptr);
    const std::string below = StageTest::DataOf(*stored);
    EXPECT_FALSE(Contains(below, std::string(64, 'z')));

    BlockStore::GetRequest get(ExtendedObjectId(file), BlockInterval{0, 1}, 0, 1, key);
    const auto blocks = rig.Call(compressor, &BlockStore::BlockStoreBase::Get, &get);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(StageTest::DataOf(blocks[0]), plain);

    rig.stages = {compressor, crypto};
}

TEST_F(DataPathStagesTest, TakenNameFailsAndKeepsTheTable)
{
    layers.Set(BlockStoreLayer::LogStore, rig.nextRef);
    const ActorRef taken =
        rig.system.CreateActorOf(rig.system.GetDefaultDispatcher(), "Compressor",
                                 [] { return std::make_unique<StageTest::NextStore>(); });
    EXPECT_EQ(ErrorOf([&] { DataPath::CreateCompressor(rig.system, layers); }),
              "Actor 'Compressor' already exists in the actor system.");
    EXPECT_EQ(layers.Get(BlockStoreLayer::Compressor), nullptr);
    EXPECT_EQ(rig.system.GetActor("Compressor"), taken);

    // The rig's recorder holds "DataCache": neither kind of cache is made over it.
    DataPathInputs inputs;
    inputs.configManager = rig.configManager;
    for (const bool inMemory : {true, false})
    {
        DataPath::DataCacheSetup setup;
        setup.inMemory = inMemory;
        EXPECT_EQ(ErrorOf([&] { DataPath::CreateCache(rig.system, layers, inputs, setup); }),
                  "Actor 'DataCache' already exists in the actor system.");
        EXPECT_EQ(layers.Get(BlockStoreLayer::DataCache), nullptr);
    }
    EXPECT_EQ(rig.system.GetActor("DataCache"), rig.dataCacheRef);
}

// The file store is made by the client's factory for its snapshot number over the nearest stage
// below; a factory that makes nothing creates no actor.
TEST_F(DataPathStagesTest, FileStoreComesFromTheFactoryForTheSnapshotNumber)
{
    layers.Set(BlockStoreLayer::Compressor, rig.nextRef);
    layers.Set(BlockStoreLayer::FileStore, rig.dataCacheRef);
    DataPathInputs inputs;
    std::vector<std::uint32_t> asked;
    ActorRef downstream;
    const DataPath::SnapshotFileStoreFactory none = [&](ActorRef below, std::uint32_t snapshot) {
        asked.push_back(snapshot);
        downstream = below;
        return std::unique_ptr<Actor>();
    };
    EXPECT_EQ(DataPath::CreateFileStoreActor(rig.system, layers, inputs, none), nullptr);
    EXPECT_EQ(asked, std::vector<std::uint32_t>{4294967295u});
    EXPECT_EQ(downstream, rig.nextRef);
    EXPECT_EQ(layers.Get(BlockStoreLayer::FileStore), nullptr);
    EXPECT_EQ(rig.system.GetActor("FileStore"), nullptr);

    inputs.snapshotId = 7;
    const DataPath::SnapshotFileStoreFactory made = [&](ActorRef, std::uint32_t snapshot) {
        asked.push_back(snapshot);
        return std::unique_ptr<Actor>(std::make_unique<StageTest::NextStore>());
    };
    const ActorRef fileStore = DataPath::CreateFileStoreActor(rig.system, layers, inputs, made);
    ASSERT_NE(fileStore, nullptr);
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{4294967295u, 7u}));
    EXPECT_EQ(layers.Get(BlockStoreLayer::FileStore), fileStore);
    EXPECT_EQ(rig.system.GetActor("FileStore"), fileStore);
}

// The log store over the stand-in object store and the client metadata store: a block written
// through it lands as an object of the bucket it names in its log line, and reads back.
TEST(DataPathLogStoreTest, LogStoreIsWiredOverTheStoreBelowAndNamesItsBucket)
{
    LogStoreTest::LogStoreRig rig;
    BlockStoreLayers layers;
    layers.Set(BlockStoreLayer::ObjectStore, rig.objects.GetActor());
    DataPathInputs inputs;
    inputs.configManager = rig.configManager;
    inputs.globalKeystore = rig.metadata.client.actor;
    inputs.nodeId = 7;
    inputs.filespaceVersion = rig.version;
    BlockStore::LogStoreParams params;
    params.bucketName = StandInObjectStore::DefaultBucket;
    params.objectPrefix = LogStoreTest::LogStoreRig::Prefix;
    params.nodeId = inputs.nodeId;
    params.filespaceVersion = inputs.filespaceVersion;

    LogCapture capture("", LogLevel::Info);
    rig.logStore = DataPath::CreateLogStore(rig.system, layers, inputs, params);
    rig.system.RunUntilIdle();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Using bucket with name: bucket"));
    EXPECT_EQ(layers.Get(BlockStoreLayer::LogStore), rig.logStore);
    EXPECT_EQ(layers.FindLowerBlockStore(BlockStoreLayer::DataCache), rig.logStore);

    const FileId file(1, 5);
    rig.EnsureFile(file);
    auto put = rig.MakePut(file, {{0, "payload"}});
    rig.Put(put);
    EXPECT_EQ(rig.ObjectKeys().size(), 1u);
    const auto blocks = rig.Get(file, 0, 1);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(LogStoreTest::DataOf(blocks[0]), "payload");
}

// The client's factory makes the file-store actor with the clock factory given, for every
// snapshot number it is asked for.
TEST_F(DataPathStagesTest, SnapshotFileStoreFactoryMakesTheFileStoreActor)
{
    DataPathInputs inputs;
    inputs.globalKeystore = rig.metaStore;
    inputs.nodeId = 12;
    std::vector<std::string> clocks;
    const MonotonicClockFactory clockFactory = [&clocks](const std::string& name) {
        clocks.push_back(name);
        return CreateMonotonicClock(name);
    };
    const DataPath::SnapshotFileStoreFactory factory =
        DataPath::MakeSnapshotFileStoreFactory(inputs, nullptr, clockFactory);
    for (const std::uint32_t snapshot : {4294967295u, 0u, 7u})
    {
        const std::unique_ptr<Actor> made = factory(rig.nextRef, snapshot);
        EXPECT_NE(dynamic_cast<FileStore::FileStoreActor*>(made.get()), nullptr) << snapshot;
    }
    EXPECT_EQ(clocks, std::vector<std::string>(3, "StorageTieringTimeProvider"));
}

} // namespace DataPathBuildersTestLocal
