#pragma once

// What the benchmarks of the whole data path share: the 64 MiB file they move, the raw LZ4 and
// AES-256-GCM of its blocks (the yardstick, and the size the objects must at least hold), and
// one started end-to-end chain client over an object store the benchmark chooses, with the
// scheduler's byte counts, and the pinning of the calling thread to some of the cores the process
// started with.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "BlockStore/CacheBenchSupport.h"
#include "BlockStore/RawBlockCodec.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Thread/UsableCores.h"
#include "FileStore/SinkObjectStore.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "ObjectStore/ObjectStoreScheduler/ObjectStoreSchedulerBase.h"
#include "Support/FileSystem/ChainFileSystemClient.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace ChainBenchSupport {

using CacheBenchSupport::Clock;

constexpr std::size_t FileSize = 64 * 1024 * 1024;
constexpr std::size_t Block = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
// The size of one call of the file system, as a large sequential copy issues them.
constexpr std::size_t Piece = 1024 * 1024;

// The file size of a run that takes one: ZELTORANE_CHAIN_BENCH_MIB mebibytes, else
// `defaultMiB`.
inline std::size_t FileSizeOfRun(std::size_t defaultMiB)
{
    const char* mib = std::getenv("ZELTORANE_CHAIN_BENCH_MIB");
    const std::size_t chosen = mib == nullptr ? 0 : std::strtoul(mib, nullptr, 10);
    return (chosen == 0 ? defaultMiB : chosen) * 1024 * 1024;
}

// Megabytes (10^6 bytes) per second, for `files` files of `fileSize` bytes moved in `time`.
inline double FileMBps(double files, Clock::duration time, std::size_t fileSize = FileSize)
{
    return static_cast<double>(fileSize) * files / std::chrono::duration<double>(time).count() /
           1e6;
}

// What a block holds: random bytes (LZ4 cannot shrink them), text of numbered lines (LZ4 shrinks
// it a lot), or half of each.
enum class Content
{
    Mixed,
    Random,
    Text,
};

// `size` bytes, whole blocks of the content asked for; the mixed file shrinks to a bit over half.
inline std::string FileBytes(std::size_t size = FileSize, Content content = Content::Mixed)
{
    std::mt19937_64 random(46);
    std::string bytes(size, '\0');
    std::string text;
    for (std::size_t line = 0; text.size() < Block; ++line)
    {
        text += "line " + std::to_string(line) + " of the benchmark's file, repeated per block;\n";
    }
    const std::size_t randomPart = content == Content::Random ? Block
                                   : content == Content::Text ? 0
                                                              : Block / 2;
    for (std::size_t block = 0; block < size; block += Block)
    {
        for (std::size_t i = block; i < block + randomPart; i += sizeof(std::uint64_t))
        {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, sizeof(word));
        }
        std::memcpy(bytes.data() + block + randomPart, text.data(), Block - randomPart);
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
    void Decode() { DecodeInto(context, opened, restored.data()); }

    // Opens and decompresses every block into `into` (the file's size) with a cipher context
    // and a work area of the caller's own, so that threads can decode at once.
    void DecodeInto(EVP_CIPHER_CTX* cipher, std::vector<char>& work, char* into) const
    {
        for (std::size_t n = 0; n < sealed.size(); ++n)
        {
            if (!RawBlockCodec::GetRaw(cipher, key.data(), sealed[n], Block, work,
                                       into + n * Block))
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

// Chooses the chain's object store: puts a store it makes on the chain's actor system into the
// parameters (the chain stops it at the end), or the filespace's settings the client builds one
// from.
using ObjectStoreSetup = std::function<void(ActorSystem&, ChainFileSystemClientParams&)>;

// The in-memory store "ObjectStore" holding `bucket`.
inline ObjectStoreSetup MemObjects(const std::string& bucket)
{
    return [bucket](ActorSystem& system, ChainFileSystemClientParams& params) {
        params.objectStore = ChainFileSystemClient::CreateMemObjectStore(system, bucket);
        params.bucketName = bucket;
    };
}

// The write benchmarks' store "ObjectStore" holding `bucket` (SinkObjectStore: large puts keep
// no bytes), which `store` points to while the chain runs.
inline ObjectStoreSetup SinkObjects(const std::string& bucket, SinkObjectStore*& store)
{
    return [bucket, &store](ActorSystem& system, ChainFileSystemClientParams& params) {
        params.objectStore = system.CreateActorOf(
            system.GetDefaultDispatcher(), ChainFileSystemClient::LayerNames[0], [bucket, &store] {
                auto made = std::make_unique<SinkObjectStore>(bucket);
                store = made.get();
                return made;
            });
        params.bucketName = bucket;
    };
}

// The cores the process may run on when the benchmark starts, in order.
inline const std::vector<int>& StartCores()
{
    static const std::vector<int> cores = UsableCoreIds();
    return cores;
}

// Confines the calling thread, and the threads it starts from now on (a chain's among them), to
// the first `count` of StartCores; false when the process started with fewer.
inline bool PinToCores(std::size_t count)
{
    const std::vector<int>& cores = StartCores();
    if (count == 0 || cores.size() < count)
    {
        return false;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (std::size_t n = 0; n < count; ++n)
    {
        CPU_SET(cores[n], &set);
    }
    return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// One started chain client on its own actor system and cache directory, stopped at the end.
// `threads` sizes its dispatcher (0: as the client does, from the cores the calling thread may
// use); `name` tells the cache directories of chains alive at once apart.
class Chain
{
public:
    explicit Chain(const ObjectStoreSetup& setUpObjectStore, std::uint32_t threads = 4,
                   const std::string& name = "")
        : system(std::make_unique<ClientDispatcher>(threads))
        , root(std::filesystem::temp_directory_path() /
               ("chain-bench-" + std::to_string(::getpid()) + name))
    {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        ChainFileSystemClientParams params;
        setUpObjectStore(system, params);
        objectStore = params.objectStore;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Bench.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.cacheDirectory = root;
        // Room for several copies of the file. The upload starts at once and the write-back looks
        // for pages every 10 ms, so uploads run beside the writes as in a long copy, where the
        // 2 s delay and the 500 ms look of the defaults matter little; an upload delay of 0 is
        // refused (the setting takes 1 and more) and would leave the defaults in force.
        params.dataCacheSettings = {
            Config::Setting("DataCache.Size", std::uint32_t{1024}),
            Config::Setting("DataCache.UploadDelay", std::uint32_t{1}),
            Config::Setting("DataCache.ScheduleUploadInterval", std::uint32_t{10})};
        client = std::make_unique<ChainFileSystemClient>(std::move(params));
        client->Start(Auth::UserCredentials(), StartOptions());
    }
    ~Chain()
    {
        client.reset();
        if (objectStore)
        {
            system.StopActor(objectStore, 30);
        }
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
        WriteClosed(name, bytes, bytes.size());
        Flush();
    }

    // Creates the file, writes `size` bytes of `bytes` repeated in pieces and closes it.
    void WriteClosed(const std::string& name, const std::string& bytes, std::size_t size)
    {
        FileSystem& fs = Fs();
        const FileHandle handle = fs.Create(name, {});
        for (std::size_t done = 0; done < size; done += Piece)
        {
            fs.Write(FileContext(handle), MemRange(bytes.data() + done % bytes.size(), Piece),
                     done);
        }
        fs.Close(handle);
    }

    // Waits until the objects hold every closed file.
    void Flush()
    {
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
    // The store the setup made; empty when the client built its own.
    ActorRef objectStore;
    std::unique_ptr<ChainFileSystemClient> client;
    // Of the writes' time, what the flush into the objects took after the last close.
    Clock::duration flushTime{};
};

} // namespace ChainBenchSupport
