#include "MetaStore/MetaStore/MetaStore.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "KeyStore/Common/KeyPresentException.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MetaStoreTestLocal {

namespace {

ClientMetaStoreParams ReadOnlyParams(bool readOnly)
{
    ClientMetaStoreParams params(nullptr, 0, nullptr);
    params.readOnly = readOnly;
    return params;
}

// A stage that records what reaches it and keeps committed puts in memory.
class MemoryStage : public MetaStoreStage, public StageAccessor, public MetaStoreUpdater
{
public:
    MemoryStage(const std::string& name, std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), name, 0)
        , name(name)
        , log(log)
    {}

    void Init() override { Record("Init"), MetaStoreStage::Init(); }
    void Open() override { Record("Open"), MetaStoreStage::Open(); }
    void Stop() override { Record("Stop"), MetaStoreStage::Stop(); }
    void Close() override { Record("Close"), MetaStoreStage::Close(); }

    std::unique_ptr<StageIterator> GetIterator(const StageQuery& query) override
    {
        Record("GetIterator");
        auto position = records.lower_bound(query.range.begin);
        return std::make_unique<StagePersistentIterator>(
            [this, position, end = query.range.end]() mutable {
                if (position == records.end() || end < position->first)
                {
                    return BoxedKeyValue();
                }
                BoxedKeyValue entry(position->first, position->second);
                ++position;
                return entry;
            },
            std::make_unique<IteratorLimiter>(query.limits));
    }
    std::unique_ptr<StageReverseIterator> GetReverseIterator(const StageQuery&) override
    {
        return nullptr;
    }

    void PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        Record("Prepare" + std::to_string(updates[0]->Size()));
        if (onPrepare)
        {
            onPrepare();
        }
        if (failPrepare)
        {
            throw std::runtime_error("prepare failed");
        }
    }
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override
    {
        Record("Commit" + std::to_string(updates[0]->Size()));
        for (const MetaStoreUpdate& update : *updates[0])
        {
            if (update.kind == MetaStoreUpdate::UpdateKind::Put)
            {
                records.insert_or_assign(BoxedKey(update.key), BoxedValue(update.value));
            }
            else
            {
                records.erase(update.key);
            }
        }
    }
    void Flush() override { Record("Flush"); }

    void Record(const std::string& event) { log.push_back(name + "." + event); }

    std::string name;
    std::vector<std::string>& log;
    std::map<BoxedKey, BoxedValue, std::less<>> records;
    bool failPrepare = false;
    // Runs in the prepare pass: what a stage fetching a written range from the hub brings.
    std::function<void()> onPrepare;
};

// A top stage that keeps ranges: it adds one put per range to the set it is given.
class RangeStage : public MetaStoreStage, public MetaStoreRangeUpdater
{
public:
    explicit RangeStage(std::vector<std::string>& log)
        : MetaStoreStage(Logger("MetaStore"), "Ranges", 0)
        , log(log)
    {}

    void UpdateRanges(const RangeUpdates& ranges, MetaStoreUpdates* updates) override
    {
        for (const RangeUpdate& range : ranges)
        {
            log.push_back("UpdateRange" + std::to_string(range.kind));
            updates->AddPut(BoxedKey(KeySpaces::CacheRange, range.range.begin.GetKey()),
                            BoxedValue::FromValue(range.range.end.GetKey()));
        }
    }
    void PinRange(const RangeUpdate&, MetaStoreUpdates*, MetaStorePinType type) override
    {
        log.push_back("Pin" + std::to_string(static_cast<int>(type)));
    }
    void UnpinRange(const RangeUpdate&, MetaStoreUpdates*) override { log.push_back("Unpin"); }

    std::vector<std::string>& log;
};

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

class MetaStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<MetaStore> MakeStore(bool readOnly, bool withRanges)
    {
        auto store = std::make_unique<MetaStore>(ReadOnlyParams(readOnly));
        bottom = std::make_shared<MemoryStage>("Bottom", log);
        top = std::make_shared<MemoryStage>("Top", log);
        store->AddStage(bottom);
        store->AddStage(nullptr);
        store->AddStage(top);
        if (withRanges)
        {
            store->AddStage(std::make_shared<RangeStage>(log));
        }
        store->LinkStages();
        return store;
    }

    std::vector<std::string> log;
    std::shared_ptr<MemoryStage> bottom;
    std::shared_ptr<MemoryStage> top;
};

TEST_F(MetaStoreTest, OpenAndCloseRunThePhasesOnceFromTheTop)
{
    auto store = MakeStore(false, false);
    store->Close();
    EXPECT_TRUE(log.empty());
    store->Open();
    store->Open();
    EXPECT_EQ(log,
              (std::vector<std::string>{"Top.Init", "Bottom.Init", "Top.Open", "Bottom.Open"}));
    log.clear();
    store->Close();
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Stop", "Bottom.Stop", "Top.Close", "Bottom.Close",
                                             "Top.Flush"}));
    EXPECT_EQ(store->GetStats()->totalMetaStoreFlushes, 1u);

    // Destroying a closed store does not flush again; afterwards no stage is linked.
    log.clear();
    store.reset();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(top->GetNextStage(), nullptr);
    EXPECT_EQ(bottom->GetUpperStage(), nullptr);
    EXPECT_EQ(top->GetOwner(), nullptr);
}

TEST_F(MetaStoreTest, ReadOnlyStoreDoesNotFlushAndOpenStoreFlushesWhenDestroyed)
{
    auto readOnly = MakeStore(true, false);
    readOnly->Open();
    readOnly->Close();
    EXPECT_EQ(readOnly->GetStats()->totalMetaStoreFlushes, 0u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Top.Flush"), 0);

    log.clear();
    auto writable = MakeStore(false, false);
    writable->Open();
    writable.reset();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Top.Flush"), 1);
}

TEST_F(MetaStoreTest, CommitMakesOnePrepareAndOneCommitPassThenReadsBack)
{
    auto store = MakeStore(false, false);
    store->Open();
    const auto batch = store->CreateWriteBatch();
    batch->Put(T("b"), T("2"));
    batch->Put(T("a"), T("1"));
    batch->Put(T("c"), T("3"));
    batch->Delete(T("c"));
    log.clear();
    store->Commit(batch);
    // The topmost updater alone is called; it decides what to pass down.
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Prepare3", "Top.Commit3"}));
    EXPECT_EQ(batch->GetSize(), 0u);
    EXPECT_EQ(store->GetStats()->totalMetaStoreCommits, 1u);

    const auto iterator = store->GetIterator(KeyRangeQuery(TupleRange(T("a"), T("z"))));
    std::vector<std::string> read;
    for (; iterator->IsValid(); iterator->MoveNext())
    {
        read.push_back(iterator->GetKey().ToString() + "=" + iterator->GetValue().ToString());
    }
    EXPECT_EQ(read, (std::vector<std::string>{"(\"a\")=(\"1\")", "(\"b\")=(\"2\")"}));
    EXPECT_EQ(store->GetStats()->totalMetaStoreGetIterators, 1u);
    EXPECT_EQ(log.back(), "Top.GetIterator");

    // An empty range reads nothing.
    EXPECT_FALSE(store->GetIterator(KeyRangeQuery(TupleRange(T("x"), T("y"))))->IsValid());
}

TEST_F(MetaStoreTest, RangeUpdatesGoToTheRangeUpdaterOrVanish)
{
    auto store = MakeStore(false, true);
    store->Open();
    auto batch = store->CreateWriteBatch();
    batch->AddRange(TupleRange(T("a"), T("m")));
    log.clear();
    store->Commit(batch);
    EXPECT_EQ(log, (std::vector<std::string>{"UpdateRange1", "Top.Prepare1", "Top.Commit1"}));

    auto withoutRanges = MakeStore(false, false);
    withoutRanges->Open();
    batch = withoutRanges->CreateWriteBatch();
    batch->DeleteRange(TupleRange(T("a"), T("m")));
    batch->Put(T("k"), T("v"));
    log.clear();
    withoutRanges->Commit(batch);
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Prepare1", "Top.Commit1"}));
}

TEST_F(MetaStoreTest, RepeatedCommitAndFailedPrepare)
{
    LogCapture capture("", LogLevel::Warning);
    auto store = MakeStore(false, false);
    store->Open();
    const auto batch = store->CreateWriteBatch();
    store->Commit(batch);
    log.clear();
    store->Commit(batch);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Received already committed write batch in the metastore!"));
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Prepare0", "Top.Commit0"}));

    top->failPrepare = true;
    const auto failing = store->CreateWriteBatch();
    failing->Put(T("k"), T("v"));
    log.clear();
    EXPECT_THROW(store->Commit(failing), std::runtime_error);
    EXPECT_EQ(log, std::vector<std::string>{"Top.Prepare1"});
    EXPECT_EQ(store->GetStats()->totalMetaStoreCommits, 3u);
    EXPECT_EQ(failing->GetSize(), 0u);
}

TEST_F(MetaStoreTest, ABatchRequiringAKeyAbsentIsWrittenOnlyWhenTheCommitFindsItAbsent)
{
    auto store = MakeStore(false, false);
    store->Open();
    const auto put = [&](const std::string& key) {
        const auto batch = store->CreateWriteBatch();
        batch->Put(T(key), T("theirs"));
        store->Commit(batch);
    };
    const auto erase = [&](const std::string& key) {
        const auto batch = store->CreateWriteBatch();
        batch->Delete(T(key));
        store->Commit(batch);
    };
    const auto read = [&](const std::string& key) {
        const auto iterator = store->GetIterator(KeyRangeQuery(TupleRange(T(key), T(key))));
        return iterator->IsValid() ? iterator->GetValue().ToString() : std::string("none");
    };
    struct Case
    {
        const char* name;
        // Before the batch is filled, after it is filled, and in the commit's prepare pass.
        std::function<void(const std::string&)> before, between, inPrepare;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"free", {}, {}, {}, false},
        {"taken before", put, {}, {}, true},
        {"taken by another commit between", {}, put, {}, true},
        {"brought by the prepare pass",
         {},
         {},
         [&](const std::string& key) {
             top->records.insert_or_assign(BoxedKey(KeySpaces::App, T(key)),
                                           BoxedValue::FromValue(T("theirs")));
         },
         true},
        {"taken and freed again", put, erase, {}, false},
    };
    int round = 0;
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        const std::string key = "name" + std::to_string(++round);
        const std::string beside = "beside" + std::to_string(round);
        if (item.before)
        {
            item.before(key);
        }
        const auto batch = store->CreateWriteBatch();
        EXPECT_TRUE(batch->RequireAbsent(T(key)));
        batch->Put(T(key), T("mine"));
        batch->Put(T(beside), T("mine"));
        if (item.between)
        {
            item.between(key);
        }
        if (item.inPrepare)
        {
            top->onPrepare = [&] { item.inPrepare(key); };
        }
        log.clear();
        const std::uint64_t commitsBefore = store->GetStats()->totalMetaStoreCommits;
        if (item.refused)
        {
            EXPECT_THROW(store->Commit(batch), KeyPresentException);
            // Nothing of the batch: its commit pass never ran.
            EXPECT_EQ(std::count(log.begin(), log.end(), "Top.Commit2"), 0);
            EXPECT_EQ(read(key), "(\"theirs\")");
            EXPECT_EQ(read(beside), "none");
        }
        else
        {
            store->Commit(batch);
            EXPECT_EQ(read(key), "(\"mine\")");
            EXPECT_EQ(read(beside), "(\"mine\")");
        }
        top->onPrepare = nullptr;
        EXPECT_EQ(store->GetStats()->totalMetaStoreCommits, commitsBefore + 1);
        EXPECT_EQ(batch->GetSize(), 0u);
    }

    // The requirement belongs to its batch alone: the next one commits over the key.
    const auto later = store->CreateWriteBatch();
    later->Put(T("name2"), T("later"));
    store->Commit(later);
    EXPECT_EQ(read("name2"), "(\"later\")");
}

TEST_F(MetaStoreTest, PinningRunsBothPassesAndNeedsARangeStage)
{
    auto store = MakeStore(false, true);
    store->Open();
    log.clear();
    store->PinRanges({}, MetaStorePinType::HardPin);
    EXPECT_EQ(log, (std::vector<std::string>{"Top.Prepare0", "Top.Commit0"}));
    log.clear();
    store->PinRanges({TupleRange(T("a"), T("b"))}, MetaStorePinType::HardPin);
    store->UnpinRanges({TupleRange(T("a"), T("b"))});
    EXPECT_EQ(log, (std::vector<std::string>{"Pin1", "Top.Prepare0", "Top.Commit0", "Unpin",
                                             "Top.Prepare0", "Top.Commit0"}));
    EXPECT_EQ(store->GetStats()->totalMetaStoreCommits, 0u);

    auto plain = MakeStore(false, false);
    plain->Open();
    EXPECT_THROW(plain->PinRanges({}, MetaStorePinType::SoftPin), NotImplementedException);
}

TEST(MetaStoreWithoutStagesTest, RefusesWhatNeedsAStage)
{
    MetaStore store(ClientMetaStoreParams(nullptr, 0, nullptr));
    EXPECT_THROW(store.Open(), InvalidStateException);
    EXPECT_THROW(store.Flush(), InvalidStateException);
    EXPECT_THROW(store.Commit(store.CreateWriteBatch()), InvalidStateException);
    EXPECT_THROW((void)store.GetIterator(KeyRangeQuery()), InvalidStateException);
    EXPECT_FALSE(store.IsOpen());
}

} // namespace

} // namespace MetaStoreTestLocal
