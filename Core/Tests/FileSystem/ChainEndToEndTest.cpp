// File data end to end over the real block chain: the facade of the in-memory client writes
// through "FileStore", "Compressor", "CryptoStore", "DataCache", "LogStore" and "ObjectScheduler"
// into an in-memory object store and reads it back.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/FileSystem.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace ChainEndToEndTestLocal {

constexpr std::uint64_t Block = std::uint64_t{ChainFileSystemClient::BlockSizeKiB} * 1024;
constexpr const char* Bucket = "bucket";

// Bytes no compressor shrinks.
std::string RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
    {
        byte = static_cast<char>(random() & 0xff);
    }
    return bytes;
}

// Text that compresses well, yet no 64-byte window repeats within a block.
std::string CompressibleText(std::size_t size)
{
    std::string text;
    for (std::size_t line = 0; text.size() < size; ++line)
    {
        text += "line " + std::to_string(line) + " of a compressible file, said once;\n";
    }
    text.resize(size);
    return text;
}

// The expected content of each file, by path.
using Model = std::map<std::string, std::string>;

void WriteAt(FileSystem& fs, const FileHandle& handle, std::string& model, const std::string& data,
             std::uint64_t offset)
{
    fs.Write(FileContext(handle), MemRange(data.data(), data.size()), offset);
    if (model.size() < offset + data.size())
    {
        model.resize(offset + data.size(), '\0');
    }
    model.replace(offset, data.size(), data);
}

// Writes `data` at `offset` in pieces of `piece` bytes.
void WriteInPieces(FileSystem& fs, const std::string& filePath, Model& model,
                   const std::string& data, std::uint64_t offset, std::size_t piece)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Write, {}, true);
    for (std::size_t done = 0; done < data.size(); done += piece)
    {
        WriteAt(fs, handle, model[filePath], data.substr(done, piece), offset + done);
    }
    fs.Close(handle);
}

std::string ReadRange(FileSystem& fs, const std::string& filePath, std::uint64_t offset,
                      std::size_t size)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data(size, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    std::size_t read = 0;
    try
    {
        read = fs.Read(FileContext(handle), &buffer, offset);
    }
    catch (...)
    {
        fs.Close(handle);
        throw;
    }
    fs.Close(handle);
    data.resize(read);
    return data;
}

// The whole file, read in unaligned pieces until a read gives nothing.
std::string ReadAll(FileSystem& fs, const std::string& filePath)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data;
    std::string piece(100007, '\0');
    for (;;)
    {
        BasicMutableBuffer buffer(piece.data(), piece.size());
        std::size_t read = 0;
        try
        {
            read = fs.Read(FileContext(handle), &buffer, data.size());
        }
        catch (...)
        {
            fs.Close(handle);
            throw;
        }
        if (read == 0)
        {
            break;
        }
        data.append(piece, 0, read);
    }
    fs.Close(handle);
    return data;
}

// "path size" of every file of the model that the file system lists where the model has it.
std::vector<std::string> Listed(FileSystem& fs, const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        const std::filesystem::path p(filePath);
        for (const FsEntry& entry : fs.ReadDir(p.parent_path().string()))
        {
            if (entry.name == p.filename().string())
            {
                lines.push_back(filePath + " " + std::to_string(entry.size));
            }
        }
    }
    return lines;
}

std::vector<std::string> ModelListing(const Model& model)
{
    std::vector<std::string> lines;
    for (const auto& [filePath, content] : model)
    {
        lines.push_back(filePath + " " + std::to_string(content.size()));
    }
    return lines;
}

// Every object of the bucket, by key, read through the store's actor.
std::map<std::string, std::string> ObjectsOf(const ActorRef& store)
{
    std::map<std::string, std::string> objects;
    ListObjectsContext context;
    do
    {
        const std::vector<ObjectInfo> page = ExternalQuery<>::AwaitCall(
            0, store, &ObjectStore::ListObjects, std::string(Bucket), std::string(), &context);
        for (const ObjectInfo& info : page)
        {
            std::string bytes(info.size, '\0');
            BasicMutableBuffer buffer(bytes.data(), bytes.size());
            const MemRange got = ExternalQuery<>::AwaitCall(
                0, store,
                static_cast<MemRange (ObjectStore::*)(const std::string&, const std::string&,
                                                      BasicMutableBuffer*, std::uint64_t,
                                                      GetObjectOptions)>(&ObjectStore::GetObject),
                std::string(Bucket), info.key, &buffer, std::uint64_t{0}, GetObjectOptions());
            bytes.resize(got.GetSize());
            objects[info.key] = bytes;
        }
    } while (context.truncated);
    return objects;
}

std::uint32_t LittleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
    {
        value |= std::uint32_t{static_cast<unsigned char>(bytes.at(at + i))} << (8 * i);
    }
    return value;
}

class ChainEndToEndTest : public ::testing::Test
{
protected:
    ChainEndToEndTest()
        : system(std::make_unique<ClientDispatcher>(4))
        , root(std::filesystem::temp_directory_path() /
               ("chain-e2e-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(root);
    }

    ~ChainEndToEndTest() override
    {
        clients.clear();
        // What the chain logged is the only trace of a failure inside an actor.
        if (HasFailure())
        {
            for (const LogCapture::Record& record : log.GetRecords())
            {
                std::cerr << record.source << ": " << record.text << "\n";
            }
        }
        if (ownObjectStore)
        {
            system.StopActor(ownObjectStore, 30);
        }
        system.Stop(30);
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    std::filesystem::path CacheDir(const std::string& name)
    {
        const std::filesystem::path dir = root / name;
        std::filesystem::create_directories(dir);
        return dir;
    }

    // A started client over the test's metadata and object stores.
    ChainFileSystemClient& StartClient(const std::string& cacheName,
                                       std::uint64_t retryBudgetMs = 0)
    {
        ChainFileSystemClientParams params;
        params.client.actorSystem = &system;
        params.client.fileSystemName = "Chain.zelto";
        params.client.filespaceVersion = FilespaceVersion::V10;
        params.keyValueStore = keyValueStore;
        params.configKey = configKey;
        params.objectStore = ObjectStoreActor();
        params.bucketName = Bucket;
        params.cacheDirectory = CacheDir(cacheName);
        params.retryBudgetMs = retryBudgetMs;
        params.dataCacheSettings = {Config::Setting("DataCache.Size", std::uint32_t{64}),
                                    Config::Setting("DataCache.UploadDelay", std::uint32_t{10})};
        clients.push_back(std::make_unique<ChainFileSystemClient>(std::move(params)));
        clients.back()->Start(Auth::UserCredentials(), StartOptions());
        return *clients.back();
    }

    virtual ActorRef ObjectStoreActor()
    {
        if (!ownObjectStore)
        {
            ownObjectStore = ChainFileSystemClient::CreateMemObjectStore(system, Bucket);
        }
        return ownObjectStore;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    LogCapture log{"", LogLevel::Warning};
    ActorSystem system;
    std::filesystem::path root;
    std::shared_ptr<KeyStore> keyValueStore = ChainFileSystemClient::MakeKeyValueStore();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
    ActorRef ownObjectStore;
    std::vector<std::unique_ptr<ChainFileSystemClient>> clients;
};

} // namespace ChainEndToEndTestLocal

using ChainEndToEndTestLocal::ChainEndToEndTest;

// A filespace's life through the facade reads back as written, through the caches and from the
// objects alone, and lands in objects that carry the object header and no plaintext of the
// compressible file.
TEST_F(ChainEndToEndTest, FilesTravelTheChainIntoObjectsWithoutPlaintext)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    const std::string text = CompressibleText(2 * Block + 777);
    {
        ChainFileSystemClient& client = StartClient("first");
        FileSystem& fs = *client.GetFileSystem();
        fs.Close(fs.CreateDir("docs"));

        // Several blocks in unaligned pieces, the last one short.
        WriteInPieces(fs, "docs/random.bin", model, RandomBytes(3 * Block + 1001, 1), 0, 100003);
        WriteInPieces(fs, "docs/text.txt", model, text, 0, 65536 + 13);
        // A write far past the end leaves a hole that reads as zeros.
        WriteInPieces(fs, "docs/sparse.bin", model, RandomBytes(5000, 2), Block + Block / 2 + 7,
                      5000);
        fs.Close(fs.Create("docs/empty", {}));
        model["docs/empty"];
        // An unaligned overwrite across a block boundary, after a close and a reopen.
        WriteInPieces(fs, "docs/random.bin", model, RandomBytes(20000, 3), Block - 9999, 20000);

        // Two files written at once.
        Model twins;
        twins["docs/twin-a"];
        twins["docs/twin-b"];
        std::thread other([&fs, &twins] {
            WriteInPieces(fs, "docs/twin-b", twins, RandomBytes(Block + 4321, 5), 0, 30001);
        });
        WriteInPieces(fs, "docs/twin-a", twins, RandomBytes(Block + 1234, 4), 0, 30011);
        other.join();
        model.insert(twins.begin(), twins.end());

        // Move into a new directory; shrink to an unaligned size, then grow again with zeros.
        fs.Close(fs.CreateDir("moved"));
        fs.Move("docs/text.txt", "moved/text.txt", false);
        model["moved/text.txt"] = model["docs/text.txt"];
        model.erase("docs/text.txt");
        fs.SetEndOfFile("docs/random.bin", Block + 12345);
        model["docs/random.bin"].resize(Block + 12345);
        fs.SetEndOfFile("docs/random.bin", 2 * Block + 3);
        model["docs/random.bin"].resize(2 * Block + 3, '\0');

        WriteInPieces(fs, "docs/gone.bin", model, RandomBytes(Block + 1, 6), 0, Block + 1);
        fs.Delete("docs/gone.bin");
        model.erase("docs/gone.bin");

        for (const auto& [filePath, content] : model)
        {
            try
            {
                EXPECT_EQ(ReadAll(fs, filePath), content) << filePath;
            }
            catch (const std::exception& error)
            {
                ADD_FAILURE() << filePath << ": " << error.what();
            }
        }
        fs.SyncAll();
        EXPECT_EQ(ReadRange(fs, "docs/random.bin", Block - 5, 10),
                  model["docs/random.bin"].substr(Block - 5, 10));
        EXPECT_EQ(Listed(fs, model), ModelListing(model));
        EXPECT_FALSE(fs.FileExists("docs/gone.bin"));
        // Every file again, now from the objects alone.
        client.BypassCaches();
        for (const auto& [filePath, content] : model)
        {
            EXPECT_EQ(ReadAll(fs, filePath), content) << filePath << " from the objects";
        }
        client.Stop();
    }

    const std::map<std::string, std::string> objects = ObjectsOf(ObjectStoreActor());
    ASSERT_FALSE(objects.empty());
    for (const auto& [key, bytes] : objects)
    {
        ASSERT_GE(bytes.size(), 4u) << key;
        EXPECT_EQ(LittleEndian32(bytes, 0), 0x5EBADEC0u) << key;
        for (std::size_t at = 0; at + 64 <= text.size(); at += Block / 4)
        {
            EXPECT_EQ(bytes.find(text.substr(at, 64)), std::string::npos)
                << key << " holds plaintext from offset " << at;
        }
    }
}

namespace ChainEndToEndTestLocal {

// The stand-in store under the name "ObjectStore", for its faults.
class ChainFaultTest : public ChainEndToEndTest
{
protected:
    ActorRef ObjectStoreActor() override { return standIn.GetActor(); }

    // Flushes the data cache until a flush succeeds, at most for 30 seconds: the scheduler
    // finds the store again only when it probes it next.
    static bool FlushEventually(ChainFileSystemClient& client)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            try
            {
                client.FlushDataCache();
                return true;
            }
            catch (const std::exception&)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        return false;
    }

    StandInObjectStore standIn{system, nullptr, "ObjectStore", Bucket};
};

} // namespace ChainEndToEndTestLocal

using ChainEndToEndTestLocal::ChainFaultTest;

// While the store refuses puts for longer than the retry budget a flush fails with "Cache failed
// to flush.", the cache keeps the dirty blocks and still serves them, and once the store answers
// again the write-back uploads every written byte: with both caches out of the way the file
// reads back from the objects.
TEST_F(ChainFaultTest, RefusedPutsKeepDirtyBlocksUntilTheStoreAnswers)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    ChainFileSystemClient& client = StartClient("first", 1000);
    FileSystem& fs = *client.GetFileSystem();
    standIn.Control().FailNextCalls(StandInOperation::PutObject,
                                    StandInObjectStoreControl::Forever);
    WriteInPieces(fs, "kept.bin", model, RandomBytes(2 * Block + 99, 7), 0, 70001);

    std::string failure;
    try
    {
        client.FlushDataCache();
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    EXPECT_NE(failure.find("Cache failed to flush."), std::string::npos) << failure;
    EXPECT_GT(standIn.Control().Calls(StandInOperation::PutObject), 0u);
    EXPECT_TRUE(standIn.Storage().Keys(Bucket).empty());
    EXPECT_EQ(ReadAll(fs, "kept.bin"), model["kept.bin"]) << "the cache still serves it";

    standIn.Control().ClearFaults();
    ASSERT_TRUE(FlushEventually(client));
    EXPECT_FALSE(standIn.Storage().Keys(Bucket).empty());
    client.BypassCaches();
    const std::uint64_t getsBefore = standIn.Control().Calls(StandInOperation::GetObject);
    EXPECT_EQ(ReadAll(fs, "kept.bin"), model["kept.bin"]);
    EXPECT_GT(standIn.Control().Calls(StandInOperation::GetObject), getsBefore);
}

// One bit flipped in a block record of an object fails a read of that block from the objects
// with the decryption error; every other block of that file and the other file still read.
TEST_F(ChainFaultTest, FlippedBitFailsOnlyItsBlock)
{
    using namespace ChainEndToEndTestLocal;
    Model model;
    ChainFileSystemClient& client = StartClient("first");
    FileSystem& fs = *client.GetFileSystem();
    WriteInPieces(fs, "victim.bin", model, RandomBytes(3 * Block, 8), 0, Block);
    client.FlushDataCache();
    WriteInPieces(fs, "bystander.bin", model, RandomBytes(Block + 5, 9), 0, Block + 5);
    client.FlushDataCache();
    client.BypassCaches();

    // The middle of the data area of the largest object lies in a block's ciphertext.
    std::string target;
    std::uint64_t largest = 0;
    for (const std::string& key : standIn.Storage().Keys(Bucket))
    {
        const std::uint64_t size = standIn.Storage().Size(Bucket, key);
        if (size > largest)
        {
            largest = size;
            target = key;
        }
    }
    ASSERT_TRUE(standIn.Storage().Modify(Bucket, target, [](std::string& bytes) {
        const std::size_t dataOffset = LittleEndian32(bytes, 4);
        bytes.at(dataOffset + (bytes.size() - dataOffset) / 2) ^= 0x10;
    }));

    std::vector<std::string> failed;
    for (const auto& [filePath, content] : model)
    {
        for (std::uint64_t offset = 0; offset < content.size(); offset += Block)
        {
            const std::size_t size = std::min<std::size_t>(Block, content.size() - offset);
            try
            {
                EXPECT_EQ(ReadRange(fs, filePath, offset, size), content.substr(offset, size))
                    << filePath << " at " << offset;
            }
            catch (const std::exception& error)
            {
                failed.push_back(filePath + " at " + std::to_string(offset) + ": " + error.what());
            }
        }
    }
    ASSERT_EQ(failed.size(), 1u) << ::testing::PrintToString(failed);
    EXPECT_NE(failed[0].find("EVP_DecryptFinal_ex"), std::string::npos) << failed[0];
}
