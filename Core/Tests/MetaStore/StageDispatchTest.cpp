/*
 * Checks how a MetaStore passes calls down to the stages stacked in it, and what a caller gets
 * when no stage takes the call. The fixture builds a store over an in-memory key store, with an
 * adapter stage at the bottom and, on request, two recording stages above it. Those stages write a
 * line per call into a log the fixture owns and keep the registered callbacks, so a test drives
 * the store, compares the log and then runs the callbacks itself. Build must come before any
 * dispatch, because it adds, links and opens the stages. A further stage type at the end covers
 * physical reads and the notifier.
 */
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/Iterators/StageNullIterator.h"
#include "MetaStore/Common/Iterators/UnboxedTupleIteratorAdapter.h"
#include "MetaStore/Common/StageConfigObserver.h"
#include "MetaStore/Common/StageIndexControl.h"
#include "MetaStore/Common/StageViewControl.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// A stage that keeps what is registered with it.
class RegistryStage : public MetaStoreStage,
                      public ConflictResolvable,
                      public StageIndexControl,
                      public StageGCControl,
                      public StageViewControl,
                      public StageConfigObserver,
                      public MetaStoreSetupControl
{
public:
    RegistryStage(const std::string& name, std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), name, 0)
        , name(name)
        , log(log)
    {}

    std::uint32_t RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase>) override
    {
        // The counter is raised before use, so the first id is 1, and an erased id is not handed
        // out again. The actor argument is ignored.
        strategies.emplace(++lastId, filter);
        return lastId;
    }
    // Erasing an id that is not in the map does nothing, which the call with id 77 below relies
    // on.
    void DeregisterResolutionStrategy(std::uint32_t id) override { strategies.erase(id); }
    void RegisterIndex(const StageIndexBuilder& index) override
    {
        log.push_back(name + " index");
        indexes.push_back(index);
    }
    bool IsIndexedRange(const BoxedRange&) override { return false; }
    void RegisterGCFilter(StageGCFilter filter) override
    {
        log.push_back(name + " filter");
        filters.push_back(std::move(filter));
    }
    bool PerformGC(std::uint64_t) override { return false; }
    MetaStoreGCPerf GetGCPerf() const override { return {}; }
    void RegisterView(const BoxedRange& range, StageKvGeneratorFactory factory) override
    {
        // The range goes into the log as text rather than into a member, so a test checks its
        // boxing by comparing strings.
        log.push_back(name + " view " + range.ToString());
        views.push_back(std::move(factory));
    }
    void OnSettingsChanged(const Config::SettingList&) override
    {
        log.push_back(name + " settings");
    }
    void SetUp(MetaStoreSetupParams& params) override
    {
        // The count comes from the parameters, not from `indexes`, so it shows what the stage was
        // handed in this call.
        log.push_back(name + " setup " + std::to_string(params.indexBuilders.size()));
    }

    std::string name;
    // Refers to the fixture's vector, so both stages append to one list and the order of calls
    // across them can be seen.
    std::vector<std::string>& log;
    std::uint32_t lastId = 0;
    std::map<std::uint32_t, std::function<bool(const ConstTuple&)>> strategies;
    std::vector<StageIndexBuilder> indexes;
    std::vector<StageGCFilter> filters;
    std::vector<StageKvGeneratorFactory> views;
};

class StageDispatchTest : public ::testing::Test
{
protected:
    // Members are initialised in the order they are declared, so keyStore and settings must stay
    // ahead of store, which is built from them.
    StageDispatchTest()
        : keyStore(std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>()))
        , settings(std::make_shared<BasicSettings>())
        , store(ClientMetaStoreParams(keyStore, 0, settings))
    {}

    void Build(bool withRegistries)
    {
        // The adapter goes in first and upper last, which makes upper the stage that receives the
        // store's calls in the tests below.
        store.AddStage(std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
        if (withRegistries)
        {
            auto lower = std::make_shared<RegistryStage>("lower", log);
            auto upper = std::make_shared<RegistryStage>("upper", log);
            // The local shared pointers end with this block, so this raw pointer stays usable only
            // while the store holds its share of the stage.
            top = upper.get();
            store.AddStage(lower);
            store.AddStage(upper);
        }
        // Linking follows the last AddStage and comes before Open. The second store built further
        // down keeps the same order.
        store.LinkStages();
        store.Open();
    }

    std::shared_ptr<MemKeyStore> keyStore;
    std::shared_ptr<BasicSettings> settings;
    MetaStore store;
    std::vector<std::string> log;
    // Stays null after Build(false), so a test may use it only after Build(true).
    RegistryStage* top = nullptr;
};

TEST_F(StageDispatchTest, WithoutAStageRuleAThrowsAndRuleBDoesNothing)
{
    Build(false);
    const std::string message = "This operation is not implemented.";
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.RegisterResolutionStrategy({}, nullptr); }),
              message);
    EXPECT_EQ(
        ThrownMessage<NotImplementedException>([&] { store.DeregisterResolutionStrategy(1); }),
        message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] { store.RegisterIndex({}); }), message);
    EXPECT_EQ(ThrownMessage<NotImplementedException>(
                  [&] { store.RegisterView(TupleRange(T("a"), T("b")), {}); }),
              message);
    // With no index builders or filters in it, SetUp has nothing to register and must return
    // without throwing, unlike the direct RegisterIndex call above.
    MetaStoreSetupParams empty;
    store.SetUp(empty);
    // Settings reach the adapter, the only stage applying them here; nothing is logged.
    store.OnSettingsChanged({});
    EXPECT_TRUE(log.empty());
}

TEST_F(StageDispatchTest, StrategiesAreRegisteredAndRemovedByIdOnTheTopStage)
{
    Build(true);
    const std::uint32_t first = store.RegisterResolutionStrategy(
        [](const ConstTuple& key) { return key.Compare(T("a")) == 0; }, nullptr);
    const std::uint32_t second = store.RegisterResolutionStrategy(
        [](const ConstTuple& key) { return key.Compare(T("b")) == 0; }, nullptr);
    // The ids are the only handle for removal, so two live strategies must not share one.
    ASSERT_NE(first, second);
    store.DeregisterResolutionStrategy(first);
    ASSERT_EQ(top->strategies.size(), 1u);
    // at() throws if the wrong entry was erased, and the call shows that the remaining filter is
    // the one for "b".
    EXPECT_TRUE(top->strategies.at(second)(T("b")));
    // The ids given out here are 1 and 2, so 77 is unknown and must leave the map as it is.
    store.DeregisterResolutionStrategy(77);
    EXPECT_EQ(top->strategies.size(), 1u);
}

TEST_F(StageDispatchTest, SetUpRegistersIndexesThenFiltersOnTheTopStageOnly)
{
    Build(true);
    int userFilterCalls = 0;
    MetaStoreSetupParams params;
    // Only the first builder gets a filter. The second is there to be counted, so only indexes[0]
    // may be called below.
    params.indexBuilders.resize(2);
    // Written against the bare tuple, while the checks below pass in a boxed key. The store has to
    // wrap the filter to unbox the key first.
    params.indexBuilders[0].filter = [](const ConstTuple& key) { return key.Compare(T("x")) == 0; };
    // Returns true for whatever it is given, so a false from the registered filter can only come
    // from the wrapper around it.
    params.gcFilters.push_back([&](const ConstBoxedKey&, const ConstBoxedValue&) {
        ++userFilterCalls;
        return true;
    });
    store.SetUp(params);
    // Both indexes come first, then the filter, then the stage's own SetUp, which still sees two
    // builders. No line starts with "lower", so the calls stop at the top stage.
    EXPECT_EQ(log, (std::vector<std::string>{"upper index", "upper index", "upper filter",
                                             "upper setup 2"}));

    // The stage's index and filter see only the users' records.
    EXPECT_TRUE(top->indexes[0].filter(BoxedKey(KeySpaces::App, T("x"))));
    // The tuple is the same "x" as above, so it is the key space that turns the record away.
    EXPECT_FALSE(top->indexes[0].filter(BoxedKey(KeySpaces::VerModTime, T("x"))));
    const BoxedValue value = BoxedValue::FromValue(T("v"));
    EXPECT_FALSE(top->filters[0](BoxedKey(101, T("x")), value));
    // The wrapper must decide on the key space before calling the user's filter. A count of 1 here
    // would mean user code had seen a foreign record.
    EXPECT_EQ(userFilterCalls, 0);
    EXPECT_TRUE(top->filters[0](BoxedKey(KeySpaces::App, T("x")), value));
    EXPECT_EQ(userFilterCalls, 1);

    // Drops the setup lines so that the settings call is compared alone.
    log.clear();
    store.OnSettingsChanged({});
    EXPECT_EQ(log, std::vector<std::string>{"upper settings"});
}

TEST_F(StageDispatchTest, ViewsGetABoxedRangeAndBoxingGenerators)
{
    Build(true);
    // Yields one record at the start of its range, then an empty KeyValue, which marks the end.
    class OneRecord : public MetaStoreKvGenerator
    {
    public:
        explicit OneRecord(TupleRange range)
            : range(std::move(range))
        {}
        KeyValue Next(bool first) override
        {
            return first ? KeyValue(range.begin, T("v")) : KeyValue();
        }
        TupleRange range;
    };
    // Set from inside the factory, so it stays null until the registered view is run.
    TupleKeyStore* seenStore = nullptr;
    store.RegisterView(TupleRange(T("a"), T("m")),
                       [&](TupleKeyStore* owner, const TupleRange& requested) {
                           seenStore = owner;
                           return std::make_unique<OneRecord>(requested);
                       });
    EXPECT_EQ(log, std::vector<std::string>{"upper view {[App|1](\"a\"), [App|1](\"m\")}"});
    // Plays the part of a stage: it passes a boxed range, the user's factory receives the bare
    // tuples "c" and "d", and the key "c" comes back boxed in the App space.
    const auto generator = top->views[0](&store, BoxedRange::FromTuples(T("c"), T("d")));
    EXPECT_EQ(seenStore, &store);
    EXPECT_EQ(generator->Next(true).key.ToString(), "[App|1](\"c\")");
    // The end marker must pass through boxing without becoming a key, or a reader would not see
    // the end.
    EXPECT_TRUE(generator->Next(false).key.HasNoKey());
}

TEST_F(StageDispatchTest, StagesReadTheStoresSettings)
{
    Build(true);
    EXPECT_EQ(top->GetSettings(), settings.get());
    EXPECT_EQ(settings->Get("keyStore.ExtraChecks", false).convert<bool>(), false);
    // Set after the store was opened. The stage sees the new value because it holds the same
    // settings object, not a copy.
    settings->Set("keyStore.ExtraChecks", true);
    EXPECT_EQ(top->GetSettings()->Get("keyStore.ExtraChecks", false).convert<bool>(), true);
    EXPECT_EQ(store.GetKeyStoreStats().openSnapshots, 0u);
}

// A snapshot stage that answers physical reads and takes the notifier.
class SnapshotStage : public MetaStoreStage,
                      public SnapshotInternals,
                      public MetaStoreNotifierClient
{
public:
    SnapshotStage()
        : MetaStoreStage(Logger("MetaStore"), "Snapshot", 0)
    {}

    std::unique_ptr<TupleIterator> GetPhysicalSnapshotIterator(const KeyRangeQuery&) const override
    {
        // An iterator that exists but holds nothing, so the test can tell a stage's answer from
        // the null returned when no stage answers.
        return std::make_unique<UnboxedTupleIteratorAdapter>(std::make_unique<StageNullIterator>());
    }
    void SetNotifier(MetaStoreNotifierBase* given) override { notifier = given; }

    MetaStoreNotifierBase* notifier = nullptr;
};

TEST_F(StageDispatchTest, PhysicalSnapshotReadsAndTheNotifierGoToTheirStage)
{
    Build(true);
    const KeyRangeQuery query(TupleRange(T("a"), T("b")));
    // A missing snapshot stage gives null instead of an exception. The request is still counted,
    // under the physical counter and not the ordinary one.
    EXPECT_EQ(store.GetPhysicalSnapshotIterator(query), nullptr);
    EXPECT_EQ(store.GetStats()->totalMetaStoreGetPhysicalIterators, 1u);
    EXPECT_EQ(store.GetStats()->totalMetaStoreGetIterators, 0u);

    // The store keeps the notifier even when no stage takes it. Only the address is compared:
    // nothing calls the notifier here.
    auto* notifier = reinterpret_cast<MetaStoreNotifierBase*>(&log);
    EXPECT_THROW(store.SetNotifier(notifier), NotImplementedException);
    EXPECT_EQ(store.GetNotifier(), notifier);

    // A second store over the same key store, without settings, whose top stage does take physical
    // reads and the notifier.
    MetaStore withSnapshots(ClientMetaStoreParams(keyStore, 0, nullptr));
    withSnapshots.AddStage(
        std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false));
    auto snapshots = std::make_shared<SnapshotStage>();
    withSnapshots.AddStage(snapshots);
    withSnapshots.LinkStages();
    withSnapshots.Open();
    const auto physical = withSnapshots.GetPhysicalSnapshotIterator(query);
    ASSERT_NE(physical, nullptr);
    EXPECT_FALSE(physical->IsValid());
    withSnapshots.SetNotifier(notifier);
    EXPECT_EQ(snapshots->notifier, notifier);
}

} // namespace
