/*
 * Covers the path between a user's CachePrefetcher and the snapshot stage that drives it, with
 * MetaStore boxing and unboxing in between. PrefetchStage plays that stage: it keeps the builders
 * and prefetchers registered with it and hands out a RecordingStageContext at Open. Tests call the
 * kept objects as the stage would, or call the store's context as a prefetcher would, then compare
 * the text written to StageContextLog and PrefetcherLog. The last test checks
 * StageKvGeneratorAdaptor by itself.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"
#include "MetaStore/Common/SnapshotManagerControl.h"
#include "MetaStore/Common/StagePrefetchControl.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "MetaStore/MetaStore/MetaStoreAdapter.h"
#include "MetaStore/MetaStore/StageKvGeneratorAdaptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CachePrefetchTestLocal {

namespace {

Tuple T(const std::string& text)
{
    return MakeTuple(text);
}

// Ends each range with a semicolon, so an empty list gives an empty string and leaves two spaces
// in a row in the "prefetch" log line.
std::string Texts(const std::vector<BoxedRange>& ranges)
{
    std::string text;
    for (const BoxedRange& range : ranges)
    {
        text += range.ToString() + ";";
    }
    return text;
}

// Counts its clones, so that a test sees every copy of the handle.
class CountedContext : public PrefetchContextObject
{
public:
    explicit CountedContext(int& clones)
        : clones(clones)
    {}
    // The copy shares the counter, so clones made from a clone are counted as well.
    std::unique_ptr<PrefetchContextObject> Clone() const override
    {
        ++clones;
        return std::make_unique<CountedContext>(clones);
    }
    int& clones;
};

struct StageContextLog
{
    std::vector<std::string> calls;
    // Set by Build to the adapter at the bottom of the store. Local reads go straight to it and so
    // do not pass through the prefetching stage again.
    StageAccessor* reader = nullptr;
};

class RecordingStageContext : public StagePrefetcherContext
{
public:
    explicit RecordingStageContext(StageContextLog& log)
        : log(log)
    {}
    // Writes to the log while being destroyed, so the log has to outlive every holder of this
    // context. The reopening test uses the entry to see when the stage's old context goes.
    ~RecordingStageContext() override { log.calls.push_back("context released"); }

    bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) override
    {
        log.calls.push_back("cached " + range.ToString() + " " + std::to_string(snapshot));
        return true;
    }
    std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) override
    {
        log.calls.push_back("local " + query.range.ToString());
        return log.reader->GetIterator(query);
    }
    // Notes whether a context handle arrived, since the store has to pass the caller's handle on
    // and not an empty one.
    void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot,
                  PrefetchContext context) override
    {
        log.calls.push_back("prefetch " + Texts(ranges) + " " + std::to_string(snapshot) +
                            (context.IsEmpty() ? " empty" : " held"));
    }

private:
    StageContextLog& log;
};

// A prefetching snapshot stage that keeps what is registered with it.
class PrefetchStage : public MetaStoreStage,
                      public StagePrefetchControl,
                      public SnapshotManagerControl
{
public:
    PrefetchStage(StageContextLog& log, bool giveContext)
        : MetaStoreStage(Logger("MetaStore"), "Snapshot", 0)
        , log(log)
        , giveContext(giveContext)
    {}

    void RegisterRequestBuilder(StageRequestBuilder builder) override
    {
        builders.push_back(std::move(builder));
    }
    void RegisterCachePrefetcher(std::unique_ptr<StageCachePrefetcher> prefetcher) override
    {
        prefetchers.push_back(std::move(prefetcher));
    }
    // Reads giveContext at each call, so a test can change the flag between two openings of the
    // same stage.
    std::unique_ptr<StagePrefetcherContext> GetPrefetcherContext() override
    {
        return giveContext ? std::make_unique<RecordingStageContext>(log) : nullptr;
    }
    void LoadSnapshots() override { ++loads; }

    StageContextLog& log;
    bool giveContext;
    int loads = 0;
    std::vector<StageRequestBuilder> builders;
    std::vector<std::unique_ptr<StageCachePrefetcher>> prefetchers;
};

struct PrefetcherLog
{
    std::vector<std::string> queries;
    std::vector<std::string> responses;
};

class RecordingPrefetcher : public CachePrefetcher
{
public:
    explicit RecordingPrefetcher(PrefetcherLog& log)
        : log(log)
    {}

    void OnQuery(const KeyRangeQuery& query) override
    {
        log.queries.push_back(query.range.begin.ToString() + ".." + query.range.end.ToString() +
                              " " + std::to_string(query.snapshotId) + " " +
                              std::to_string(query.maxKeys) + " " + std::to_string(query.maxSize));
    }
    // Reads each iterator from where it stands, without rewinding it. A record missing from the
    // text therefore means that the wrapper handed the iterator over in the wrong position.
    void PostprocessResponse(PrefetchContext context, std::uint32_t snapshot,
                             const std::vector<TupleKeyRangeData>& data) override
    {
        std::string text = std::to_string(snapshot) + (context.IsEmpty() ? " empty" : " held");
        for (const TupleKeyRangeData& entry : data)
        {
            text += " [" + entry.range.begin.ToString() + ":";
            for (; entry.data->IsValid(); entry.data->MoveNext())
            {
                text +=
                    " " + entry.data->GetKey().ToString() + "=" + entry.data->GetValue().ToString();
            }
            // The cursor is noted just by its presence, which is enough to show whether a
            // continuation key slipped through.
            text += entry.cursor.IsEmpty() ? "]" : " cursor]";
        }
        log.responses.push_back(text);
    }

private:
    // Refers to a local of the test body, which ends before the fixture's store does, so the
    // prefetcher must not be called after the test body.
    PrefetcherLog& log;
};

class CachePrefetchTest : public ::testing::Test
{
protected:
    // Adds the adapter first and the prefetching stage after it, then links and opens, as the
    // stages have to be in place before they are linked. Calling it again replaces the store, so
    // one test can go through several set-ups.
    void Build(bool withPrefetchStage, bool giveContext = true)
    {
        keyStore = std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
        store = std::make_unique<MetaStore>(ClientMetaStoreParams(keyStore, 0, nullptr));
        auto adapter = std::make_shared<MetaStoreAdapter>(Logger("MetaStore"), keyStore, false);
        stageLog.reader = adapter.get();
        store->AddStage(adapter);
        if (withPrefetchStage)
        {
            auto stage = std::make_shared<PrefetchStage>(stageLog, giveContext);
            prefetchStage = stage.get();
            store->AddStage(stage);
        }
        store->LinkStages();
        store->Open();
    }

    // Declared first: the stage contexts write to it until the store is gone.
    StageContextLog stageLog;
    std::shared_ptr<MemKeyStore> keyStore;
    std::unique_ptr<MetaStore> store;
    // Borrowed: once Build returns, the store's reference is what keeps the stage alive.
    PrefetchStage* prefetchStage = nullptr;
};

TEST_F(CachePrefetchTest, OpenLoadsSnapshotsAndTakesTheStageContext)
{
    Build(true);
    EXPECT_EQ(prefetchStage->loads, 1);
    ASSERT_NE(store->GetPrefetcherContext(), nullptr);
    // Opening an open store does nothing more, so loads stays at 1; after a Close the next Open
    // loads again and it becomes 2.
    store->Open();
    EXPECT_EQ(prefetchStage->loads, 1);
    store->Close();
    store->Open();
    EXPECT_EQ(prefetchStage->loads, 2);

    // A stage that supports prefetching but gives no context has the same effect on
    // GetPrefetcherContext as having no such stage.
    Build(true, false);
    EXPECT_EQ(store->GetPrefetcherContext(), nullptr);

    Build(false);
    EXPECT_EQ(store->GetPrefetcherContext(), nullptr);
    PrefetcherLog log;
    // Without a stage that offers prefetch control there is nowhere to register, and the store
    // says so with an exception instead of dropping the object silently.
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  store->RegisterCachePrefetcher(std::make_unique<RecordingPrefetcher>(log));
              }),
              "This operation is not implemented.");
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  store->RegisterRequestBuilder([](const std::vector<TupleRange>&, std::uint32_t) {
                      return FetchRequest<TupleRange>();
                  });
              }),
              "This operation is not implemented.");
}

TEST_F(CachePrefetchTest, ContextBoxesRangesAndUnboxesLocalReads)
{
    Build(true);
    auto batch = store->CreateWriteBatch();
    batch->Put(T("a"), T("1"));
    batch->Put(T("b"), T("2"));
    store->Commit(batch);
    CachePrefetcherContext& context = *store->GetPrefetcherContext();

    EXPECT_TRUE(context.IsRangeCached(TupleRange(T("a"), T("b")), 7));
    // The range starts at b, so the record a is left out. The iterator is already on b when it is
    // returned, and its key and value come back without their boxes.
    const auto local = context.GetIterator(KeyRangeQuery(TupleRange(T("b"), T("z"))));
    ASSERT_TRUE(local->IsValid());
    EXPECT_EQ(local->GetKey().Compare(T("b")), 0);
    EXPECT_EQ(local->GetValue().Compare(T("2")), 0);
    local->MoveNext();
    EXPECT_FALSE(local->IsValid());

    // The held handle is cloned once on its way to the stage. The second call passes an empty
    // handle, which adds nothing to the count, so one clone is expected for both calls.
    int clones = 0;
    const PrefetchContext held(std::make_unique<CountedContext>(clones));
    context.Prefetch({}, 3, held);
    context.Prefetch({TupleRange(T("a"), T("b")), TupleRange(T("x"), T("y"))}, 4,
                     PrefetchContext());
    EXPECT_EQ(clones, 1);
    // The ranges arrive boxed in the App space, while snapshot numbers 7, 3 and 4 pass through
    // unchanged. The first prefetch has no ranges, and the stage is told of it all the same.
    EXPECT_EQ(
        stageLog.calls,
        (std::vector<std::string>{
            "cached {[App|1](\"a\"), [App|1](\"b\")} 7",
            "local {[App|1](\"b\"), [App|1](\"z\")}",
            "prefetch  3 held",
            "prefetch {[App|1](\"a\"), [App|1](\"b\")};{[App|1](\"x\"), [App|1](\"y\")}; 4 empty",
        }));
}

TEST_F(CachePrefetchTest, WrappedPrefetcherSeesOnlyTheUsersRecords)
{
    Build(true);
    PrefetcherLog log;
    auto prefetcher = std::make_unique<RecordingPrefetcher>(log);
    // Ownership moves to the store in the next step, so this plain pointer is the test's way to
    // look at the prefetcher afterwards.
    RecordingPrefetcher* raw = prefetcher.get();
    store->RegisterCachePrefetcher(std::move(prefetcher));
    ASSERT_EQ(prefetchStage->prefetchers.size(), 1u);
    // Registering also gives the prefetcher the store's context, which it needs in order to start
    // prefetches of its own.
    EXPECT_EQ(raw->GetContext(), store->GetPrefetcherContext());
    StageCachePrefetcher& wrapped = *prefetchStage->prefetchers.front();

    // This query lies outside the App space, so it must leave no trace: log.queries below holds
    // one entry, from the second query.
    wrapped.OnStageQuery(StageQuery(BoxedRange::ForKeySpace(KeySpaces::CacheRange)));
    StageQuery query(BoxedRange::FromTuples(T("a"), T("c")));
    query.snapshotId = 5;
    // The two limits must not be swapped: 10 has to arrive as maxKeys and 20 as maxSize.
    query.limits = IteratorLimits{10, 20};
    wrapped.OnStageQuery(query);
    EXPECT_EQ(log.queries, std::vector<std::string>{"(\"a\")..(\"c\") 5 10 20"});

    // Data for the App space and for another space: only the first reaches the prefetcher,
    // positioned on its first record and without its continuation key.
    auto batch = store->CreateWriteBatch();
    batch->Put(T("a"), T("1"));
    batch->Put(T("b"), T("2"));
    store->Commit(batch);
    StageDataSet data;
    auto records = stageLog.reader->GetIterator(StageQuery(BoxedRange::FromTuples(T("a"), T("z"))));
    // Moves the iterator on to b on purpose. The expected text begins with a, so the wrapper must
    // have put it back on the first record.
    records->MoveNext();
    data.emplace_back(BoxedRange::FromTuples(T("a"), T("z")), std::move(records), T("b"));
    // Has no iterator at all, so the wrapper has to leave this entry out before it touches the
    // data.
    data.emplace_back(BoxedRange::ForKeySpace(KeySpaces::CacheRange), nullptr, Tuple());
    int clones = 0;
    wrapped.PostprocessResponse(PrefetchContext(std::make_unique<CountedContext>(clones)), 9, data);
    // "held" shows that the handle came through, and the closing bracket without "cursor" that the
    // key b given with the first entry was removed.
    EXPECT_EQ(log.responses,
              std::vector<std::string>{"9 held [(\"a\"): (\"a\")=(\"1\") (\"b\")=(\"2\")]"});

    // A request builder takes the same route as the prefetcher: it is wrapped by the store and
    // kept by the stage. Its answer p..q comes back boxed in App, whatever range was asked for.
    store->RegisterRequestBuilder([](const std::vector<TupleRange>&, std::uint32_t) {
        FetchRequest<TupleRange> request;
        request.kind = FetchRequest<TupleRange>::FetchRange;
        request.range = TupleRange(T("p"), T("q"));
        return request;
    });
    ASSERT_EQ(prefetchStage->builders.size(), 1u);
    EXPECT_EQ(prefetchStage->builders.front()({BoxedRange::FromTuples(T("a"), T("b"))}, 0)
                  .range.ToString(),
              "{[App|1](\"p\"), [App|1](\"q\")}");
}

TEST_F(CachePrefetchTest, ARegisteredPrefetcherKeepsAWorkingContextAcrossReopening)
{
    Build(true);
    PrefetcherLog log;
    auto prefetcher = std::make_unique<RecordingPrefetcher>(log);
    RecordingPrefetcher* raw = prefetcher.get();
    store->RegisterCachePrefetcher(std::move(prefetcher));
    // Kept to compare addresses after reopening. The prefetcher holds this same pointer, so the
    // store must swap the stage context inside the object and not replace the object.
    CachePrefetcherContext* context = store->GetPrefetcherContext();

    store->Close();
    store->Open();
    // The stage handed out a new context; the old one is gone, the store's context stays.
    EXPECT_EQ(stageLog.calls, std::vector<std::string>{"context released"});
    EXPECT_EQ(store->GetPrefetcherContext(), context);
    ASSERT_EQ(raw->GetContext(), context);
    // Goes through the old pointer to the stage context taken at the second Open, so it reaches a
    // live object although the first stage context was released.
    EXPECT_TRUE(raw->GetContext()->IsRangeCached(TupleRange(T("a"), T("b")), 1));
    EXPECT_EQ(stageLog.calls.back(), "cached {[App|1](\"a\"), [App|1](\"b\")} 1");

    // A stage that gives no context on a later Open leaves the store's context as it was.
    prefetchStage->giveContext = false;
    store->Close();
    store->Open();
    EXPECT_EQ(store->GetPrefetcherContext(), context);
    // The answer still comes from the stage context of the second Open, which the third one had
    // nothing to replace with.
    EXPECT_TRUE(raw->GetContext()->IsRangeCached(TupleRange(T("c"), T("d")), 2));
}

TEST(StageKvGeneratorAdaptorTest, BoxesRecordsIntoTheAppSpace)
{
    class Counting : public MetaStoreKvGenerator
    {
    public:
        KeyValue Next(bool first) override
        {
            // Passing true restarts the count at 0; each later call adds one. The records are "0"
            // and "1", and from the third call on an empty KeyValue marks the end.
            count = first ? 0 : count + 1;
            return count < 2 ? KeyValue(MakeTuple(std::to_string(count)), T("v")) : KeyValue();
        }
        int count = 0;
    };
    StageKvGeneratorAdaptor adaptor(std::make_unique<Counting>());
    const BoxedKeyValue first = adaptor.Next(true);
    EXPECT_EQ(first.key.ToString(), "[App|1](\"0\")");
    EXPECT_EQ(first.value.GetValue().Compare(T("v")), 0);
    EXPECT_EQ(adaptor.Next(false).key.ToString(), "[App|1](\"1\")");
    // The end mark must survive the boxing: an empty record turns into one without a key, not into
    // an App key with nothing in it.
    EXPECT_TRUE(adaptor.Next(false).key.HasNoKey());
    EXPECT_EQ(adaptor.GetTag(), 0xFFFFFFFFu);
}

} // namespace

} // namespace CachePrefetchTestLocal
