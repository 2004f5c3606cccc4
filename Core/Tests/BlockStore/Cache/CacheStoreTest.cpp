/*
 * Runs one set of checks against both a file-backed page store and an in-memory one, then tests
 * what is particular to each. The file tests put an accessor with switchable faults between the
 * store and the real file, and compare the raw bytes on disk with headers built here by hand. Work
 * that awaits a future runs inside ActorRunner, which hands results and exceptions back to the
 * test body. A store must be opened before its pages can be used, and the fixtures hold the
 * temporary folder and the fault switches so that both outlive the stores.
 */
#include "BlockStore/Cache/CacheStore.h"

#include "BlockStore/Cache/ActorRunner.h"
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
#include <utility>
#include <vector>

namespace CacheStoreTestLocal {

using namespace BlockStore;

// With this size the data area starts one page into the file, so a file of n pages is pageSize + n
// * pageSize bytes long: four pages make 20480.
constexpr std::uint64_t pageSize = 4096;
// Several tests write the numbers around this one as literals: 0 to 3 as older files, 4 as the
// current one and 5 as too new. Changing it means changing those headers and expected messages
// too.
constexpr CacheVersion currentVersion = 4;

// The store is given a pointer to this object, so a test declares it before the store, which makes
// it outlive the store. The answer can be flipped between two calls without setting the policy
// again.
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
    // Kept apart from the accessor because the store creates its accessors through a factory and
    // the test never holds one. The test changes the switches here and the accessor sees them at
    // its next call.
    struct Faults
    {
        bool read = false;
        bool flush = false;
        bool setSizeIo = false;
        bool setSizeFull = false;
        bool write = false;
        // Counts synchronous flushes, while flushRequests counts the asynchronous ones. Both go up
        // before the fault is checked, so a failed attempt is counted as well.
        int flushes = 0;
        int flushRequests = 0;
        // Plain WriteAsync calls are not counted, which is how a test can tell a joined write from
        // a single-page one.
        int vectorWrites = 0;
    };

    // Only a reference is kept, so the Faults object has to outlive the accessor.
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
        // Tested before setSizeIo, so the disk-full error wins if both switches are on. The two
        // differ in type because the store treats them differently when it resizes.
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
        // A read fault is thrown from the call itself, whereas a write fault comes back inside the
        // returned future.
        if (faults.read)
        {
            THROW_EXCEPTION(IoException("read failed: injected."));
        }
        return inner->ReadAsync(offset, buffer);
    }
    FutureRef<std::uint64_t> WriteAsync(std::uint64_t offset, const MemRange& range) override
    {
        if (faults.write)
        {
            return FailedWrite();
        }
        return inner->WriteAsync(offset, range);
    }
    FutureRef<std::uint64_t> WriteVectorAsync(std::uint64_t offset,
                                              std::vector<MemRange> ranges) override
    {
        ++faults.vectorWrites;
        if (faults.write)
        {
            return FailedWrite();
        }
        return inner->WriteVectorAsync(offset, std::move(ranges));
    }
    FutureRef<std::uint64_t> FlushAsync() override
    {
        ++faults.flushRequests;
        if (faults.flush)
        {
            // The future already holds its exception when it is returned, so the call succeeds and
            // the failure appears only where the result is taken.
            auto future = std::make_shared<Future<std::uint64_t>>();
            future->SetException(std::make_exception_ptr(IoException("flush failed: injected.")));
            future->MarkDelivered();
            return future;
        }
        return inner->FlushAsync();
    }

private:
    // As the pool reports a failed write: through the future.
    static FutureRef<std::uint64_t> FailedWrite()
    {
        auto future = std::make_shared<Future<std::uint64_t>>();
        // The exception pointer keeps the concrete type, so a caller that awaits the future can
        // catch NotEnoughDiskSpaceException and not just a general error.
        future->SetException(std::make_exception_ptr(
            NotEnoughDiskSpaceException("write failed: No space left on device.")));
        future->MarkDelivered();
        return future;
    }

    Faults& faults;
    std::unique_ptr<AsyncFileAccessor> inner = CreateAsyncFileAccessor();
};

// Owns a folder for the lifetime of the object. The percent signs in the name are replaced by
// random hex digits, which keeps tests running at the same time out of each other's files.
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
        // The overload taking an error code does not throw on a failed removal; an exception
        // leaving a destructor would end the test process.
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path, ignored);
    }
    boost::filesystem::path path;
};

// Opens the file anew at each call, so it can look at the bytes while a store still has the file
// open. A file that cannot be opened gives an empty string.
std::string ReadFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PatchFile(const boost::filesystem::path& path, std::size_t offset, const std::string& bytes)
{
    // Opening for both input and output keeps the existing bytes; output alone would truncate the
    // file. The file must already exist, as this mode does not create it.
    std::fstream file(path.string(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Takes bytes by shifting, lowest first, so the result does not depend on the byte order of the
// host. The size of T sets the length: a 32-bit 4 becomes 04 00 00 00, and a 64-bit 4096 becomes
// 00 10 followed by six zero bytes.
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

// Builds the 32 header bytes by hand, so a change of layout in the store makes the tests fail. The
// fields start at byte 0 (magic, 4 bytes), 4 (version, 4), 8 (page size, 8), 16 (page count, 8)
// and 24 (closed mark, 1), with 7 reserved bytes from 25. Tests elsewhere use 16, 24 and 25
// directly as offsets.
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

// The folder is declared before the store and is therefore destroyed after it, so the file is no
// longer in use by the store when its directory goes. The store is built closed, and each test
// opens it in the way it needs.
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
            // Four pages match the count a new file store starts with, which lets the shared tests
            // use the same page numbers for both kinds.
            store = std::make_unique<MemCacheStore>(currentVersion, pageSize, 4);
        }
    }

    ~PageStoreTest() override
    {
        // Runs in the destructor body, while the members are still alive, because the lambda
        // reaches the store through this.
        runner.Run([this] { store->Close(); });
    }

    // Awaits the write within the same run, so a Load that follows sees the bytes. The result is
    // the number of bytes written, for example 14 for "page two bytes".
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
            // Filled with 'x' so that zeros read from an untouched page can be told from a buffer
            // nobody wrote to.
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
    // Page 3 is the last of four and the range covers bytes 4092 to 4095, so this write ends
    // exactly at the store's capacity.
    EXPECT_EQ(Save(3, pageSize - 4, "tail"), 4u);
    EXPECT_EQ(Load(2, 10, 14), "page two bytes");
    EXPECT_EQ(Load(3, pageSize - 4, 4), "tail");
    // The bytes in front of offset 10 must stay zero: a partial save touches its own range and not
    // the rest of the page.
    EXPECT_EQ(Load(2, 0, 10), std::string(10, '\0'));

    EXPECT_EQ(Save(1, 0, ""), 0u);
    EXPECT_EQ(Load(1, 0, 0), "");
}

TEST_P(PageStoreTest, LoadPastTheEndFailsWithTheMismatch)
{
    runner.Run([this] { store->Open(false); });
    // With four pages the valid numbers are 0 to 3, so 4 is the first one past the end and catches
    // an off-by-one; 100 lies well beyond it.
    for (const std::uint64_t page : {std::uint64_t{4}, std::uint64_t{100}})
    {
        EXPECT_EQ(ThrownMessage<IoException>([&] { Load(page, 0, 16); }),
                  "Mismatch between expected and read bytes")
            << "page " << page;
    }
    // Nothing was damaged: the pages inside still read.
    EXPECT_EQ(Load(3, 0, 16), std::string(16, '\0'));
}

// Pages loaded together end as their own loads would: a page past the end fails its own
// FinishLoad, and the pages around it still arrive whole.
TEST_P(PageStoreTest, PagesLoadedTogetherEachFinishAsTheirOwnLoad)
{
    runner.Run([this] { store->Open(false); });
    for (std::uint64_t page = 0; page < 4; ++page)
    {
        // Each page gets its own letter, 'c' for page 2 for example, so bytes delivered to the
        // wrong buffer would show.
        Save(page, 0, std::string(pageSize, static_cast<char>('a' + page)));
    }
    // A lone page, then pages out of order, then page 5, which does not exist, between two that
    // do. Results must follow the order of the request, not the order in the file.
    const std::vector<std::vector<std::uint64_t>> runs = {{1}, {2, 0, 3}, {3, 5, 1}};
    for (const std::vector<std::uint64_t>& run : runs)
    {
        SCOPED_TRACE(run.size());
        std::vector<std::string> out(run.size(), std::string(pageSize, '-'));
        std::vector<std::string> errors(run.size());
        runner.Run([&] {
            std::vector<BasicMutableBuffer> buffers;
            std::vector<CacheStoreControl::PageLoad> loads;
            for (std::size_t i = 0; i < run.size(); ++i)
            {
                buffers.emplace_back(out[i].data(), out[i].size());
            }
            // A second loop is needed because emplace_back may move the elements as the vector
            // grows. Addresses taken in the first loop could then point at freed memory.
            for (std::size_t i = 0; i < run.size(); ++i)
            {
                loads.push_back({run[i], &buffers[i]});
            }
            const std::vector<FutureRef<std::uint64_t>> loading = store->LoadPagesBeside(loads);
            // A failing ASSERT leaves just this lambda, not the test, so the checks after the run
            // are still carried out.
            ASSERT_EQ(loading.size(), run.size());
            for (std::size_t i = 0; i < run.size(); ++i)
            {
                // The try block sits inside the loop so that a failure for one page does not skip
                // FinishLoad for the pages after it.
                try
                {
                    store->FinishLoad(loading[i], run[i], pageSize);
                }
                catch (const IoException&)
                {
                    // Rethrows the exception being handled so that ThrownMessage can read its
                    // text.
                    errors[i] = ThrownMessage<IoException>([] { throw; });
                }
            }
        });
        for (std::size_t i = 0; i < run.size(); ++i)
        {
            if (run[i] >= 4)
            {
                EXPECT_EQ(errors[i], "Mismatch between expected and read bytes");
                continue;
            }
            EXPECT_EQ(errors[i], "");
            EXPECT_EQ(out[i], std::string(pageSize, static_cast<char>('a' + run[i])));
        }
    }
}

TEST_P(PageStoreTest, ResizeKeepsSurvivingPagesAndNeedsAnOpenStore)
{
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->Resize(8); }),
              "Cache store not opened.");
    runner.Run([this] { store->Open(false); });
    Save(1, 0, "survivor");
    Save(3, 0, "cut off");
    // Resizing to the present count is allowed and changes nothing.
    store->Resize(4);
    EXPECT_EQ(store->GetPageCount(), 4u);
    // Pages 0 and 1 survive the cut. Page 3 is now past the end, so loading it fails instead of
    // returning old bytes.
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
    // Opens the store as well as returning the check, which is why Resize works further down
    // without a call to Open.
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
    // The two stores word this refusal differently, though the exception type is the same.
    const char* expected = GetParam() == StoreKind::File ? "The cache store is already opened."
                                                         : "CacheStore is already opened.";
    EXPECT_EQ(ThrownMessage<InvalidStateException>(
                  [&] { runner.Run([this] { return store->Open(false); }); }),
              expected);
    // The refused second open must leave the first one working.
    EXPECT_EQ(Load(0, 0, 4), std::string(4, '\0'));
}

INSTANTIATE_TEST_SUITE_P(BothStores, PageStoreTest,
                         ::testing::Values(StoreKind::File, StoreKind::Memory),
                         [](const auto& info) {
                             return info.param == StoreKind::File ? std::string("File")
                                                                  : std::string("Memory");
                         });

// ---- The page file -------------------------------------------------------------------------

class CacheStoreFileTest : public ::testing::Test
{
protected:
    // The factory lambda captures the fixture, so the accessors of all stores made here share one
    // set of faults and counters. The store comes back unopened, and must not outlive the fixture.
    std::unique_ptr<CacheStore> MakeStore(std::uint64_t size = pageSize,
                                          CacheVersion version = currentVersion)
    {
        return std::make_unique<CacheStore>(version, path.string(), size, [this] {
            return std::make_unique<FaultyAccessor>(faults);
        });
    }

    CacheVersion Open(CacheStore& store, bool reset = false)
    {
        return runner.Run([&] { return store.Open(reset); });
    }

    void Close(CacheStore& store)
    {
        runner.Run([&] { store.Close(); });
    }

    // Some tests write the file themselves before any store exists, and a file stream does not
    // create missing folders.
    CacheStoreFileTest() { boost::filesystem::create_directories(path.parent_path()); }

    TempFolder folder;
    // Initialised from folder, so it has to stay declared after it.
    boost::filesystem::path path = folder.path / "cache" / "store";
    ActorRunner runner;
    FaultyAccessor::Faults faults;
};

TEST_F(CacheStoreFileTest, NewFileHasTheGoldenHeaderAndFourPages)
{
    struct Case
    {
        std::uint64_t pageSize;
        std::uint64_t dataOffset;
    };
    // These cases fit an offset that is the smallest multiple of the page size strictly greater
    // than the 32 header bytes. So 33 gives 33, but 32 gives 64 and 16 gives 48. With 16-byte
    // pages the new file is 48 + 4 * 16 = 112 bytes long.
    for (const Case& c : {Case{4096, 4096}, Case{33, 33}, Case{32, 64}, Case{16, 48}})
    {
        // The store makes its missing folders.
        boost::filesystem::remove_all(path.parent_path());
        auto store = MakeStore(c.pageSize);
        EXPECT_EQ(store->GetDataOffset(), c.dataOffset) << c.pageSize;
        EXPECT_EQ(Open(*store), currentVersion);
        EXPECT_TRUE(store->WasClosedGracefully());
        EXPECT_EQ(store->GetPageCount(), 4u);
        EXPECT_EQ(boost::filesystem::file_size(path), c.dataOffset + 4 * c.pageSize);
        // The page count reaches the header only with its next write.
        EXPECT_EQ(ReadFile(path).substr(0, 32), Header(4, c.pageSize, 0, 0)) << c.pageSize;
        Close(*store);
        // Closing writes both the page count and the closed mark, and the store object then
        // reports no pages.
        EXPECT_EQ(ReadFile(path).substr(0, 32), Header(4, c.pageSize, 4, 1)) << c.pageSize;
        EXPECT_EQ(store->GetPageCount(), 0u);
    }
}

TEST_F(CacheStoreFileTest, ReopenIsGracefulOnlyAfterClose)
{
    auto store = MakeStore();
    Open(*store);
    runner.Run([&] { store->Save(1, 0, MemRange("kept", 4)); });
    Close(*store);
    {
        // The block ends this capture before the second one starts, so the warning expected below
        // cannot be mixed up with this graceful reopen.
        LogCapture capture;
        Open(*store);
        EXPECT_TRUE(store->WasClosedGracefully());
        EXPECT_FALSE(capture.Contains(LogLevel::Warning, "dirty shutdown"));
    }
    // A second store on the same file sees the open mark the first one left.
    auto other = MakeStore();
    LogCapture capture;
    EXPECT_EQ(Open(*other), currentVersion);
    EXPECT_FALSE(other->WasClosedGracefully());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Cache file dirty shutdown detected."));
    std::string out(4, 'x');
    // A dirty shutdown gives a warning and not a refusal: the page saved earlier still reads.
    runner.Run([&] {
        BasicMutableBuffer buffer(out.data(), out.size());
        other->Load(1, 0, &buffer);
    });
    EXPECT_EQ(out, "kept");
}

TEST_F(CacheStoreFileTest, ResetDiscardsTheOldContents)
{
    auto store = MakeStore();
    Open(*store);
    // Moves the count away from the default, so finding 4 after the reset shows that the old size
    // was dropped too.
    store->Resize(9);
    runner.Run([&] { CurrentActor()->Await(store->Save(1, 0, MemRange("gone", 4))); });
    Close(*store);
    EXPECT_EQ(Open(*store, true), currentVersion);
    EXPECT_EQ(store->GetPageCount(), 4u);
    // Page 1 starts at 4096 + 1 * 4096 = 8192, which is pageSize * 2.
    EXPECT_EQ(ReadFile(path).substr(pageSize * 2, 4), std::string(4, '\0'));
}

TEST_F(CacheStoreFileTest, PageCountComesFromTheLengthFromVersionTwoOn)
{
    struct Case
    {
        std::uint32_t version;
        std::uint64_t headerCount;
        std::uint64_t length;
        std::uint64_t expected;
        bool warned;
    };
    // From version 2 on, the count is the length past the data offset divided by the page size,
    // rounded up, with a warning when the header disagrees: 5 pages on disk against 7 in the
    // header open as 5. Versions 0 and 1 take the header's count whatever the length is, so 20
    // pages on disk with a count of 6 open as 6.
    const Case cases[] = {
        {4, 10, pageSize + 10 * pageSize, 10, false},
        {4, 10, pageSize + 10 * pageSize + 1, 11, true}, // a trailing partial page counts
        {2, 7, pageSize + 5 * pageSize, 5, true},
        {3, 4, 100, 4, true}, // shorter than the data offset: none, grown to 4
        {1, 6, pageSize + 20 * pageSize, 6, false},
        {0, 5, pageSize + 1 * pageSize, 5, false},
    };
    for (const Case& c : cases)
    {
        {
            std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
        }
        // The length is set first on an empty file and the header is patched in afterwards, which
        // leaves the length as chosen. Even the shortest case, 100 bytes, has room for the 32
        // header bytes.
        boost::filesystem::resize_file(path, c.length);
        PatchFile(path, 0, Header(c.version, pageSize, c.headerCount, 1));
        auto store = MakeStore();
        LogCapture capture;
        // Open returns the version found in the file, not the one the store was made with.
        EXPECT_EQ(Open(*store), c.version);
        EXPECT_EQ(store->GetPageCount(), c.expected) << c.version << " " << c.length;
        EXPECT_EQ(capture.Contains(LogLevel::Warning, "cache pages on disk, while"), c.warned)
            << c.version << " " << c.length;
        Close(*store);
    }
}

TEST_F(CacheStoreFileTest, ForeignOrNewerFilesAreRefusedAndLeftAsTheyWere)
{
    struct Case
    {
        std::string header;
        std::string warning;
    };
    std::string wrongMagic = Header(4, pageSize, 4, 1);
    wrongMagic[0] = 'X';
    // Each case breaks one thing in an otherwise valid header, and the last is too short to hold a
    // header at all.
    const Case cases[] = {
        {wrongMagic, "Not a cache file."},
        {Header(5, pageSize, 4, 1), "Cache file version (5) is newer than the current (4)."},
        {Header(4, 8192, 4, 1),
         "Cache file has a page sizes of 8192, cache initialized with page size of 4096."},
        {std::string(20, 'Z'), "Failed to read the cache file header: "},
    };
    for (const Case& c : cases)
    {
        {
            std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
            // A header shorter than 32 bytes is the whole file.
            out << c.header
                << (c.header.size() < 32 ? std::string()
                                         : std::string(pageSize * 5 - c.header.size(), 'd'));
        }
        const std::string before = ReadFile(path);
        auto store = MakeStore();
        LogCapture capture;
        // The caller gets the same message for all four cases; the particular reason appears in
        // the log alone.
        EXPECT_EQ(ThrownMessage<IoException>([&] { Open(*store); }), "Invalid cache file format.");
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, c.warning)) << c.warning;
        // Closing after a refused open must not write a header or a closed mark, so the file is
        // compared after this call.
        Close(*store);
        EXPECT_EQ(ReadFile(path), before) << c.warning;
    }
}

TEST_F(CacheStoreFileTest, AnOlderVersionOpensUntilUpdateVersionStampsTheCurrent)
{
    {
        std::ofstream out(path.string(), std::ios::binary);
        // Header and filler make five pages in length: one in front of the data and four of data,
        // in agreement with the count in the header.
        out << Header(3, pageSize, 4, 1) << std::string(pageSize * 5 - 32, '\0');
    }
    // Reserved bytes of another writer are kept.
    PatchFile(path, 25, "RSVDxyz");
    auto store = MakeStore();
    EXPECT_EQ(Open(*store), 3u);
    runner.Run([&] { store->UpdateVersion(); });
    // The closed byte at 24 is 0 because the store is still open. The first 25 bytes come from the
    // new header and the last 7 must be those patched in above.
    EXPECT_EQ(ReadFile(path).substr(0, 32), Header(4, pageSize, 4, 0).substr(0, 25) + "RSVDxyz");
    Close(*store);
    EXPECT_EQ(Open(*store), currentVersion);
}

TEST_F(CacheStoreFileTest, CloseFlushesBeforeAndAfterTheCleanMark)
{
    auto store = MakeStore();
    Open(*store);
    // Opening may flush too, so the count starts again here to cover just the close.
    faults.flushes = 0;
    Close(*store);
    EXPECT_EQ(faults.flushes, 2);
    // A failing flush keeps the mark off: the next open reports the shutdown as dirty.
    Open(*store);
    faults.flush = true;
    EXPECT_THROW(Close(*store), IoException);
    EXPECT_EQ(ReadFile(path)[24], '\0');
    faults.flush = false;
    // A close that failed can be repeated: once flushing works, the second attempt sets the mark.
    Close(*store);
    EXPECT_EQ(ReadFile(path)[24], '\1');
}

TEST_F(CacheStoreFileTest, AFailedPageWriteReachesTheCallerThroughTheFuture)
{
    auto store = MakeStore();
    Open(*store);
    faults.write = true;
    EXPECT_THROW(
        runner.Run([&] { return CurrentActor()->Await(store->Save(1, 0, MemRange("lost", 4))); }),
        NotEnoughDiskSpaceException);
    faults.write = false;
    EXPECT_EQ(store->GetPageCount(), 4u);
}

// The bytes of the leading pages go back to back as one write; a page that is not full ends it,
// a one-page run is an ordinary Save, and a failed write fails the whole run.
TEST_F(CacheStoreFileTest, ARunOfFullPagesIsOneWriteThatAShortPageEnds)
{
    auto store = MakeStore();
    Open(*store);
    std::string a(pageSize, 'a');
    std::string b(pageSize, 'b');
    std::string c = "ccc";
    std::string d(pageSize, 'd');
    const std::vector<MemRange> run{MemRange(a.data(), a.size()), MemRange(b.data(), b.size()),
                                    MemRange(c.data(), c.size()), MemRange(d.data(), d.size())};
    // Pages a and b are full and c has 3 bytes, so c goes out as the end of the run and d is left
    // to the caller. That makes 3 pages and 2 * 4096 + 3 = 8195 bytes. A caller has to continue
    // from the returned page count and not assume the whole run was taken.
    const auto [written, pages] = runner.Run([&] {
        const PageRunWrite write = store->SaveRun(0, run);
        return std::pair(CurrentActor()->Await(write.written), write.pages);
    });
    EXPECT_EQ(pages, 3u);
    EXPECT_EQ(written, 2 * pageSize + 3);
    EXPECT_EQ(faults.vectorWrites, 1);
    const std::string file = ReadFile(path);
    const std::size_t data = store->GetDataOffset();
    EXPECT_EQ(file.substr(data, 2 * pageSize), a + b);
    EXPECT_EQ(file.substr(data + 2 * pageSize, pageSize), c + std::string(pageSize - 3, '\0'));

    const std::vector<MemRange> alone{MemRange(d.data(), d.size())};
    // The counter stays at 1 afterwards, which shows that a run of one page does not use the
    // vector write.
    EXPECT_EQ(runner.Run([&] { return store->SaveRun(3, alone).pages; }), 1u);
    EXPECT_EQ(faults.vectorWrites, 1);

    faults.write = true;
    EXPECT_THROW(runner.Run([&] {
        const PageRunWrite write = store->SaveRun(1, {run[0], run[1]});
        // The page count is known as soon as the write starts, so it is 2 even though the write
        // fails. The error comes from awaiting the future.
        EXPECT_EQ(write.pages, 2u);
        return CurrentActor()->Await(write.written);
    }),
                 NotEnoughDiskSpaceException);
    faults.write = false;
    Close(*store);
    EXPECT_EQ(ThrownMessage<InitException>([&] { store->SaveRun(0, run); }),
              "Cache store not opened.");
    // The store is closed here, yet the complaint is about the argument, so an empty run is
    // checked before the open state.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { store->SaveRun(0, {}); }),
              "A run of pages needs at least one page");
}

TEST_F(CacheStoreFileTest, ClosedStoreRefusesPageAccess)
{
    auto store = MakeStore();
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->Flush(); }),
              "Cache store not opened.");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { store->UpdateVersion(); }),
              "Cache store not opened.");
    // Save and Load report a closed store with InitException, while Flush and UpdateVersion use
    // InvalidStateException with the same text. Callers that catch by type depend on the
    // difference.
    EXPECT_EQ(ThrownMessage<InitException>([&] { store->Save(0, 0, MemRange("x", 1)); }),
              "Cache store not opened.");
    std::string out(4, 'x');
    BasicMutableBuffer buffer(out.data(), out.size());
    EXPECT_EQ(ThrownMessage<InitException>([&] { store->Load(0, 0, &buffer); }),
              "Cache store not opened.");
    // Closing a store that was never opened is allowed and does nothing visible.
    store->Close();
    EXPECT_EQ(store->GetPageCount(), 0u);
}

TEST_F(CacheStoreFileTest, ResizeErrors)
{
    auto store = MakeStore();
    Open(*store);
    store->Resize(6);
    const auto length = boost::filesystem::file_size(path);

    // A full disk keeps the old count and reaches the caller.
    faults.setSizeFull = true;
    EXPECT_THROW(store->Resize(100), NotEnoughDiskSpaceException);
    EXPECT_EQ(store->GetPageCount(), 6u);
    faults.setSizeFull = false;

    // Any other I/O error takes the requested count and leaves the file as it is.
    faults.setSizeIo = true;
    LogCapture capture;
    // Ten pages and the 4096 bytes in front of them make 45056 bytes, the 44KiB in the warning.
    // The file keeps its length for six pages, 28672 bytes.
    store->Resize(10);
    EXPECT_EQ(store->GetPageCount(), 10u);
    EXPECT_EQ(boost::filesystem::file_size(path), length);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Using new cache size of 44KiB without resizing the file on the "
                                 "disk due to error: "));
}

TEST_F(CacheStoreFileTest, ShrinkingTruncatesWithoutWritingTheHeader)
{
    auto store = MakeStore();
    Open(*store);
    store->Resize(12);
    // Writes the header, and with it the count of 12, which the shrink below leaves behind at byte
    // 16.
    runner.Run([&] { store->UpdateVersion(); });
    store->Resize(5);
    EXPECT_EQ(boost::filesystem::file_size(path), pageSize + 5 * pageSize);
    EXPECT_EQ(ReadFile(path).substr(16, 8), LittleEndian<std::uint64_t>(12));
    // A crash now is told apart by the next open.
    auto other = MakeStore();
    LogCapture capture;
    // The first store is still open and has not written its count, so the file looks as it would
    // after a crash: length for 5 pages, header saying 12.
    Open(*other);
    EXPECT_EQ(other->GetPageCount(), 5u);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Found 5 cache pages on disk, while 12 were expected."));
}

TEST_F(CacheStoreFileTest, GuardedFailuresEndTheProcessOnlyWhenThePolicyAsks)
{
    Policy policy;
    auto store = MakeStore();
    store->SetTerminationPolicy(&policy);
    Open(*store);
    std::optional<ProcessTerminationRequest> request;
    // Records the request and returns instead of ending the process, so the original exception
    // still reaches the test after a termination was asked for.
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& asked) { request = asked; });

    faults.read = true;
    std::string out(4, 'x');
    const auto load = [&] {
        runner.Run([&] {
            BasicMutableBuffer buffer(out.data(), out.size());
            store->Load(0, 0, &buffer);
        });
    };
    EXPECT_THROW(load(), IoException);
    EXPECT_FALSE(request.has_value());

    policy.terminate = true;
    LogCapture capture;
    EXPECT_THROW(load(), IoException);
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->kind, ProcessTerminationRequest::Kind::ForcedExit);
    EXPECT_EQ(request->code, 129);
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Terminating due to uncaught exceptions."));

    // A mismatch is thrown outside the guard: an expected miss never ends the process.
    request.reset();
    faults.read = false;
    // The policy still asks for termination here, so the missing request is due to the kind of
    // failure and not to the policy.
    EXPECT_THROW(runner.Run([&] {
        BasicMutableBuffer buffer(out.data(), out.size());
        store->Load(50, 0, &buffer);
    }),
                 IoException);
    EXPECT_FALSE(request.has_value());

    // The recording handler is destroyed before the store, since it was declared later. A policy
    // still asking at that point would go to whatever handler was there before.
    policy.terminate = false;
}

// The sync beside goes to the accessor as a request, and its outcome, good or bad, reaches
// FinishFlush; a closed store refuses to start one.
TEST_F(CacheStoreFileTest, AFlushBesideIsTheAccessorsRequestAndFinishFlushTakesItsOutcome)
{
    auto store = MakeStore();
    Open(*store);
    faults.flushes = 0;
    runner.Run([&] { store->FinishFlush(store->FlushBeside()); });
    EXPECT_EQ(faults.flushRequests, 1);
    EXPECT_EQ(faults.flushes, 0) << "the sync ran on the calling thread";
    faults.flush = true;
    FutureRef<std::uint64_t> failing;
    // Starting the flush does not throw even with the fault on; the error is kept in the future
    // until FinishFlush takes it.
    runner.Run([&] { failing = store->FlushBeside(); });
    EXPECT_EQ(ThrownMessage<IoException>([&] { runner.Run([&] { store->FinishFlush(failing); }); }),
              "flush failed: injected.");
    // Close flushes as well and would throw while the fault is on.
    faults.flush = false;
    Close(*store);
    EXPECT_THROW(runner.Run([&] { store->FlushBeside(); }), InvalidStateException);
}

TEST_F(CacheStoreFileTest, AFailedFlushOfAnOpenCacheExitsWith129)
{
    // The log channel's thread would not survive a plain fork: run the child afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this fixture afresh, with a folder of its own, and its forced exit runs no
    // destructor: it removes its folder just before it ends, still with the status it was asked.
    ScopedProcessTerminationHandler removeTheChildsFolder(
        [&](const ProcessTerminationRequest& asked) {
            boost::system::error_code ignored;
            boost::filesystem::remove_all(folder.path, ignored);
            DefaultTerminateProcess(asked);
        });
    Policy policy;
    auto store = MakeStore();
    store->SetTerminationPolicy(&policy);
    // Opened before termination and the flush fault are switched on, so the flush under test is
    // the one that ends the process.
    Open(*store);
    policy.terminate = true;
    faults.flush = true;
    // The statement runs in the child process alone. The parent checks the exit status, which is
    // the policy's 129, and carries on with its store still open.
    EXPECT_EXIT(store->Flush(), ::testing::ExitedWithCode(129), "");
    // Also when the sync ran beside: its failure ends the process once the cache takes it.
    FutureRef<std::uint64_t> failing;
    runner.Run([&] { failing = store->FlushBeside(); });
    EXPECT_EXIT(runner.Run([&] { store->FinishFlush(failing); }), ::testing::ExitedWithCode(129),
                "");
    // Both switches go back before the parent's store is destroyed, so its cleanup meets neither a
    // failing flush nor a request to exit.
    policy.terminate = false;
    faults.flush = false;
}

// ---- The in-memory store's own ways --------------------------------------------------------

TEST(MemCacheStoreTest, ClosingKeepsThePagesAndOpenWithResetClearsThem)
{
    ActorRunner runner;
    MemCacheStore store(currentVersion, pageSize, 8);
    EXPECT_EQ(store.GetPageCount(), 8u);
    EXPECT_EQ(store.GetCapacity(), 8 * pageSize);
    EXPECT_FALSE(store.IsPersistent());
    EXPECT_TRUE(store.WasClosedGracefully());
    EXPECT_EQ(store.Open(false), currentVersion);

    const std::string data(100, 'm');
    const auto saved = store.Save(2, 10, MemRange(data.data(), data.size()));
    // The in-memory store finishes a save before returning, so its result can be read with Get and
    // no actor has to await it.
    ASSERT_TRUE(saved->IsReady());
    EXPECT_EQ(saved->Get(), 100u);
    store.Close();
    EXPECT_EQ(store.Open(false), currentVersion);
    std::string out(100, 'x');
    BasicMutableBuffer buffer(out.data(), out.size());
    store.Load(2, 10, &buffer);
    EXPECT_EQ(out, data);

    store.Close();
    store.Open(true);
    // The buffer still holds the 'm' bytes from the previous load, so the zeros checked next must
    // have been written by this one.
    store.Load(2, 10, &buffer);
    EXPECT_EQ(out, std::string(100, '\0'));
    EXPECT_TRUE(store.WasClosedGracefully());
}

} // namespace CacheStoreTestLocal
