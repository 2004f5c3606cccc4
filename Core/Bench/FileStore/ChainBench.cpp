// A 64 MiB file written and read sequentially through the file system of the end-to-end chain
// client, whose data goes "FileStore" (memory cache inside) -> "Compressor" -> "CryptoStore" ->
// "DataCache" -> "LogStore" -> "ObjectScheduler" -> an in-memory object store, against the work
// the chain cannot avoid done directly on the same bytes: LZ4 (liblz4) and AES-256-GCM (OpenSSL
// EVP) of each block, and a memcpy of the whole file. The sides run one after another in each
// iteration, the first of them rotating.
//
// Cases: "Write" times create, write, close and the flush of the data cache into the objects;
// "WarmRead" reads a file the memory cache holds; "ColdRead" reads with the data cache closed and
// the memory cache off, so every block comes from the objects. Counters: "MBps" of each side,
// "vs_raw" the chain's time divided by the raw codec's, "vs_memcpy" divided by memcpy's,
// "put_ratio" and "get_ratio" the bytes "ObjectScheduler" moved per file byte, "raw_ratio" the
// raw side's output per file byte, and for writes "flush_share" the part of the time spent
// waiting for the data cache's flush after the file was closed.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/CacheBenchSupport.h"
#include "BlockStore/RawBlockCodec.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/FileSystem.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Support/FileSystem/ChainFileSystemClient.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ChainBenchLocal {

using CacheBenchSupport::Clock;

constexpr std::size_t FileSize = 64 * 1024 * 1024;
constexpr std::size_t Block = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
// The size of one call of the file system, as a large sequential copy issues them.
constexpr std::size_t Piece = 1024 * 1024;

// Each block half random bytes, half text of numbered lines: LZ4 shrinks it to a bit over half.
std::string FileBytes()
{
    std::mt19937 random(46);
    std::string bytes(FileSize, '\0');
    std::string text;
    for (std::size_t line = 0; text.size() < Block / 2; ++line)
    {
        text += "line " + std::to_string(line) + " of the benchmark's file, repeated per block;\n";
    }
    for (std::size_t block = 0; block < FileSize; block += Block)
    {
        for (std::size_t i = block; i < block + Block / 2; ++i)
        {
            bytes[i] = static_cast<char>(random() & 0xff);
        }
        std::memcpy(bytes.data() + block + Block / 2, text.data(), Block / 2);
    }
    return bytes;
}

// LZ4 and AES-256-GCM of each block, as a chain without actors would run them.
class RawCodec
{
public:
    explicit RawCodec(const std::string& plain)
        : plain(plain)
        , key(32)
        , context(EVP_CIPHER_CTX_new())
        , sealed(plain.size() / Block, RawBlockCodec::RawBlock(Block))
        , opened(Block)
        , restored(plain.size(), '\0')
    {
        if (context == nullptr || RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        {
            throw std::runtime_error("cannot set up AES-256-GCM");
        }
        Encode();
    }
    ~RawCodec() { EVP_CIPHER_CTX_free(context); }
    RawCodec(const RawCodec&) = delete;
    RawCodec& operator=(const RawCodec&) = delete;

    // Compresses and seals every block.
    void Encode()
    {
        for (std::size_t n = 0; n < sealed.size(); ++n)
        {
            if (!RawBlockCodec::PutRaw(context, key.data(), plain.data() + n * Block, Block,
                                       sealed[n]))
            {
                throw std::runtime_error("AES-256-GCM encryption failed");
            }
        }
    }

    // Opens and decompresses every block into `restored`.
    void Decode()
    {
        for (std::size_t n = 0; n < sealed.size(); ++n)
        {
            if (!RawBlockCodec::GetRaw(context, key.data(), sealed[n], Block, opened,
                                       restored.data() + n * Block))
            {
                throw std::runtime_error("raw block did not open");
            }
        }
    }

    // What the sealed blocks hold: IV, ciphertext and tag of each.
    double SealedBytes() const
    {
        double total = 0;
        for (const RawBlockCodec::RawBlock& block : sealed)
        {
            total += static_cast<double>(RawBlockCodec::IvSize + block.encryptedSize +
                                         RawBlockCodec::TagSize);
        }
        return total;
    }

    const std::string& plain;
    std::vector<unsigned char> key;
    EVP_CIPHER_CTX* context;
    std::vector<RawBlockCodec::RawBlock> sealed;
    std::vector<char> opened;
    std::string restored;
};

// One started chain client on its own actor system and cache directory, stopped at the end.
class Chain
{
public:
    Chain()
        : system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("chain-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        objectStore = ChainFileSystemClient::CreateMemObjectStore(system, "bucket");
        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Bench.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.objectStore = objectStore;
        params.cacheDirectory = root;
        // Room for several copies of the file; the upload starts at once.
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{1024}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{0})};
        client = std::make_unique<ChainFileSystemClient>(std::move(params));
        client->Start(Auth::UserCredentials(), StartOptions());
    }
    ~Chain()
    {
        client.reset();
        system.StopActor(objectStore, 30);
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    FileSystem& Fs() { return *client->GetFileSystem(); }

    // What "ObjectScheduler" has moved so far.
    ObjectStorePerformance Objects()
    {
        return ExternalQuery<>::AwaitCall(0, client->GetLayer(1),
                                          &ObjectStoreSchedulerBase::GetPerformance);
    }

    // Creates the file, writes it in pieces, closes it and waits until the objects hold it.
    void Write(const std::string& name, const std::string& bytes)
    {
        FileSystem& fs = Fs();
        const FileHandle handle = fs.Create(name, {});
        for (std::size_t done = 0; done < bytes.size(); done += Piece)
        {
            fs.Write(FileContext(handle), MemRange(bytes.data() + done, Piece), done);
        }
        fs.Close(handle);
        const auto flushStart = Clock::now();
        client->FlushDataCache();
        flushTime += Clock::now() - flushStart;
    }

    void Read(const std::string& name, std::string& into)
    {
        FileSystem& fs = Fs();
        const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
        for (std::size_t done = 0; done < into.size(); done += Piece)
        {
            BasicMutableBuffer buffer(into.data() + done, Piece);
            if (fs.Read(FileContext(handle), &buffer, done) != Piece)
            {
                fs.Close(handle);
                throw std::runtime_error("short read of " + name);
            }
        }
        fs.Close(handle);
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    ActorSystem system;
    std::filesystem::path root;
    ActorRef objectStore;
    std::unique_ptr<ChainFileSystemClient> client;
    // Of the writes' time, what the flush into the objects took after the last close.
    Clock::duration flushTime{};
};

enum class Case
{
    Write,
    WarmRead,
    ColdRead,
};

const char* NameOf(Case which)
{
    switch (which)
    {
    case Case::Write:
        return "Write";
    case Case::WarmRead:
        return "WarmRead";
    case Case::ColdRead:
        return "ColdRead";
    }
    return "";
}

CacheBenchSupport::Summary& SummaryOfRun()
{
    static CacheBenchSupport::Summary summary(
        "64 MiB through the chain against LZ4 + AES-256-GCM and memcpy (MB/s = 10^6 bytes/s)");
    return summary;
}

void BM_Chain(benchmark::State& state, Case which)
{
    const std::string bytes = FileBytes();
    RawCodec raw(bytes);
    std::string copy(FileSize, '\0');
    std::string read(FileSize, '\0');
    Chain chain;

    int files = 0;
    std::string current;
    std::function<void()> ours;
    std::function<void()> rawSide;
    std::function<void()> between;
    if (which == Case::Write)
    {
        // A new file each time; the previous one goes untimed.
        between = [&] {
            if (!current.empty())
            {
                chain.Fs().Delete(current);
            }
            current = "file-" + std::to_string(++files);
        };
        ours = [&] { chain.Write(current, bytes); };
        rawSide = [&] { raw.Encode(); };
    }
    else
    {
        current = "file";
        chain.Write(current, bytes);
        if (which == Case::WarmRead)
        {
            // Fills the memory cache.
            chain.Read(current, read);
        }
        else
        {
            chain.client->BypassCaches();
        }
        ours = [&] { chain.Read(current, read); };
        rawSide = [&] { raw.Decode(); };
    }
    const ObjectStorePerformance before = chain.Objects();
    chain.flushTime = {};
    std::vector<Clock::duration> times;
    CacheBenchSupport::RunRotated(
        [](const std::function<void()>& body) { body(); }, state,
        {ours, rawSide, [&] { std::memcpy(copy.data(), bytes.data(), FileSize); }}, times, between);
    benchmark::DoNotOptimize(copy.data());

    const ObjectStorePerformance after = chain.Objects();
    const double iterations = static_cast<double>(state.iterations());
    const double putPerFile =
        static_cast<double>(after.totalPutBytes - before.totalPutBytes) / iterations;
    const double getPerFile =
        static_cast<double>(after.totalGetBytes - before.totalGetBytes) / iterations;
    if (which != Case::Write && (read != bytes || raw.restored != bytes))
    {
        state.SkipWithError("the bytes read back differ from those written");
        return;
    }
    // Each case must have moved the file through the objects as it claims: a write puts at least
    // the compressed file, a cold read gets it, a warm read gets nothing.
    const double compressedFile = raw.SealedBytes();
    if ((which == Case::Write && putPerFile < compressedFile) ||
        (which == Case::ColdRead && getPerFile < compressedFile) ||
        (which == Case::WarmRead && getPerFile != 0))
    {
        state.SkipWithError("the object store did not see the traffic the case stands for");
        return;
    }
    auto mbps = [&](Clock::duration time) {
        return static_cast<double>(FileSize) * iterations /
               std::chrono::duration<double>(time).count() / 1e6;
    };
    const double chainMBps = mbps(times[0]);
    const double rawMBps = mbps(times[1]);
    const double memcpyMBps = mbps(times[2]);
    const double vsRaw = rawMBps / chainMBps;
    const double vsMemcpy = memcpyMBps / chainMBps;
    state.counters["MBps"] = chainMBps;
    state.counters["raw_MBps"] = rawMBps;
    state.counters["memcpy_MBps"] = memcpyMBps;
    state.counters["vs_raw"] = vsRaw;
    state.counters["vs_memcpy"] = vsMemcpy;
    state.counters["raw_ratio"] = compressedFile / static_cast<double>(FileSize);
    state.counters["put_ratio"] = putPerFile / static_cast<double>(FileSize);
    state.counters["get_ratio"] = getPerFile / static_cast<double>(FileSize);
    if (which == Case::Write)
    {
        state.counters["flush_share"] = std::chrono::duration<double>(chain.flushTime) /
                                        std::chrono::duration<double>(times[0]);
    }
    SummaryOfRun().Add(
        NameOf(which), vsRaw,
        CacheBenchSupport::Format("chain %7.1f MB/s  raw %7.1f MB/s  memcpy %8.1f MB/s", chainMBps,
                                  rawMBps, memcpyMBps) +
            CacheBenchSupport::Format("  chain/raw time %5.2f  chain/memcpy time %6.1f", vsRaw,
                                      vsMemcpy));
}

} // namespace ChainBenchLocal

using ChainBenchLocal::BM_Chain;

BENCHMARK_CAPTURE(BM_Chain, Write, ChainBenchLocal::Case::Write)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Chain, WarmRead, ChainBenchLocal::Case::WarmRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Chain, ColdRead, ChainBenchLocal::Case::ColdRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
