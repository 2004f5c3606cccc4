// The start of the metadata services host after an ungraceful exit, against the raw library in
// one run: the host opening an LMDB store of 1,000,000 keys whose checksum record was left dirty
// (it recomputes the checksum over every key before the store serves), against a plain LMDB
// cursor scan of the same database feeding the same keys and values to the hash stage's digest.
// Both read the same files, warm in the page cache. The counter "ratio" is the host's time over
// the raw scan's (1.0 = no overhead); the keys-per-second counters count the keys written, each of
// which brings about three more pairs of the store's own (indexes, times) into the checked spaces.
// METADATA_HOST_BENCH_KEYS sets another key count.
//
// The image is made once: a host fills the store, and its files are copied while it is open,
// which is what a killed process leaves behind. Each host start gets a fresh copy, outside the
// timing. METADATA_HOST_BENCH_IMAGE names a folder that keeps the image across runs (made when it
// does not exist), so that a profiler sees the starts alone.

#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/FileSpace/FilespaceContext.h"
#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Common/Tuple/TupleComparator.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/Common/KeyStoreCorruptionError.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "MetaStore/MetaStoreHash/MD5Checksum.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Node/Node.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/TestHub.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <lmdb.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace MetadataServicesHostBenchLocal {

namespace fs = std::filesystem;

constexpr std::uint32_t BatchSize = 5000;
// The hash stage covers the boxed key spaces 0 to 100.
constexpr unsigned LastCoveredSpace = 100;

std::uint32_t KeyCount()
{
    const char* text = std::getenv("METADATA_HOST_BENCH_KEYS");
    return text != nullptr ? static_cast<std::uint32_t>(std::stoul(text)) : 1000000;
}

int CompareTupleKeys(const MDB_val* a, const MDB_val* b)
{
    return TupleComparator::Compare(a->mv_data, a->mv_size, b->mv_data, b->mv_size);
}

void Check(int code, const char* what)
{
    if (code != MDB_SUCCESS)
    {
        throw std::runtime_error(std::string(what) + ": " + mdb_strerror(code));
    }
}

// What the raw scan does: every pair of the covered key spaces into the digest.
MD5Checksum RawScan(const fs::path& folder)
{
    MDB_env* env = nullptr;
    Check(mdb_env_create(&env), "mdb_env_create");
    Check(mdb_env_set_mapsize(env, LMDBStore::defaultMapReservation), "mdb_env_set_mapsize");
    Check(mdb_env_open(env, folder.c_str(), LMDBStore::defaultFlags | MDB_RDONLY, 0600),
          "mdb_env_open");
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin");
    MDB_dbi dbi = 0;
    Check(mdb_dbi_open(txn, nullptr, 0, &dbi), "mdb_dbi_open");
    Check(mdb_set_compare(txn, dbi, &CompareTupleKeys), "mdb_set_compare");
    MDB_cursor* cursor = nullptr;
    Check(mdb_cursor_open(txn, dbi, &cursor), "mdb_cursor_open");
    MD5Checksum checksum{};
    MDB_val key;
    MDB_val value;
    for (int code = mdb_cursor_get(cursor, &key, &value, MDB_FIRST); code == MDB_SUCCESS;
         code = mdb_cursor_get(cursor, &key, &value, MDB_NEXT))
    {
        const ConstTuple boxed(static_cast<const char*>(key.mv_data), key.mv_size);
        TupleElementIterator space(boxed);
        if (space.IsEnd() || space.Get().GetWord() > LastCoveredSpace)
        {
            continue;
        }
        AddToChecksum(checksum, MemRange(static_cast<const char*>(key.mv_data), key.mv_size));
        AddToChecksum(checksum, MemRange(static_cast<const char*>(value.mv_data), value.mv_size));
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return checksum;
}

// A client actor system beside an in-process stand-in hub, and the image of a store left by an
// ungraceful exit.
class World
{
public:
    World()
        : root(fs::temp_directory_path() / ("metadata-host-bench-" + std::to_string(::getpid())))
        , system(std::make_unique<ClientDispatcher>(2))
        , configuration(new Poco::Util::MapConfiguration)
    {
        SetCurrentKeyStackVersion(KeyStackVersion::V3);
        CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::Latest);
        RegisterMetaStoreServiceMessages();
        fs::create_directories(root);
        TestHubOptions options;
        options.openSession = true;
        options.tokenKeyFile = HubTest::WriteHubTokenKey(root);
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        state = root / "state";
        fs::create_directories(state);
        NodeParameters parameters;
        parameters.rootFolder = state.string();
        parameters.nodeIndex = NodeId(7);
        node = std::make_unique<Node>(parameters);
        environment.actorSystem = &system;
        environment.stateFolder = Poco::Path::forDirectory(state.string());
        environment.configuration = configuration.get();
        environment.startupStatus = [](std::uint8_t, const std::string&) {};
        MakeImage();
    }

    ~World()
    {
        hub.reset();
        system.Stop(30);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The image in place of the state folder's store, with a new guard.
    void PrepareStart()
    {
        fs::remove_all(state / "metadb");
        fs::copy(image, state / "metadb");
        guard = CreateFilespaceStartupGuard(state.string(), {});
        properties.clear();
    }

    std::unique_ptr<MetadataServicesHost> StartHost()
    {
        MetadataServicesParams params;
        params.environment = &environment;
        params.startupGuard = guard.get();
        params.node = node.get();
        params.telemetryProperties = &properties;
        params.actorPath = [this](const std::string& name) { return hub->DirectAddress(name); };
        return CreateMetadataServicesHost(params);
    }

    const fs::path& Image() const { return image; }

private:
    void MakeImage()
    {
        const char* kept = std::getenv("METADATA_HOST_BENCH_IMAGE");
        image = kept != nullptr ? fs::path(kept) : root / "image";
        if (fs::exists(image / "data.mdb"))
        {
            return;
        }
        PrepareStartEmpty();
        auto host = StartHost();
        const std::uint32_t count = KeyCount();
        for (std::uint32_t first = 0; first < count; first += BatchSize)
        {
            auto batch = ExternalQuery<>::AwaitCall(0, host->GetKeyStore(),
                                                    &TupleKeyStore::CreateWriteBatch);
            for (std::uint32_t n = first; n < count && n < first + BatchSize; ++n)
            {
                batch->Put(MakeTuple(std::uint8_t{2}, n, std::string("name") + std::to_string(n)),
                           MakeTuple(std::string(32, 'v')));
            }
            ExternalQuery<>::AwaitCall(0, host->GetKeyStore(), &TupleKeyStore::Commit, batch);
        }
        fs::copy(state / "metadb", image);
        host->StopActors();
    }

    void PrepareStartEmpty()
    {
        fs::remove_all(state / "metadb");
        guard = CreateFilespaceStartupGuard(state.string(), {});
    }

    fs::path root;
    ActorSystem system;
    std::unique_ptr<TestHub> hub;
    fs::path state;
    fs::path image;
    std::unique_ptr<Node> node;
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration;
    MetadataServicesEnvironment environment;
    std::unique_ptr<FilespaceStartupGuard> guard;
    TelemetryProperties properties;
};

World& GetWorld()
{
    static World world;
    return world;
}

void HostStartAfterUngracefulExit(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    World& world = GetWorld();
    Clock::duration hostTime{};
    Clock::duration rawTime{};
    for (auto _ : state)
    {
        world.PrepareStart();
        const auto start = Clock::now();
        auto host = world.StartHost();
        const auto started = Clock::now();
        benchmark::DoNotOptimize(RawScan(world.Image()));
        const auto scanned = Clock::now();
        host->StopActors();
        hostTime += started - start;
        rawTime += scanned - started;
        state.SetIterationTime(std::chrono::duration<double>(started - start).count());
    }
    const double keys = static_cast<double>(state.iterations()) * KeyCount();
    state.counters["host_keys_per_s"] = keys / std::chrono::duration<double>(hostTime).count();
    state.counters["raw_keys_per_s"] = keys / std::chrono::duration<double>(rawTime).count();
    state.counters["ratio"] = std::chrono::duration<double>(hostTime).count() /
                              std::chrono::duration<double>(rawTime).count();
}
BENCHMARK(HostStartAfterUngracefulExit)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace MetadataServicesHostBenchLocal
