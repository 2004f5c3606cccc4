#include "MetaStore/MetaStoreCache/CacheRegistry.h"

#include "CacheBookkeepingTestSupport.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "MetaStore/Common/BadValueException.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CacheRegistryTestLocal {

using namespace CacheBookkeepingTest;

namespace {

struct RegistryRecord
{
    std::string begin;
    std::string end;
    std::uint64_t time;
    PinState pin;
};

// "b-d@5/2": the texts of begin and end, the cache time and the pin state.
std::string Describe(const BoxedKeyValue& record)
{
    const BoxedRange range = ParseCacheRangeKey(record.key);
    return StageChainTest::Text(range.begin.GetKey()) + "-" +
           StageChainTest::Text(range.end.GetKey()) + "@" +
           std::to_string(ParseCacheRangeTime(record.value)) + "/" +
           std::to_string(static_cast<int>(ParseCacheRangePinState(record.value)));
}

// The stages below the cache with registry records written straight into them, and a registry
// over them whose clock starts at 100.
class RegistryFixture
{
public:
    explicit RegistryFixture(const std::vector<RegistryRecord>& initial = {})
    {
        if (!initial.empty())
        {
            MetaStoreUpdates seed;
            for (const RegistryRecord& record : initial)
            {
                seed.AddPut(MakeCacheRangeRecord(AppRange(record.begin, record.end), record.time,
                                                 record.pin));
            }
            lower.Commit(seed);
        }
        Reopen();
    }

    // A new registry over the same records, as after a restart.
    void Reopen()
    {
        registry = std::make_unique<CacheRegistry>(
            &reads, lower.Updater(), [this] { return clock++; }, Logger("CacheRegistryTest"));
    }

    // Commits the set below the cache and reports it, as the cache stage does.
    void Commit(MetaStoreUpdates& updates)
    {
        const CacheRegistry::CommitGuard guard(*registry, updates);
        lower.Commit(updates);
        registry->OnUpdatesCommitted(updates);
    }

    // The registered range that contains the query, as "b-d@5/2", or "" when none does.
    std::string Containing(const BoxedRange& query) const { return ContainingIn(*registry, query); }

    static std::string ContainingIn(const CacheRegistry& registry, const BoxedRange& query)
    {
        const auto [range, pin] = registry.FindCachedRange(query);
        if (range == BoxedRange())
        {
            return "";
        }
        return Describe(MakeCacheRangeRecord(range, registry.GetRangeCtime(query).first, pin));
    }

    // What Containing answers from a registry that has just been opened over the records, so
    // that it knows no range yet.
    std::string FromStore(const BoxedRange& query)
    {
        const CacheRegistry opened(
            lower.Accessor(), lower.Updater(), [] { return 0; }, Logger("CacheRegistryTest"));
        return ContainingIn(opened, query);
    }

    // The updates that registering the range writes into a set of its own, as texts.
    static std::vector<std::string> Registering(CacheRegistry& registry, const BoxedRange& range)
    {
        MetaStoreUpdates updates;
        registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, range}}, updates, 3);
        std::vector<std::string> texts;
        for (const MetaStoreUpdate& update : updates)
        {
            texts.push_back(update.ToString());
        }
        return texts;
    }

    std::vector<std::string> RegisteringFromStore(const BoxedRange& range)
    {
        CacheRegistry opened(
            lower.Accessor(), lower.Updater(), [] { return 0; }, Logger("CacheRegistryTest"));
        return Registering(opened, range);
    }

    // Registers the range and commits it.
    void Add(const BoxedRange& range, std::uint64_t cacheTime = 3)
    {
        MetaStoreUpdates updates;
        registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, range}}, updates, cacheTime);
        Commit(updates);
    }

    std::vector<std::string> Ranges()
    {
        std::vector<std::string> ranges;
        for (const BoxedKeyValue& record : lower.Records(KeySpaces::CacheRange))
        {
            ranges.push_back(Describe(record));
        }
        return ranges;
    }

    // The counts a recount from the records gives.
    std::pair<std::uint64_t, std::uint64_t> CountRecords()
    {
        std::uint64_t total = 0;
        std::uint64_t pinned = 0;
        for (const BoxedKeyValue& record : lower.Records(KeySpaces::CacheRange))
        {
            ++total;
            pinned += IsPinned(ParseCacheRangePinState(record.value)) ? 1 : 0;
        }
        return {total, pinned};
    }

    std::pair<std::uint64_t, std::uint64_t> Counts() const
    {
        return {registry->GetCachedRangesCount(), registry->GetPinnedRangesCount()};
    }

    LowerStages lower;
    // What the registry reads of the store.
    CountingAccessor reads{*lower.Accessor()};
    std::uint64_t clock = 100;
    std::unique_ptr<CacheRegistry> registry;
};

using Counts = std::pair<std::uint64_t, std::uint64_t>;

TEST(CacheRegistryTest, RegisteringMergesWhatTheRangeMeets)
{
    constexpr PinState Soft = PinState::SoftPin;
    constexpr PinState Hard = PinState::HardPin;
    constexpr PinState Free = PinState::NotPinned;
    struct Case
    {
        const char* name;
        std::vector<RegistryRecord> initial;
        RegistryRecord added;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"into nothing", {}, {"b", "d", 50, Free}, {"b-d@50/2"}},
        {"ending where one begins", {{"c", "e", 10, Free}}, {"a", "c", 50, Free}, {"a-e@10/2"}},
        {"beginning where one ends", {{"a", "c", 10, Free}}, {"c", "e", 50, Free}, {"a-e@10/2"}},
        {"before one, apart",
         {{"c", "e", 10, Free}},
         {"a", "b", 50, Free},
         {"a-b@50/2", "c-e@10/2"}},
        {"after one, apart",
         {{"a", "b", 10, Free}},
         {"c", "d", 50, Free},
         {"a-b@10/2", "c-d@50/2"}},
        {"inside a pinned one", {{"a", "e", 10, Soft}}, {"b", "c", 50, Free}, {"a-e@10/0"}},
        {"overlapping a begin", {{"c", "f", 60, Free}}, {"a", "d", 50, Free}, {"a-f@50/2"}},
        {"overlapping an end", {{"a", "d", 60, Free}}, {"c", "f", 50, Free}, {"a-f@50/2"}},
        {"spanning three, pinned ones among them",
         {{"b", "c", 30, Soft}, {"d", "e", 20, Hard}, {"f", "g", 40, Free}},
         {"a", "h", 50, Free},
         {"a-h@20/2"}},
        {"joining the second of two",
         {{"a", "b", 10, Free}, {"d", "f", 20, Free}},
         {"c", "d", 50, Free},
         {"a-b@10/2", "c-f@20/2"}},
    };
    for (const Case& c : cases)
    {
        RegistryFixture fixture(c.initial);
        MetaStoreUpdates updates;
        fixture.registry->UpdateRanges(
            {RangeUpdate{RangeUpdate::AddKind, AppRange(c.added.begin, c.added.end)}}, updates,
            c.added.time);
        fixture.Commit(updates);
        EXPECT_EQ(fixture.Ranges(), c.expected) << c.name;
        EXPECT_EQ(fixture.Counts(), fixture.CountRecords()) << c.name;
    }
}

// One call registering many ranges reads the records once for a run of them; it must write the
// very updates, in the same order, that registering each range in a call of its own writes.
TEST(CacheRegistryTest, ManyRangesInOneCallWriteWhatOneCallEachWrites)
{
    constexpr PinState Free = PinState::NotPinned;
    const std::vector<RegistryRecord> initial = {
        {"b", "d", 10, Free}, {"f", "f", 20, Free}, {"h", "k", 30, PinState::SoftPin}};
    // Ascending and descending runs, keys inside, between, on and past the records, and ranges
    // that meet several of them.
    const std::vector<BoxedRange> added = {
        AppRange("a", "a"), AppRange("c", "c"), AppRange("d", "d"), AppRange("e", "e"),
        AppRange("f", "f"), AppRange("g", "g"), AppRange("j", "j"), AppRange("i", "i"),
        AppRange("l", "l"), AppRange("m", "m"), AppRange("c", "g"), AppRange("a", "a"),
        AppRange("e", "e"), AppRange("k", "z"), AppRange("y", "y")};
    const auto describe = [](const MetaStoreUpdates& updates) {
        std::vector<std::string> texts;
        for (const MetaStoreUpdate& update : updates)
        {
            texts.push_back(update.ToString());
        }
        return texts;
    };

    RegistryFixture together(initial);
    RangeUpdates all;
    for (const BoxedRange& range : added)
    {
        all.push_back(RangeUpdate{RangeUpdate::AddKind, range});
    }
    MetaStoreUpdates inOneCall;
    together.registry->UpdateRanges(all, inOneCall, 50);

    RegistryFixture apart(initial);
    MetaStoreUpdates oneCallEach;
    for (const BoxedRange& range : added)
    {
        apart.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, range}}, oneCallEach, 50);
    }
    EXPECT_FALSE(inOneCall.IsEmpty());
    EXPECT_EQ(describe(inOneCall), describe(oneCallEach));

    // Single keys registered from views write what their single-key ranges write, the views
    // pointing into the very set that receives the records, as an off-line commit's do.
    RangeUpdates singles;
    MetaStoreUpdates viewed;
    for (const BoxedRange& range : added)
    {
        if (range.IsSingleKey())
        {
            singles.push_back(RangeUpdate{RangeUpdate::AddKind, range});
            viewed.AddPut(BoxedKey(range.begin),
                          BoxedValue::FromValue(MakeTuple(std::string("v"))));
        }
    }
    RegistryFixture byRange(initial);
    MetaStoreUpdates fromRanges;
    for (const MetaStoreUpdate& update : viewed)
    {
        fromRanges.AddPut(BoxedKey(update.key), BoxedValue(update.value));
    }
    byRange.registry->UpdateRanges(singles, fromRanges, 50);
    RegistryFixture byKey(initial);
    std::vector<ConstBoxedKey> keys;
    for (const RangeUpdate& single : singles)
    {
        keys.push_back(viewed.Find(single.range.begin)->key);
    }
    byKey.registry->RegisterKeys(keys, viewed, 50);
    EXPECT_EQ(describe(viewed), describe(fromRanges));
}

TEST(CacheRegistryTest, RegisteringInsideARegisteredRangeWritesAndLogsNothing)
{
    RegistryFixture fixture({{"a", "e", 10, PinState::NotPinned}});
    LogCapture capture("CacheRegistryTest");
    MetaStoreUpdates updates;
    fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("b", "c")}}, updates,
                                   50);
    EXPECT_TRUE(updates.IsEmpty());
    EXPECT_TRUE(capture.GetRecords().empty());

    fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("f", "g")}}, updates,
                                   50);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Cache range registered: "));
}

TEST(CacheRegistryTest, DeletingRemovesWholeRangesOrRefusesToCutOne)
{
    constexpr PinState Free = PinState::NotPinned;
    const std::string refused = "Partial deletions not implemented";
    struct Case
    {
        const char* name;
        std::vector<RegistryRecord> initial;
        BoxedRange deleted;
        std::vector<std::string> expected; // empty with `error` set: refused
        bool error;
    };
    const std::vector<Case> cases = {
        {"exactly one",
         {{"b", "d", 1, Free}, {"f", "h", 2, Free}},
         AppRange("b", "d"),
         {"f-h@2/2"},
         false},
        {"covering several, pinned ones among them",
         {{"b", "c", 1, PinState::SoftPin}, {"d", "e", 2, PinState::HardPin}, {"f", "h", 3, Free}},
         AppRange("a", "h"),
         {},
         false},
        {"sharing the begin only", {{"b", "f", 1, Free}}, AppRange("b", "c"), {}, false},
        {"sharing the end only", {{"b", "f", 1, Free}}, AppRange("d", "f"), {}, false},
        {"meeting nothing", {{"f", "h", 1, Free}}, AppRange("a", "c"), {"f-h@1/2"}, false},
        {"strictly inside", {{"b", "f", 1, Free}}, AppRange("c", "d"), {}, true},
        {"from before into one", {{"c", "f", 1, Free}}, AppRange("a", "d"), {}, true},
        {"from inside one past it", {{"c", "f", 1, Free}}, AppRange("d", "h"), {}, true},
        // The first record is deleted whole before the second is found cut.
        {"cutting the second of two",
         {{"a", "b", 1, Free}, {"d", "f", 2, Free}},
         AppRange("a", "e"),
         {},
         true},
    };
    for (const Case& c : cases)
    {
        RegistryFixture fixture(c.initial);
        const std::vector<std::string> before = fixture.Ranges();
        const Counts counts = fixture.Counts();
        MetaStoreUpdates updates;
        if (c.error)
        {
            EXPECT_EQ(ThrownMessage<NotImplementedException>(
                          [&] { fixture.registry->DeleteRange(c.deleted, updates); }),
                      refused)
                << c.name;
            // The caller does not commit a refused set; the counts stay those of the records.
            EXPECT_EQ(fixture.Counts(), counts) << c.name;
            EXPECT_EQ(fixture.Ranges(), before) << c.name;
            continue;
        }
        fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::DeleteKind, c.deleted}}, updates,
                                       99);
        fixture.Commit(updates);
        EXPECT_EQ(fixture.Ranges(), c.expected) << c.name;
        EXPECT_EQ(fixture.Counts(), fixture.CountRecords()) << c.name;
    }
}

TEST(CacheRegistryTest, PinningNeedsTheExactRangeAndCountsARangeOnce)
{
    RegistryFixture fixture({{"a", "e", 7, PinState::NotPinned}});
    const auto pin = [&](const BoxedRange& range, MetaStorePinType type) {
        MetaStoreUpdates updates;
        const bool found =
            fixture.registry->PinRange(RangeUpdate{RangeUpdate::AddKind, range}, updates, type);
        const bool wrote = !updates.IsEmpty();
        fixture.Commit(updates);
        return std::make_pair(found, wrote);
    };
    const auto unpin = [&](const BoxedRange& range) {
        MetaStoreUpdates updates;
        fixture.registry->UnpinRange(RangeUpdate{RangeUpdate::AddKind, range}, updates);
        const bool wrote = !updates.IsEmpty();
        fixture.Commit(updates);
        return wrote;
    };
    const auto yes = std::make_pair(true, true);

    EXPECT_EQ(pin(AppRange("b", "c"), MetaStorePinType::HardPin), std::make_pair(false, false));
    EXPECT_EQ(pin(AppRange("a", "e"), MetaStorePinType::SoftPin), yes);
    EXPECT_EQ(fixture.Ranges(), std::vector<std::string>{"a-e@7/0"});
    EXPECT_EQ(pin(AppRange("a", "e"), MetaStorePinType::HardPin), yes);
    EXPECT_EQ(fixture.Ranges(), std::vector<std::string>{"a-e@7/1"});
    EXPECT_EQ(fixture.Counts(), Counts(1, 1));
    EXPECT_EQ(pin(AppRange("a", "e"), MetaStorePinType::HardPin), std::make_pair(true, false));

    EXPECT_FALSE(unpin(AppRange("a", "d")));
    EXPECT_TRUE(unpin(AppRange("a", "e")));
    EXPECT_EQ(fixture.Ranges(), std::vector<std::string>{"a-e@7/2"});
    EXPECT_EQ(fixture.Counts(), Counts(1, 0));
    EXPECT_FALSE(unpin(AppRange("a", "e")));
}

TEST(CacheRegistryTest, QueriesAnswerForTheRegisteredRangeThatContainsTheirRange)
{
    RegistryFixture fixture({{"b", "d", 5, PinState::SoftPin}, {"f", "h", 7, PinState::NotPinned}});
    struct Case
    {
        BoxedRange query;
        const char* begin; // "" when no registered range contains the query
        const char* end;
        PinState pin;
        std::uint64_t time;
    };
    const std::vector<Case> cases = {
        {AppRange("c", "c"), "b", "d", PinState::SoftPin, 5},
        {AppRange("b", "d"), "b", "d", PinState::SoftPin, 5},
        {AppRange("d", "d"), "b", "d", PinState::SoftPin, 5},
        {AppRange("g", "h"), "f", "h", PinState::NotPinned, 7},
        {AppRange("a", "c"), "", "", PinState::NotPinned, 0},
        {AppRange("c", "g"), "", "", PinState::NotPinned, 0},
        {AppRange("e", "e"), "", "", PinState::NotPinned, 0},
        {AppRange("h", "i"), "", "", PinState::NotPinned, 0},
    };
    for (const Case& c : cases)
    {
        const std::string name = c.query.ToString();
        const bool found = *c.begin != '\0';
        const BoxedRange expected = found ? AppRange(c.begin, c.end) : BoxedRange();
        EXPECT_EQ(fixture.registry->IsRangeCached(c.query), found) << name;
        EXPECT_EQ(fixture.registry->FindCachedRange(c.query), std::make_pair(expected, c.pin))
            << name;
        EXPECT_EQ(fixture.registry->GetBoundingRange(c.query), expected) << name;
        EXPECT_EQ(fixture.registry->GetRangeCtime(c.query), std::make_pair(c.time, found)) << name;
        std::optional<std::pair<BoxedRange, PinState>> visited;
        EXPECT_EQ(
            fixture.registry->VisitCachedRange(
                c.query,
                [&visited](const ConstBoxedKey& begin, const ConstBoxedKey& end, PinState pin) {
                    EXPECT_FALSE(visited) << "visited twice";
                    visited.emplace(BoxedRange::FromKeys(begin, end), pin);
                }),
            found)
            << name;
        EXPECT_EQ(visited,
                  found ? std::make_optional(std::make_pair(expected, c.pin)) : std::nullopt)
            << name;
    }
}

// A query inside the range the last one found is answered without a read of the store: whatever
// changes a record that meets that range must make the next queries read it again, and what
// changes none of them must leave it known.
TEST(CacheRegistryTest, QueriesAfterAChangeOfTheRecordsSeeTheChange)
{
    constexpr PinState Free = PinState::NotPinned;
    const auto add = [](const char* begin, const char* end) {
        return [begin, end](RegistryFixture& f) {
            MetaStoreUpdates updates;
            f.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange(begin, end)}},
                                     updates, 3);
            f.Commit(updates);
        };
    };
    struct Case
    {
        const char* name;
        std::function<void(RegistryFixture&)> change;
        const char* expected; // what queries of "b" and "c" find afterwards
        bool kept;            // whether "c" is still answered without a read
    };
    const std::vector<Case> cases = {
        {"the range deleted",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             f.registry->DeleteRange(AppRange("b", "d"), updates);
             f.Commit(updates);
         },
         "", false},
        {"another range deleted",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             f.registry->DeleteRange(AppRange("f", "h"), updates);
             f.Commit(updates);
         },
         "b-d@5/2", true},
        {"a range added inside it", add("c", "d"), "b-d@5/2", true},
        {"a range added apart", add("j", "k"), "b-d@5/2", true},
        {"a range added at the key after its end", add("e", "e"), "b-d@5/2", true},
        {"a range added over its end", add("d", "e"), "b-e@3/2", false},
        {"a range added over its begin", add("a", "b"), "a-d@3/2", false},
        {"a range added around it", add("a", "e"), "a-e@3/2", false},
        {"the range merged with the next one", add("d", "f"), "b-h@3/2", false},
        {"keys registered on both sides",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             const BoxedKey a = AppKey("a");
             const BoxedKey e = AppKey("e");
             f.registry->RegisterKeys({a, e}, updates, 3);
             f.Commit(updates);
         },
         "b-d@5/2", true},
        {"the range pinned",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             f.registry->PinRange(RangeUpdate{RangeUpdate::AddKind, AppRange("b", "d")}, updates,
                                  MetaStorePinType::HardPin);
             f.Commit(updates);
         },
         "b-d@5/1", false},
        {"a new time for the range",
         [](RegistryFixture& f) { f.registry->SetRangeCtime(AppRange("b", "d"), 60); }, "b-d@60/2",
         false},
        {"a new time for another range",
         [](RegistryFixture& f) { f.registry->SetRangeCtime(AppRange("f", "h"), 60); }, "b-d@5/2",
         true},
        {"a new time for a recently used range",
         [](RegistryFixture& f) {
             f.registry->UpdateRecentlyUsedFloatingRanges({AppRange("b", "d")});
         },
         "b-d@100/2", false},
        {"the range changed in the store while the cache was closed",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             updates.AddDelete(MakeCacheRangeKey(AppRange("b", "d")));
             f.lower.Commit(updates);
             f.registry->LoadCounters();
         },
         "", false},
    };
    for (const Case& c : cases)
    {
        RegistryFixture fixture({{"b", "d", 5, Free}, {"f", "h", 7, Free}});
        ASSERT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@5/2") << c.name;
        c.change(fixture);
        const int reads = fixture.reads.queries;
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), c.expected) << c.name;
        EXPECT_EQ(fixture.reads.queries == reads, c.kept) << c.name;
        // Every answer, whichever range it leaves known, is what a registry that never knew one
        // reads from the store.
        for (const char* key : {"b", "c", "a", "d", "e", "c", "f", "g", "h", "j", "c"})
        {
            const BoxedRange query = AppRange(key, key);
            EXPECT_EQ(fixture.Containing(query), fixture.FromStore(query))
                << c.name << " of " << key;
        }
        EXPECT_EQ(fixture.Containing(AppRange("b", "b")), c.expected) << c.name;
    }
    // Known: "f-h". An inverted query whose end lies in an earlier range is that range's, as
    // the store's first record from its end says.
    RegistryFixture fixture({{"b", "d", 5, Free}, {"f", "h", 7, Free}});
    ASSERT_EQ(fixture.Containing(AppRange("g", "g")), "f-h@7/2");
    EXPECT_EQ(fixture.Containing(BoxedRange{AppRange("g", "g").begin, AppRange("c", "c").end}),
              "b-d@5/2");
    // A query past the known range reads the store.
    EXPECT_EQ(fixture.Containing(AppRange("g", "i")), "");
}

// While a commit that writes CacheRange records is on its way (its fiber may wait in it while
// other messages read), the queries of what it may change read the store, which may already hold
// its result, and keep nothing they find there; the known range is kept only when the commit
// cannot change it.
TEST(CacheRegistryTest, QueriesDuringACommitOfRangesReadTheStore)
{
    RegistryFixture fixture({{"b", "d", 5, PinState::NotPinned}});
    ASSERT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@5/2");
    MetaStoreUpdates evict;
    fixture.registry->DeleteRange(AppRange("b", "d"), evict);
    {
        const CacheRegistry::CommitGuard guard(*fixture.registry, evict);
        fixture.lower.Commit(evict);
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "");
        MetaStoreUpdates again;
        again.AddPut(MakeCacheRangeRecord(AppRange("b", "d"), 9, PinState::NotPinned));
        fixture.lower.Commit(again);
        // Not kept from a read during the commit either.
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@9/2");
        MetaStoreUpdates gone;
        gone.AddDelete(MakeCacheRangeKey(AppRange("b", "d")));
        fixture.lower.Commit(gone);
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "");
    }
    EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "");
}

// Two commits on their way at once, ended in either order: a range found while one of them may
// still change it is read again afterwards; one that neither can change stays known throughout.
TEST(CacheRegistryTest, OverlappingCommitsKeepOnlyWhatNeitherChanges)
{
    constexpr PinState Free = PinState::NotPinned;
    for (const bool firstEndsFirst : {true, false})
    {
        const std::string name = firstEndsFirst ? "first ends first" : "second ends first";
        RegistryFixture fixture({{"b", "d", 5, Free}, {"f", "h", 7, Free}, {"j", "k", 9, Free}});
        ASSERT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@5/2");
        MetaStoreUpdates evict;
        fixture.registry->DeleteRange(AppRange("f", "h"), evict);
        MetaStoreUpdates merge;
        fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("k", "m")}},
                                       merge, 3);
        std::optional<CacheRegistry::CommitGuard> first;
        std::optional<CacheRegistry::CommitGuard> second;
        first.emplace(*fixture.registry, evict);
        second.emplace(*fixture.registry, merge);

        // Neither commit writes a record that meets "b-d".
        int reads = fixture.reads.queries;
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@5/2") << name;
        EXPECT_EQ(fixture.reads.queries, reads) << name;
        // Found before either commit has written anything, and then changed by them.
        EXPECT_EQ(fixture.Containing(AppRange("g", "g")), "f-h@7/2") << name;
        EXPECT_EQ(fixture.Containing(AppRange("j", "j")), "j-k@9/2") << name;
        fixture.lower.Commit(evict);
        fixture.lower.Commit(merge);
        (firstEndsFirst ? first : second).reset();
        EXPECT_EQ(fixture.Containing(AppRange("g", "g")), "") << name;
        EXPECT_EQ(fixture.Containing(AppRange("j", "j")), "j-m@3/2") << name;
        EXPECT_EQ(fixture.Containing(AppRange("j", "j")), "j-m@3/2") << name;
        (firstEndsFirst ? second : first).reset();
        fixture.registry->OnUpdatesCommitted(evict);
        fixture.registry->OnUpdatesCommitted(merge);
        for (const char* key : {"c", "g", "j", "l", "c"})
        {
            const BoxedRange query = AppRange(key, key);
            EXPECT_EQ(fixture.Containing(query), fixture.FromStore(query)) << name << " of " << key;
        }
        // A range found once no commit is on its way is known again.
        ASSERT_EQ(fixture.Containing(AppRange("l", "l")), "j-m@3/2") << name;
        reads = fixture.reads.queries;
        EXPECT_EQ(fixture.Containing(AppRange("k", "k")), "j-m@3/2") << name;
        EXPECT_EQ(fixture.reads.queries, reads) << name;
    }
}

// A registration keeps what it read of the first record after its key, which answers for the
// next registrations of later keys without a read of the store (the ranges of new nodes, whose
// keys ascend): whatever changes a record between that key and that record, or that record
// itself, must not leave a registration writing other than what the store calls for.
TEST(CacheRegistryTest, RegisteringAfterAChangeOfTheRecordsWritesWhatTheStoreCallsFor)
{
    constexpr PinState Free = PinState::NotPinned;
    const auto add = [](const char* begin, const char* end) {
        return [begin, end](RegistryFixture& f) { f.Add(AppRange(begin, end)); };
    };
    struct Case
    {
        const char* name;
        std::function<void(RegistryFixture&)> change;
        BoxedRange registered;
        std::vector<std::string> ranges; // the records once the registration is committed
        bool kept;                       // whether the registration read no record
    };
    const std::vector<Case> cases = {
        {"nothing",
         [](RegistryFixture&) {},
         AppRange("g", "g"),
         {"b-d@5/2", "f-f@3/2", "g-g@3/2", "m-p@7/2"},
         true},
        {"a range before the key evicted",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             f.registry->DeleteRange(AppRange("b", "d"), updates);
             f.Commit(updates);
         },
         AppRange("g", "g"),
         {"f-f@3/2", "g-g@3/2", "m-p@7/2"},
         true},
        {"a range added after the key, before the first record, registering a key past it",
         add("i", "j"),
         AppRange("k", "k"),
         {"b-d@5/2", "f-f@3/2", "i-j@3/2", "k-k@3/2", "m-p@7/2"},
         true},
        {"a range added after the key, before the first record, registering a key in it",
         add("i", "j"),
         AppRange("j", "j"),
         {"b-d@5/2", "f-f@3/2", "i-j@3/2", "m-p@7/2"},
         false},
        {"the first record merged into one that begins earlier",
         add("k", "m"),
         AppRange("l", "l"),
         {"b-d@5/2", "f-f@3/2", "k-p@3/2"},
         false},
        {"the first record evicted",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             f.registry->DeleteRange(AppRange("m", "p"), updates);
             f.Commit(updates);
         },
         AppRange("n", "n"),
         {"b-d@5/2", "f-f@3/2", "n-n@3/2"},
         false},
        {"a range written in the store while the cache was closed",
         [](RegistryFixture& f) {
             MetaStoreUpdates updates;
             updates.AddPut(MakeCacheRangeRecord(AppRange("h", "j"), 9, Free));
             f.lower.Commit(updates);
             f.registry->LoadCounters();
         },
         AppRange("i", "i"),
         {"b-d@5/2", "f-f@3/2", "h-j@9/2", "m-p@7/2"},
         false},
        {"nothing, registering a range that meets the first record",
         [](RegistryFixture&) {},
         AppRange("h", "n"),
         {"b-d@5/2", "f-f@3/2", "h-p@3/2"},
         false},
    };
    for (const Case& c : cases)
    {
        RegistryFixture fixture({{"b", "d", 5, Free}, {"m", "p", 7, Free}});
        fixture.Add(AppRange("f", "f"));
        c.change(fixture);
        const std::vector<std::string> expected = fixture.RegisteringFromStore(c.registered);
        const int reads = fixture.reads.queries;
        EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, c.registered), expected)
            << c.name;
        EXPECT_EQ(fixture.reads.queries == reads, c.kept) << c.name;
        fixture.Add(c.registered);
        EXPECT_EQ(fixture.Ranges(), c.ranges) << c.name;
    }
}

// A first record read while a commit of ranges is on its way may come from either side of that
// commit: what it answers must hold on both.
TEST(CacheRegistryTest, RegisteringDuringACommitOfRangesKeepsOnlyWhatItCannotChange)
{
    constexpr PinState Free = PinState::NotPinned;
    for (const bool readAfterWrite : {false, true})
    {
        const std::string name = readAfterWrite ? "read after the write" : "read before it";
        RegistryFixture fixture({{"b", "d", 5, Free}, {"m", "p", 7, Free}});
        MetaStoreUpdates incoming;
        fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("i", "k")}},
                                       incoming, 9);
        {
            const CacheRegistry::CommitGuard guard(*fixture.registry, incoming);
            if (readAfterWrite)
            {
                fixture.lower.Commit(incoming);
            }
            EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, AppRange("g", "g")),
                      fixture.RegisteringFromStore(AppRange("g", "g")))
                << name;
            if (!readAfterWrite)
            {
                fixture.lower.Commit(incoming);
            }
            // Written but not yet reported, as while the commit's fiber waits for its sync.
            EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, AppRange("j", "j")),
                      fixture.RegisteringFromStore(AppRange("j", "j")))
                << name;
            fixture.registry->OnUpdatesCommitted(incoming);
        }
        for (const char* key : {"j", "k", "l", "i", "h", "n", "l"})
        {
            const BoxedRange range = AppRange(key, key);
            EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, range),
                      fixture.RegisteringFromStore(range))
                << name << " registering " << key;
        }
    }
}

// An update of the range records whose key names no range may change any record: while its
// commit is on its way and after it, the registry reads the store for queries and registrations,
// and holding the guard for it neither throws nor keeps the commit from going on.
TEST(CacheRegistryTest, AnUpdateThatNamesNoRangeMakesEveryAnswerComeFromTheStore)
{
    constexpr PinState Free = PinState::NotPinned;
    RegistryFixture fixture({{"b", "d", 5, Free}, {"m", "p", 7, Free}});
    fixture.Add(AppRange("f", "f"));
    ASSERT_EQ(fixture.Containing(AppRange("c", "c")), "b-d@5/2");
    MetaStoreUpdates damaged;
    damaged.AddPut(BoxedKey(KeySpaces::CacheRange, StageChainTest::T("not a range")),
                   MakeCacheRangeValue(9, Free));
    {
        const CacheRegistry::CommitGuard guard(*fixture.registry, damaged);
        // What the damaged record may stand for, written beside it.
        MetaStoreUpdates beside;
        beside.AddDelete(MakeCacheRangeKey(AppRange("b", "d")));
        beside.AddPut(MakeCacheRangeRecord(AppRange("h", "i"), 9, Free));
        fixture.lower.Commit(beside);
        EXPECT_EQ(fixture.Containing(AppRange("c", "c")), "");
        EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, AppRange("i", "i")),
                  fixture.RegisteringFromStore(AppRange("i", "i")));
    }
    fixture.registry->OnUpdatesCommitted(damaged);
    for (const char* key : {"c", "g", "h", "n"})
    {
        const BoxedRange range = AppRange(key, key);
        EXPECT_EQ(fixture.Containing(range), fixture.FromStore(range)) << key;
        EXPECT_EQ(RegistryFixture::Registering(*fixture.registry, range),
                  fixture.RegisteringFromStore(range))
            << key;
    }
}

// A CacheRange record that cannot be read fails every query that meets it, as it always did, and
// answers none of them as a range that is or is not cached.
TEST(CacheRegistryTest, QueriesThatMeetADamagedRecordFail)
{
    RegistryFixture fixture({{"f", "h", 7, PinState::NotPinned}});
    MetaStoreUpdates damage;
    damage.AddPut(MakeCacheRangeKey(AppRange("b", "d")),
                  BoxedValue::FromValue(StageChainTest::T("not a time")));
    fixture.lower.CommitBelowIndex(damage);
    const BoxedRange query = AppRange("c", "c");
    const auto visitor = [](const ConstBoxedKey&, const ConstBoxedKey&, PinState) {
        ADD_FAILURE() << "visited a damaged record";
    };
    EXPECT_THROW(fixture.registry->IsRangeCached(query), BadValueException);
    EXPECT_THROW(fixture.registry->FindCachedRange(query), BadValueException);
    EXPECT_THROW(fixture.registry->GetRangeCtime(query), BadValueException);
    EXPECT_THROW(fixture.registry->VisitCachedRange(query, visitor), BadValueException);
    // A query the damaged record does not reach still answers.
    EXPECT_EQ(fixture.registry->GetRangeCtime(AppRange("g", "g")),
              std::make_pair(std::uint64_t{7}, true));
}

TEST(CacheRegistryTest, RecentlyUsedRangesGetNewTimesUnlessPinnedOrGone)
{
    RegistryFixture fixture({{"a", "b", 1, PinState::NotPinned},
                             {"c", "d", 2, PinState::SoftPin},
                             {"e", "f", 3, PinState::NotPinned}});
    // Most recently used first; "x-y" was evicted and "a-a" is not a registered record.
    fixture.registry->UpdateRecentlyUsedFloatingRanges({AppRange("e", "f"), AppRange("x", "y"),
                                                        AppRange("c", "d"), AppRange("a", "a"),
                                                        AppRange("a", "b")});
    EXPECT_EQ(fixture.Ranges(), (std::vector<std::string>{"a-b@100/2", "c-d@2/0", "e-f@104/2"}));
    EXPECT_EQ(fixture.Counts(), Counts(3, 1));

    LogCapture capture("CacheRegistryTest");
    fixture.registry->UpdateRecentlyUsedFloatingRanges({});
    EXPECT_EQ(fixture.clock, 105u);
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST(CacheRegistryTest, SetRangeCtimeChangesOnlyAnExactRange)
{
    RegistryFixture fixture({{"a", "d", 1, PinState::HardPin}});
    fixture.registry->SetRangeCtime(AppRange("a", "c"), 60);
    fixture.registry->SetRangeCtime(AppRange("b", "d"), 60);
    EXPECT_EQ(fixture.Ranges(), std::vector<std::string>{"a-d@1/1"});
    fixture.registry->SetRangeCtime(AppRange("a", "d"), 60);
    EXPECT_EQ(fixture.Ranges(), std::vector<std::string>{"a-d@60/1"});
    EXPECT_EQ(fixture.Counts(), Counts(1, 1));
}

// The Counters record exists only while the cache is closed: a new registry takes its counts
// and deletes it; without it the counts come from the records.
TEST(CacheRegistryTest, CountsSurviveACleanCloseAndAreRecountedOtherwise)
{
    RegistryFixture fixture;
    MetaStoreUpdates updates;
    fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("a", "b")},
                                    RangeUpdate{RangeUpdate::AddKind, AppRange("d", "e")},
                                    RangeUpdate{RangeUpdate::AddKind, AppRange("g", "h")}},
                                   updates, 10);
    fixture.Commit(updates);
    MetaStoreUpdates pin;
    ASSERT_TRUE(fixture.registry->PinRange(RangeUpdate{RangeUpdate::AddKind, AppRange("d", "e")},
                                           pin, MetaStorePinType::SoftPin));
    fixture.Commit(pin);
    ASSERT_EQ(fixture.Counts(), Counts(3, 1));

    fixture.registry->SaveCounters();
    const std::vector<BoxedKeyValue> saved = fixture.lower.Records(KeySpaces::Counters);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(ParseCountersValue(saved[0].value), Counts(3, 1));

    // A record written behind the registry's back shows that the saved counts are taken as
    // they are, not recounted.
    MetaStoreUpdates behind;
    behind.AddPut(MakeCacheRangeRecord(AppRange("x", "y"), 1, PinState::NotPinned));
    fixture.lower.Commit(behind);
    fixture.Reopen();
    EXPECT_EQ(fixture.Counts(), Counts(3, 1));
    EXPECT_TRUE(fixture.lower.Records(KeySpaces::Counters).empty());

    // No Counters record, as after a crash: the records are counted.
    fixture.Reopen();
    EXPECT_EQ(fixture.Counts(), Counts(4, 1));
}

// The registry outlives a Close of the cache stage; the Open after it must remove the record
// again, or a crash later would leave counts that the next start trusts.
TEST(CacheRegistryTest, LoadingTheCountersAgainRemovesTheRecord)
{
    RegistryFixture fixture({{"a", "b", 1, PinState::NotPinned}});
    fixture.registry->SaveCounters();
    EXPECT_TRUE(fixture.registry->LoadCounters());
    EXPECT_TRUE(fixture.lower.Records(KeySpaces::Counters).empty());
    EXPECT_FALSE(fixture.registry->LoadCounters());
    EXPECT_EQ(fixture.Counts(), Counts(1, 0));
}

// Counts change only with committed sets, so a set that never reaches the store leaves nothing
// for SaveCounters to persist wrongly.
TEST(CacheRegistryTest, UncommittedUpdatesLeaveTheCountsAlone)
{
    RegistryFixture fixture({{"a", "b", 1, PinState::NotPinned}, {"d", "e", 2, PinState::SoftPin}});
    MetaStoreUpdates dropped;
    fixture.registry->UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("g", "h")},
                                    RangeUpdate{RangeUpdate::DeleteKind, AppRange("d", "e")}},
                                   dropped, 10);
    ASSERT_TRUE(fixture.registry->PinRange(RangeUpdate{RangeUpdate::AddKind, AppRange("a", "b")},
                                           dropped, MetaStorePinType::HardPin));
    EXPECT_EQ(fixture.Counts(), Counts(2, 1));

    fixture.registry->SaveCounters();
    fixture.Reopen();
    EXPECT_EQ(fixture.Counts(), fixture.CountRecords());
}

// The child registers and pins ranges until it is killed, after a clean close and reopen of its
// registry; the next start finds no Counters record and recounts.
[[noreturn]] void RegisterUntilKilled(const boost::filesystem::path& folder, int reportFd)
{
    // Another thread of the parent may have held a logging lock at the fork.
    SetLogLevel("", 0);
    try
    {
        LowerStages lower(folder);
        std::uint64_t clock = 1;
        CacheRegistry registry(
            lower.Accessor(), lower.Updater(), [&] { return clock++; },
            Logger("CacheRegistryTest"));
        registry.SaveCounters();
        registry.LoadCounters();
        for (std::uint32_t n = 0;; ++n)
        {
            const BoxedKey key(KeySpaces::App, MakeTuple(n));
            MetaStoreUpdates updates;
            registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, BoxedRange::ForKey(key)}},
                                  updates, clock++);
            lower.Commit(updates);
            registry.OnUpdatesCommitted(updates);
            if (n % 3 == 0)
            {
                MetaStoreUpdates pin;
                registry.PinRange(RangeUpdate{RangeUpdate::AddKind, BoxedRange::ForKey(key)}, pin,
                                  MetaStorePinType::SoftPin);
                lower.Commit(pin);
                registry.OnUpdatesCommitted(pin);
            }
            if (::write(reportFd, &n, sizeof(n)) != sizeof(n))
            {
                ::_exit(2);
            }
        }
    }
    catch (...)
    {
        ::_exit(3);
    }
}

TEST(CacheRegistryTest, AKillLeavesCountsThatTheNextStartRecounts)
{
    ScopedTempFolder folder;
    {
        // A first life that closes cleanly with a few ranges.
        LowerStages lower(folder.Path());
        std::uint64_t clock = 1;
        CacheRegistry registry(
            lower.Accessor(), lower.Updater(), [&] { return clock++; },
            Logger("CacheRegistryTest"));
        MetaStoreUpdates updates;
        registry.UpdateRanges({RangeUpdate{RangeUpdate::AddKind, AppRange("a", "b")}}, updates,
                              clock++);
        lower.Commit(updates);
        registry.OnUpdatesCommitted(updates);
        registry.SaveCounters();
    }

    KilledChild child([&](int reportFd) { RegisterUntilKilled(folder.Path(), reportFd); });
    std::uint32_t reported = 0;
    std::uint32_t last = 0;
    while (reported < 300 && child.Read(last))
    {
        ++reported;
    }
    const int status = child.Kill();
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << status;
    ASSERT_EQ(reported, 300u);

    LowerStages lower(folder.Path());
    CacheRegistry registry(
        lower.Accessor(), lower.Updater(), [] { return std::uint64_t{1}; },
        Logger("CacheRegistryTest"));
    std::uint64_t total = 0;
    std::uint64_t pinned = 0;
    for (const BoxedKeyValue& record : lower.Records(KeySpaces::CacheRange))
    {
        ++total;
        pinned += IsPinned(ParseCacheRangePinState(record.value)) ? 1 : 0;
    }
    // The first life's range and at least every range the child reported.
    EXPECT_GE(total, 301u);
    EXPECT_EQ(registry.GetCachedRangesCount(), total);
    EXPECT_EQ(registry.GetPinnedRangesCount(), pinned);
}

} // namespace

} // namespace CacheRegistryTestLocal
