// The dirty-paths cache against the bare containers it is built on, in one run:
// - query: HasDirtyPathsUnder on a current cache of 100,000 dirty files (folders of 100 files,
//   every query a different folder or file) against std::map<std::string, FileId>::lower_bound
//   over the same paths. Counters "query_ns" and "lower_bound_ns" per query, "ratio" the first
//   over the second.
// - reload: a full reload (block-cache query, clearing, one path lookup and two inserts per dirty
//   file) against the path lookups alone, for 1,000 and 100,000 dirty files. Counters
//   "reload_ns" and "lookups_ns" per reload, "ratio", and "reload_per_file_ns".
// The cache runs inside a scripted actor on the test actor system, its block cache a stand-in
// that answers a fixed set and its path manager a table, so that what is measured is the cache.

#include "FileSystem/Client/DirtyPathsCache.h"
#include "Metadata/AlternatingRatio.h"
#include "Metadata/FsNotification.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/PathTable.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace DirtyPathsCacheBenchLocal {

class FixedDataCache : public RecordingDataCache
{
public:
    explicit FixedDataCache(std::unordered_set<FileId> dirty)
        : RecordingDataCache(std::make_shared<CallLog>())
        , dirty(std::move(dirty))
    {}

    std::unordered_set<FileId> GetDirtyObjects() override { return dirty; }

private:
    std::unordered_set<FileId> dirty;
};

// `files` dirty files "projects/p<i/100>/file-<i>.bin", a cache over them inside an owner actor.
class CacheWorld
{
public:
    explicit CacheWorld(std::size_t files)
    {
        std::unordered_set<FileId> dirty;
        for (std::size_t index = 0; index < files; ++index)
        {
            const FileId id(1, index + 1);
            const std::string path = "projects/p" + std::to_string(index / 100) + "/file-" +
                                     std::to_string(index) + ".bin";
            table.paths[id.GetCounter()] = path;
            ids.push_back(id);
            dirty.insert(id);
            bare.emplace(path, id);
            queries.push_back(index % 2 == 0 ? "projects/p" + std::to_string(index / 100) : path);
        }
        dataCache = system.CreateActorOf(system.GetDefaultDispatcher(), "DataCache", [dirty] {
            return std::make_unique<FixedDataCache>(dirty);
        });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        InOwner([this](ResumableActor& self) {
            cache = std::make_unique<DirtyPathsCache>(&self, &table, dataCache);
        });
    }

    ~CacheWorld()
    {
        InOwner([this](ResumableActor&) { cache.reset(); });
        system.StopActor(owner, 10);
        system.StopActor(dataCache, 10);
        system.Stop(10);
    }

    // Runs the work as a task of the owner, on this thread, to its end.
    void InOwner(std::function<void(ResumableActor&)> work)
    {
        bool done = false;
        std::string failure;
        owner->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                        try
                        {
                            work(self);
                            done = true;
                        }
                        catch (const std::exception& error)
                        {
                            failure = error.what();
                        }
                    }),
                    nullptr);
        system.RunUntilIdle();
        if (!done)
        {
            throw std::runtime_error("the owner's task did not complete: " + failure);
        }
    }

    void Invalidate() { cache->OnNotification(PathChangedNotification(FileId(1, 0), 2)); }

    TestActorSystem system;
    FsTest::PathTable table;
    ActorRef dataCache;
    ActorRef owner;
    std::unique_ptr<DirtyPathsCache> cache;
    std::vector<FileId> ids;
    std::map<std::string, FileId> bare;
    std::vector<std::string> queries;
};

void Query(benchmark::State& state)
{
    CacheWorld world(100000);
    std::vector<boost::filesystem::path> paths(world.queries.begin(), world.queries.end());
    world.InOwner([&](ResumableActor&) {
        if (!world.cache->HasDirtyPathsUnder("projects/p0") ||
            world.cache->HasDirtyPathsUnder("projects/p"))
        {
            throw std::logic_error("the cache does not hold the benchmark's files");
        }
        std::size_t next = 0;
        std::size_t bareNext = 0;
        MetadataBench::RunRatio(
            state, "query", "lower_bound",
            [&] {
                benchmark::DoNotOptimize(world.cache->HasDirtyPathsUnder(paths[next]));
                next = (next + 7919) % paths.size();
            },
            [&] {
                benchmark::DoNotOptimize(world.bare.lower_bound(world.queries[bareNext]));
                bareNext = (bareNext + 7919) % paths.size();
            });
    });
}
BENCHMARK(Query);

void Reload(benchmark::State& state)
{
    CacheWorld world(static_cast<std::size_t>(state.range(0)));
    world.InOwner([&](ResumableActor&) {
        MetadataBench::RunRatio(
            state, "reload", "lookups",
            [&] {
                world.Invalidate();
                benchmark::DoNotOptimize(world.cache->HasDirtyPathsUnder("projects"));
            },
            [&] {
                for (const FileId& id : world.ids)
                {
                    benchmark::DoNotOptimize(world.table.GetEntryPath(id));
                }
            });
    });
    state.counters["reload_per_file_ns"] =
        state.counters["reload_ns"].value / static_cast<double>(state.range(0));
}
BENCHMARK(Reload)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace DirtyPathsCacheBenchLocal
