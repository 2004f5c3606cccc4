#include "BlockStore/Cache/CacheStore.h"

#include "BlockStore/Cache/MemCacheStore.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/ProcessTermination.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace CacheStoreTestLocal {

using namespace BlockStore;

constexpr std::uint64_t pageSize = 4096;
constexpr CacheVersion currentVersion = 4;

class Policy final : public TerminationPolicy
{
public:
    bool ShouldTerminate() const override { return terminate; }
    int GetExitCode() const override { return 129; }
    bool terminate = false;
};

// Passes everything to a real accessor; each switch makes one operation fail.
class FaultyAccessor final : public AsyncFileAccessor
{
public:
    struct Faults
    {
        bool read = false;
        bool flush = false;
        bool setSizeIo = false;
        bool setSizeFull = false;
        int flushes = 0;
    };

    explicit FaultyAccessor(Faults& faults)
        : faults(faults)
    {}

    void Create(const std::string& path) override { inner->Create(path); }
    void Open(const std::string& path, FileAccessMode mode, bool buffered, bool cache) override
    {
        inner->Open(path, mode, buffered, cache);
    }
    void Close() override { inner->Close(); }
    void Flush() override
    {
        ++faults.flushes;
        if (faults.flush)
        {
            THROW_EXCEPTION(IoException("flush failed: injected."));
        }
        inner->Flush();
    }
    std::uint64_t GetSize() override { return inner->GetSize(); }
    void SetSize(std::uint64_t size) override
    {
        if (faults.setSizeFull)
        {
            THROW_EXCEPTION(NotEnoughDiskSpaceException("No space left on device."));
        }
        if (faults.setSizeIo)
        {
            THROW_EXCEPTION(IoException("ftruncate failed: injected."));
        }
        inner->SetSize(size);
    }
    FutureRef<std::uint64_t> ReadAsync(std::uint64_t offset, MutableBufferBase* buffer) override
    {
        if (faults.read)
        {
            THROW_EXCEPTION(IoException("read failed: injected."));
        }
        return inner->ReadAsync(offset, buffer);
    }
    FutureRef<std::uint64_t> WriteAsync(std::uint64_t offset, const MemRange& range) override
    {
        return inner->WriteAsync(offset, range);
    }

private:
    Faults& faults;
    std::unique_ptr<AsyncFileAccessor> inner = CreateAsyncFileAccessor();
};

class TempFolder
{
public:
    TempFolder()
        : path(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("cachestore-%%%%-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(path);
    }
    ~TempFolder()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    boost::filesystem::path path;
};

// Runs page-store calls on an actor's fiber, where the header reads and writes may suspend.
class ActorRunner
{
public:
    ActorRunner()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "CacheStoreUser",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    template <typename Function>
    auto Run(Function function)
    {
        auto future = ActorsTest::SendScript(actor, std::move(function));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
        {
            system.RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return future.get();
    }

    TestActorSystem system;
    ActorRef actor;
};

std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PatchFile(const boost::filesystem::path& path, std::size_t offset, const std::string& bytes)
{
    std::fstream file(path.string(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
std::string LittleEndian(T value)
{
    std::string bytes(sizeof(T), '\0');
    for (std::size_t i = 0; i < sizeof(T); ++i)
    {
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
    }
    return bytes;
}

std::string Header(std::uint32_t version, std::uint64_t size, std::uint64_t count,
                   std::uint8_t closed)
{
    return LittleEndian<std::uint32_t>(0x5A454C54) + LittleEndian(version) + LittleEndian(size) +
           LittleEndian(count) + std::string(1, static_cast<char>(closed)) + std::string(7, '\0');
}

PageDescriptor PageAt(std::uint64_t pageId)
{
    PageDescriptor page;
    page.pageId = pageId;
    return page;
}

// ---- The behaviour both page stores share --------------------------------------------------

enum class StoreKind
{
    File,
    Memory
};

class PageStoreTest : public ::testing::TestWithParam<StoreKind>
{
protected:
    PageStoreTest()
    {
        if (GetParam() == StoreKind::File)
        {
            store = std::make_unique<CacheStore>(currentVersion, (folder.path / "store").string(),
                                                 pageSize);
        }
        else
        {
            store = std::make_unique<MemCacheStore>(currentVersion, pageSize, 4);
        }
    }

    ~PageStoreTest() override
    {
        runner.Run([this] { store->Close(); });
    }

    std::uint64_t Save(std::uint64_t page, std::size_t offset, const std::string& data)
    {
        return runner.Run([&] {
            return CurrentActor()->Await(
                store->Save(page, offset, MemRange(data.data(), data.size())));
        });
    }

    std::string Load(std::uint64_t page, std::size_t offset, std::size_t size)
    {
        return runner.Run([&] {
            std::string out(size, 'x');
            BasicMutableBuffer buffer(out.data(), out.size());
            store->Load(page, offset, &buffer);
            return out;
        });
    }

    TempFolder folder;
    ActorRunner runner;
    std::unique_ptr<CacheStoreBase> store;
};

TEST_P(PageStoreTest, SavedBytesLoadBackAndEmptyRangesDoNothing)
{
    EXPECT_EQ(runner.Run([this] { return store->Open(false); }), currentVersion);
    EXPECT_EQ(store->GetPageCount(), 4u);
    EXPECT_EQ(store->GetCapacity(), 4 * pageSize);
    EXPECT_EQ(Load(3, 0, pageSize), std::string(pageSize, '\0'));

    EXPECT_EQ(Save(2, 10, "page two bytes"), 14u);
    EXPECT_EQ(Save(3, pageSize - 4, "tail"), 4u);
    EXPECT_EQ(Load(2, 10, 14), "page two bytes");
    EXPECT_EQ(Load(3, pageSize - 4, 4), "tail");
    EXPECT_EQ(Load(2, 0, 10), std::string(10, '\0'));

    EXPECT_EQ(Save(1, 0, ""), 0u);
    EXPECT_EQ(Load(1, 0, 0), "");
}

TEST_P(PageStoreTest, LoadPastTheEndFailsWithTheMismatch)
{
    runner.Run([this] { store->Open(false); });
    for (const std::uint64_t page : {std::uint64_t{4}, std::uint64_t{100}})
    {
        EXPECT_EQ(ThrownMessage<IoException>([&] { Load(page, 0, 16); }),
                  "Mismatch between expected and read bytes")
            << "page " << page;
    }
    // Nothing was damaged: the pages inside still read.
    EXPECT_EQ(Load(3, 0, 16), std::string(16, '\0'));
}

TEST_P(PageStoreTest, ResizeKeepsSurvivingPagesAndNeedsAnOpenStore)
{
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->Resize(8); }),
              "Cache store not opened.");
    runner.Run([this] { store->Open(false); });
    Save(1, 0, "survivor");
    Save(3, 0, "cut off");
    store->Resize(4);
    EXPECT_EQ(store->GetPageCount(), 4u);
    store->Resize(2);
    EXPECT_EQ(store->GetPageCount(), 2u);
    EXPECT_EQ(store->GetCapacity(), 2 * pageSize);
    EXPECT_EQ(Load(1, 0, 8), "survivor");
    EXPECT_THROW(Load(3, 0, 7), IoException);
    store->Resize(6);
    EXPECT_EQ(store->GetPageCount(), 6u);
    EXPECT_EQ(Load(1, 0, 8), "survivor");
    Save(5, 0, "new end");
    EXPECT_EQ(Load(5, 0, 7), "new end");
}

TEST_P(PageStoreTest, RecoveryCheckRefusesPagesAtOrPastTheCount)
{
    LogCapture capture;
    const CachePageCheck check = runner.Run([this] { return store->OpenForRecovery(); });
    EXPECT_TRUE(check(PageAt(3), true));
    EXPECT_TRUE(check(PageAt(0), false));
    EXPECT_FALSE(check(PageAt(4), false));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "Cache store's maximum of 4 is less than page 4"));
    // The count is read at the call.
    store->Resize(5);
    EXPECT_TRUE(check(PageAt(4), false));
}

TEST_P(PageStoreTest, OpeningTwiceIsRefused)
{
    runner.Run([this] { store->Open(false); });
    const char* expected = GetParam() == StoreKind::File ? "The cache store is already opened."
                                                         : "CacheStore is already opened.";
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { runner.Run([this] { return store->Open(false); }); }),
              expected);
    EXPECT_EQ(Load(0, 0, 4), std::string(4, '\0'));
}

INSTANTIATE_TEST_SUITE_P(BothStores, PageStoreTest,
                         ::testing::Values(StoreKind::File, StoreKind::Memory),
                         [](const auto& info) {
                             return info.param == StoreKind::File ? std::string("File")
                                                                  : std::string("Memory");
                         });

} // namespace CacheStoreTestLocal
