// The index stage's own work on the update sets a file create commits, with indexes like those a
// client registers: one over the cache's range records (space 81) and three over the users'
// records (space 1), of which two give entries. The same sets go through the stage twice in one
// run: with indexes that name the key spaces of their records, and with the same indexes naming
// none, so that every index is asked about every update. The counters give nanoseconds per set
// for both and "xNamedToUnnamed", whose bound is 1.0: naming the spaces may only save work.

#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace IndexStageBenchLocal {

constexpr std::uint32_t SetsPerRound = 1000;

using Clock = std::chrono::steady_clock;

BoxedValue Value(const std::string& text, std::uint32_t number)
{
    return BoxedValue::FromValue(MakeTuple(text, number));
}

// A create: the new node's entry and its parent's listing (replaced) among the users' records,
// the new node's range record and its parent's (re-timed) among the cache's.
MetaStoreUpdates CreateSet(std::uint32_t node)
{
    MetaStoreUpdates set;
    set.Add(MetaStoreUpdate::MakePut(
        BoxedKey(KeySpaces::App, MakeTuple(std::string("node"), node, std::string("entry"))),
        Value("file", node)));
    set.Add(MetaStoreUpdate::MakePut(
        BoxedKey(KeySpaces::App, MakeTuple(std::string("node"), 0u, std::string("listing"))),
        Value("listing", node), Value("listing", node - 1)));
    set.Add(MetaStoreUpdate::MakePut(
        BoxedKey(KeySpaces::CacheRange, MakeTuple(std::string("range"), node)),
        Value("time", node)));
    set.Add(MetaStoreUpdate::MakePut(
        BoxedKey(KeySpaces::CacheRange, MakeTuple(std::string("range"), 0u)), Value("time", node),
        Value("time", node - 1)));
    return set;
}

// An index of one space's records, keyed in another space by the record's value; `gives` false
// makes one that reads the record and gives no entry.
StageIndexBuilder SpaceIndex(KeySpace source, KeySpace target, bool gives)
{
    StageIndexBuilder index;
    index.filter = [target](const ConstBoxedKey& key) { return key.GetSpace() == target; };
    index.builder = [source, target, gives](const ConstBoxedKey& key,
                                            const ConstBoxedValue& value) {
        if (key.GetSpace() != source || !gives)
        {
            return BoxedKeyValue();
        }
        return BoxedKeyValue(BoxedKey(target, MakeTuple(value.GetValue(), key.GetKey())),
                             BoxedValue::FromValue(MakeTuple(key.GetKey())));
    };
    index.sourceSpaces = StageIndexBuilder::Spaces({source});
    return index;
}

// Users' records as the store's own translation hands them to a user's index.
StageIndexBuilder UserIndex(bool gives)
{
    MetaStoreIndexBuilder index;
    index.filter = [](const ConstTuple& key) { return key.Count() > 0; };
    index.builder = [gives](const ConstKeyValue& record) {
        if (!gives)
        {
            return KeyValue();
        }
        return KeyValue(MakeTuple(std::string("by value"), record.value), MakeTuple(record.key));
    };
    return MetaStoreCommon::CreateStageIndexBuilder(index);
}

std::vector<StageIndexBuilder> ClientLikeIndexes(bool named)
{
    std::vector<StageIndexBuilder> indexes{
        SpaceIndex(KeySpaces::CacheRange, KeySpaces::Floating, true), UserIndex(true),
        SpaceIndex(KeySpaces::App, KeySpaces::SyncTimeIndex, true), UserIndex(false)};
    if (!named)
    {
        for (StageIndexBuilder& index : indexes)
        {
            index.sourceSpaces.reset();
        }
    }
    return indexes;
}

// Time of the stage's commit of one round of sets (built beforehand, outside the time).
Clock::duration IndexRound(MetaStoreIndex& stage, std::uint32_t& node, std::uint64_t& sink)
{
    std::vector<MetaStoreUpdates> sets;
    sets.reserve(SetsPerRound);
    for (std::uint32_t i = 0; i < SetsPerRound; ++i)
    {
        sets.push_back(CreateSet(++node));
    }
    const auto start = Clock::now();
    for (MetaStoreUpdates& set : sets)
    {
        stage.CommitUpdates({&set});
        sink += set.Size();
    }
    return Clock::now() - start;
}

void IndexedCreateSets(benchmark::State& state)
{
    MetaStoreIndex named(Logger("IndexStageBench"));
    MetaStoreIndex unnamed(Logger("IndexStageBench"));
    named.Init();
    unnamed.Init();
    for (const StageIndexBuilder& index : ClientLikeIndexes(true))
    {
        named.RegisterIndex(index);
    }
    for (const StageIndexBuilder& index : ClientLikeIndexes(false))
    {
        unnamed.RegisterIndex(index);
    }
    Clock::duration namedTime{}, unnamedTime{};
    std::uint64_t namedSink = 0, unnamedSink = 0, rounds = 0;
    std::uint32_t namedNode = 1, unnamedNode = 1;
    for (auto _ : state)
    {
        // Alternating rounds share whatever the machine does meanwhile.
        namedTime += IndexRound(named, namedNode, namedSink);
        unnamedTime += IndexRound(unnamed, unnamedNode, unnamedSink);
        ++rounds;
    }
    if (namedSink != unnamedSink)
    {
        state.SkipWithError("the two stages wrote different numbers of updates");
        return;
    }
    benchmark::DoNotOptimize(namedSink);
    const auto perSet = [rounds](Clock::duration elapsed) {
        return static_cast<double>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
               static_cast<double>(rounds * SetsPerRound);
    };
    state.counters["namedNsPerSet"] = perSet(namedTime);
    state.counters["unnamedNsPerSet"] = perSet(unnamedTime);
    state.counters["xNamedToUnnamed"] = std::chrono::duration<double>(namedTime).count() /
                                        std::chrono::duration<double>(unnamedTime).count();
}
BENCHMARK(IndexedCreateSets)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace IndexStageBenchLocal
