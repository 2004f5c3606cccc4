#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotPrefetchTranslationTestLocal {

namespace {

using namespace SnapshotStageTest;

constexpr std::uint32_t Live = StageQuery::LiveSnapshot;

// What the cache's own prefetcher context was asked.
struct ContextCalls
{
    std::vector<BoxedRange> ranges;
    std::uint32_t snapshot = 0;
    int localReads = 0;
};

class RecordingPrefetcherContext final : public StagePrefetcherContext
{
public:
    explicit RecordingPrefetcherContext(ContextCalls* calls)
        : calls(calls)
    {}

    bool IsRangeCached(const BoxedRange& range, std::uint32_t snapshot) override
    {
        calls->ranges = {range};
        calls->snapshot = snapshot;
        return true;
    }
    std::unique_ptr<StageIterator> GetLocalIterator(StageQuery& query) override
    {
        ++calls->localReads;
        calls->ranges = {query.range};
        return nullptr;
    }
    void Prefetch(std::vector<BoxedRange>& ranges, std::uint32_t snapshot, PrefetchContext) override
    {
        calls->ranges = ranges;
        calls->snapshot = snapshot;
    }

private:
    ContextCalls* calls;
};

// What a prefetch plug-in was told.
struct PrefetcherCalls
{
    std::optional<StageQuery> query;
    std::uint32_t snapshot = 0;
    std::vector<BoxedRange> ranges;
    std::vector<Tuple> cursors;
    std::vector<std::vector<std::string>> keys;
};

class RecordingPrefetcher final : public StageCachePrefetcher
{
public:
    explicit RecordingPrefetcher(PrefetcherCalls* calls)
        : calls(calls)
    {}

    void OnStageQuery(const StageQuery& query) override { calls->query = query; }
    void PostprocessResponse(PrefetchContext, std::uint32_t snapshot,
                             const StageDataSet& data) override
    {
        calls->snapshot = snapshot;
        for (const StageKeyRangeData& element : data)
        {
            calls->ranges.push_back(element.GetRange());
            calls->cursors.push_back(element.GetCursor());
            element.GetData()->MoveFirst();
            calls->keys.push_back(KeyTexts(*element.GetData()));
        }
    }

private:
    PrefetcherCalls* calls;
};

struct TranslationFixture : StageOverLower<ClientSnapshot>
{
    TranslationFixture()
    {
        lower->context = std::make_unique<RecordingPrefetcherContext>(&contextCalls);
        context = stage.GetPrefetcherContext();
        stage.RegisterCachePrefetcher(std::make_unique<RecordingPrefetcher>(&prefetcherCalls));
        stage.RegisterRequestBuilder(
            [this](const std::vector<BoxedRange>& ranges, std::uint32_t snapshot) {
                builderRanges = ranges;
                builderSnapshot = snapshot;
                return FetchRequest<BoxedRange>();
            });
    }

    StageCachePrefetcher& Prefetcher() { return *lower->prefetchers.at(0); }

    ContextCalls contextCalls;
    PrefetcherCalls prefetcherCalls;
    std::unique_ptr<StagePrefetcherContext> context;
    std::vector<BoxedRange> builderRanges;
    std::uint32_t builderSnapshot = 0;
};

TEST(SnapshotPrefetchTranslationTest, RangesGoingDownAndUp)
{
    struct Case
    {
        const char* name;
        std::vector<BoxedRange> given;
        std::uint32_t snapshot;
        std::vector<BoxedRange> seen;
        std::uint32_t seenSnapshot;
    };
    // Requests from the cache, in the cache's keys, as the request builder sees them.
    const std::vector<Case> fetches = {
        {"snapshot ranges",
         {Span(Snap(3, "a"), Snap(3, "b")), Span(Snap(3, "c"), Snap(3, "d"))},
         Live,
         {Span(Plain("a"), Plain("b")), Span(Plain("c"), Plain("d"))},
         3},
        {"plain ranges", {Span(Plain("a"), Plain("b"))}, 8, {Span(Plain("a"), Plain("b"))}, 8},
    };
    for (const Case& c : fetches)
    {
        TranslationFixture fixture;
        fixture.lower->requestBuilder(c.given, c.snapshot);
        EXPECT_EQ(fixture.builderRanges, c.seen) << c.name;
        EXPECT_EQ(fixture.builderSnapshot, c.seenSnapshot) << c.name;
    }

    // Plug-ins' questions and prefetches, in plain keys, as the cache sees them.
    const std::vector<Case> requests = {
        {"snapshot", {Span(Plain("a"), Plain("b"))}, 3, {Span(Snap(3, "a"), Snap(3, "b"))}, 3},
        {"live", {Span(Plain("a"), Plain("b"))}, Live, {Span(Plain("a"), Plain("b"))}, Live},
    };
    for (const Case& c : requests)
    {
        TranslationFixture fixture;
        EXPECT_TRUE(fixture.context->IsRangeCached(c.given.front(), c.snapshot));
        EXPECT_EQ(fixture.contextCalls.ranges, c.seen) << c.name;
        EXPECT_EQ(fixture.contextCalls.snapshot, c.seenSnapshot) << c.name;

        std::vector<BoxedRange> ranges = {c.given.front(), c.given.front()};
        fixture.context->Prefetch(ranges, c.snapshot, PrefetchContext());
        EXPECT_EQ(fixture.contextCalls.ranges, (std::vector<BoxedRange>{c.seen[0], c.seen[0]}))
            << c.name;
        EXPECT_EQ(fixture.contextCalls.snapshot, c.seenSnapshot) << c.name;
    }
}

TEST(SnapshotPrefetchTranslationTest, LocalReadsPassUnchanged)
{
    TranslationFixture fixture;
    StageQuery query(Span(Plain("a"), Plain("b")));
    query.snapshotId = 3;
    fixture.context->GetLocalIterator(query);
    EXPECT_EQ(fixture.contextCalls.localReads, 1);
    EXPECT_EQ(fixture.contextCalls.ranges.front(), Span(Plain("a"), Plain("b")));
}

TEST(SnapshotPrefetchTranslationTest, QueriesReachPlugInsInPlainKeys)
{
    TranslationFixture fixture;
    StageQuery query(Span(Snap(3, "a"), Snap(3, "b")));
    query.limits = IteratorLimits{5, 500};
    query.resumeKey = Snap(3, "a").GetBoxedKey() + TupleElement::FromUInt8(1);
    query.flags = StageQuery::NoFetch;
    fixture.Prefetcher().OnStageQuery(query);

    ASSERT_TRUE(fixture.prefetcherCalls.query);
    const StageQuery& seen = *fixture.prefetcherCalls.query;
    EXPECT_EQ(seen.range, Span(Plain("a"), Plain("b")));
    EXPECT_EQ(seen.snapshotId, 3u);
    EXPECT_EQ(seen.limits.maxKeys, 5u);
    EXPECT_EQ(seen.limits.maxSize, 500u);
    EXPECT_TRUE(seen.resumeKey.IsEmpty());
    EXPECT_EQ(seen.flags, 0);

    StageQuery plain(Span(Plain("a"), Plain("b")));
    plain.snapshotId = 6;
    plain.flags = StageQuery::NoFetch;
    fixture.Prefetcher().OnStageQuery(plain);
    EXPECT_EQ(fixture.prefetcherCalls.query->range, plain.range);
    EXPECT_EQ(fixture.prefetcherCalls.query->snapshotId, 6u);
    EXPECT_EQ(fixture.prefetcherCalls.query->flags, StageQuery::NoFetch);
}

TEST(SnapshotPrefetchTranslationTest, ResponsesReachPlugInsInPlainKeysAndStayReadable)
{
    TranslationFixture fixture;
    StageDataSet data;
    data.emplace_back(
        Span(Snap(3, "a"), Snap(3, "m")),
        std::make_unique<TaggedRecords>(
            std::vector<BoxedKeyValue>{Record(Snap(3, "b")), Record(Snap(3, "c"))}, -1),
        Cursor(Snap(3, "c")));
    data.front().SetResultRange(Span(Snap(3, "a"), Snap(3, "c")));
    data.front().GetData()->MoveNext();

    fixture.Prefetcher().PostprocessResponse(PrefetchContext(), Live, data);

    EXPECT_EQ(fixture.prefetcherCalls.snapshot, 3u);
    EXPECT_EQ(fixture.prefetcherCalls.ranges,
              (std::vector<BoxedRange>{Span(Plain("a"), Plain("c"))}));
    EXPECT_EQ(fixture.prefetcherCalls.cursors.at(0).Compare(Snap(3, "c").GetBoxedKey()), 0);
    EXPECT_EQ(fixture.prefetcherCalls.keys.at(0), (std::vector<std::string>{"b", "c"}));
    // Rewound for the next reader.
    EXPECT_EQ(BoxedKey(data.front().GetData()->GetKey()), Snap(3, "b"));
}

TEST(SnapshotPrefetchTranslationTest, PlainResponsesPassUnchanged)
{
    TranslationFixture fixture;
    StageDataSet data;
    data.emplace_back(
        Span(Plain("a"), Plain("m")),
        std::make_unique<TaggedRecords>(std::vector<BoxedKeyValue>{Record(Plain("b"))}, -1),
        Tuple());
    fixture.Prefetcher().PostprocessResponse(PrefetchContext(), 6, data);
    EXPECT_EQ(fixture.prefetcherCalls.snapshot, 6u);
    EXPECT_EQ(fixture.prefetcherCalls.keys.at(0), (std::vector<std::string>{"b"}));
}

TEST(SnapshotPrefetchTranslationTest, PhysicalSnapshotKeysInAResponseAreRefused)
{
    TranslationFixture fixture;
    StageDataSet data;
    data.emplace_back(
        Span(Snap(3, "a"), Snap(3, "m")),
        std::make_unique<TaggedRecords>(
            std::vector<BoxedKeyValue>{Record(Snap(3, "b", KeySpaces::SnapPhys))}, -1),
        Tuple());
    try
    {
        fixture.Prefetcher().PostprocessResponse(PrefetchContext(), Live, data);
        FAIL() << "a physical snapshot key was handed out";
    }
    catch (const ExceptionWrapper<AssertionFailedException>& error)
    {
        EXPECT_STREQ(error.GetWhat(), "Client doesn't support physical snapshot keys");
    }
    EXPECT_TRUE(fixture.prefetcherCalls.keys.empty());
}

} // namespace

} // namespace SnapshotPrefetchTranslationTestLocal
