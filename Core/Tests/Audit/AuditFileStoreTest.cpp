/*
 * Drives the audit file store, its record buffer and the line reader inside a simulated actor
 * system and checks what lands in the files and what queries return. Work on the store or buffer
 * is sent into the auditor actor, and an exception thrown there comes back to the test. Time is
 * virtual: a timer fires only after the clock has been moved and the dispatcher is then advanced
 * in the auditor. Store tests follow records from Put through a flush into month folders and back
 * through Get. Buffer tests replace the file side with a callback that can fail or wait.
 */
#include "Actors/CallActor.h"
#include "Actors/ResumableActor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/File/AuditRecordBuffer.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Stores/File/StoreGetter.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/VirtualTimeProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace AuditFileStoreTestLocal {

using AuditLogTest::AuditLogWorld;
using path = boost::filesystem::path;
using Names = std::vector<std::string>;

// Timestamps count microseconds, so March + Second is one second past midnight and names its file
// 2024-03-05T00.00.01Z.
constexpr std::uint64_t Second = 1000000;
const std::uint64_t March = DateToTimestamp(2024, 3, 5);

// The same arguments give the same record, so tests rebuild the expected file text by calling this
// again and passing the result to AuditRecordToJsonLine.
AuditRecord Record(std::uint64_t timestamp, const std::string& entryPath = "/docs/a.txt",
                   std::optional<std::string> target = std::nullopt)
{
    AuditRecord record(AuditFsEvent(
        AuditOperation(AuditOperation::Type::FileRead, FileId(1, 5), entryPath, target),
        timestamp));
    record.schemaVersion = "1.1";
    return record;
}

// Order and duplicates are kept, so comparing the result with a list also proves that nothing was
// read twice or out of turn.
std::vector<std::uint64_t> Times(const AuditRecords& records)
{
    std::vector<std::uint64_t> times;
    for (const AuditRecord& record : records)
    {
        times.push_back(record.timestamp);
    }
    return times;
}

// Waits zero seconds, so it only polls; a future still held up by a suspended actor call gives
// false rather than blocking the test.
bool Ready(const std::future<void>& future)
{
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Node 7's file store in the auditor, its timers on the virtual clock.
class FileStoreTest : public ::testing::Test
{
protected:
    // `recordingFileStore`: the file store fails the calls in world.fs.log->failing.
    explicit FileStoreTest(bool recordingFileStore = false, bool auditDir = true)
        : world(recordingFileStore)
    {
        if (auditDir)
        {
            world.MakeAuditDir();
        }
    }

    // Deinit has to run while world still lives, as it sends work into the auditor. It does
    // nothing when the test has already called it, because store is null by then.
    ~FileStoreTest() override { Deinit(); }

    // Mode 1 collects records until a flush, mode 0 writes each within its Put. chunkSize is the
    // read size of queries; small values make lines span several reads. Init takes CurrentActor(),
    // so it must run inside the auditor.
    void Make(std::int32_t bufferMode = 1, std::uint32_t chunkSize = 262144)
    {
        world.Inside([&] {
            AuditorFileStore::Params params;
            params.fileSystem = world.fs.actor;
            params.pathParams.nodeId = 7;
            params.readChunkSize = chunkSize;
            params.buffer.mode = bufferMode;
            store = std::make_unique<AuditorFileStore>(params);
            store->Init({CurrentActor(), &dispatcher});
        });
    }

    void Deinit()
    {
        if (store)
        {
            world.Inside([&] {
                store->Deinit();
                store.reset();
            });
        }
    }

    // The store takes the unique_ptr as an lvalue, hence the named copy; the caller's record stays
    // usable. An exception from the store's Put leaves through Inside, which the failing-write
    // tests rely on.
    void Put(const AuditRecord& record)
    {
        world.Inside([&] {
            auto owned = std::make_unique<AuditRecord>(record);
            store->Put(owned);
        });
    }

    // The range is half-open: a record stamped exactly `to` is left out. The limit counts from the
    // oldest match.
    AuditRecords Get(std::uint64_t from, std::uint64_t to, std::uint64_t limit = 1000)
    {
        AuditRecords records;
        world.Inside([&] { records = store->Get({from, to}, {limit}); });
        return records;
    }

    // Both steps are needed: the first only moves the clock, the second lets the dispatcher run
    // the timers now due, inside the auditor where the store works.
    void Tick(std::int64_t ms)
    {
        world.fs.system.AdvanceTime(ms);
        world.Inside([&] { dispatcher.Advance(); });
    }

    // The whole content of the file.
    std::string Content(const path& file)
    {
        std::string content;
        world.Inside([&] {
            const FileHandle handle = AwaitOpenForRead(world.fs.actor, file);
            MutableBuffer buffer(4096);
            for (;;)
            {
                // The length read so far doubles as the next file offset. With full reads a file
                // of 5000 bytes gives 4096 at offset 0, 904 at 4096 and then 0 at 5000, which ends
                // the loop.
                const std::size_t count =
                    CallActor(0, world.fs.actor, &FileSystem::Read, FileContext(handle),
                              static_cast<BasicMutableBuffer*>(&buffer), content.size());
                if (count == 0)
                {
                    break;
                }
                content.append(buffer.GetData(), count);
            }
            AwaitClose(world.fs.actor, handle);
        });
        return content;
    }

    Names Month(const std::string& year, const std::string& month)
    {
        return world.Names(node / year / month);
    }

    // Declared first, thus destroyed last: the dispatcher's time provider is built on
    // world.fs.system and the store is given the dispatcher.
    AuditLogWorld world;
    const path node = ".zelto_audit/7";
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    std::unique_ptr<AuditorFileStore> store;
};

TEST_F(FileStoreTest, ARecordIsWrittenAtTheFlushTickAndDeinitClosesTheFile)
{
    Make();
    Put(Record(March + Second));
    // The flush timer is due at 5000 ms. At 4999 not even the year folder exists, and the one
    // millisecond after it brings the file.
    Tick(4999);
    EXPECT_TRUE(world.Names(node).empty());
    Tick(1);
    EXPECT_EQ(Month("2024", "03"), Names{"2024-03-05T00.00.01Z.log.active"});
    EXPECT_EQ(Content(node / "2024/03/2024-03-05T00.00.01Z.log.active"),
              AuditRecordToJsonLine(Record(March + Second)));
    // A tick with nothing buffered writes nothing.
    Tick(5000);
    Put(Record(March + 2 * Second));
    // The second record is still buffered here. Deinit writes it out behind the first and then the
    // file loses its .active suffix, which marks the file being written.
    Deinit();
    EXPECT_EQ(Content(node / "2024/03/2024-03-05T00.00.01Z.log"),
              AuditRecordToJsonLine(Record(March + Second)) +
                  AuditRecordToJsonLine(Record(March + 2 * Second)));
}

TEST_F(FileStoreTest, AFullBatchIsWrittenWithinThePut)
{
    Make();
    const std::string longPath = "/" + std::string(2000, 'p');
    const std::size_t lineSize = AuditRecordToJsonLine(Record(March, longPath)).size();
    // The smallest count whose lines together exceed 2000000 bytes. With lines of 2200 bytes it is
    // 909 + 1 = 910: 909 lines make 1999800 bytes, 910 make 2002000.
    const std::size_t count = 2000000 / lineSize + 1;
    for (std::size_t i = 0; i + 1 < count; ++i)
    {
        Put(Record(March + i, longPath));
    }
    EXPECT_TRUE(world.Names(node).empty());
    // The clock never moves in this test, so the file can only come from this Put passing the size
    // limit, not from the flush timer.
    Put(Record(March + count, longPath));
    ASSERT_EQ(Month("2024", "03").size(), 1u);
    EXPECT_EQ(Content(node / "2024/03" / Month("2024", "03")[0]).size(), lineSize * count);
}

TEST_F(FileStoreTest, ABatchAcrossAMonthEndGoesIntoTwoFiles)
{
    Make();
    const std::uint64_t february = DateToTimestamp(2024, 2, 1);
    // One second before February is 2024-01-31T23:59:59, so a single flush holds records of two
    // months. Starting the February file closes the January one, which is why only the later name
    // ends in .active.
    Put(Record(february - Second));
    Put(Record(february));
    Tick(5000);
    EXPECT_EQ(Month("2024", "01"), Names{"2024-01-31T23.59.59Z.log"});
    EXPECT_EQ(Month("2024", "02"), Names{"2024-02-01T00.00.00Z.log.active"});
    EXPECT_EQ(Times(Get(0, february + Second)),
              (std::vector<std::uint64_t>{february - Second, february}));
}

TEST_F(FileStoreTest, WithoutBufferEachLineFollowsTheLastAndANewFileStartsAtZero)
{
    Make(0);
    Put(Record(March));
    Put(Record(March + 1));
    EXPECT_EQ(Content(node / "2024/03/2024-03-05T00.00.00Z.log.active"),
              AuditRecordToJsonLine(Record(March)) + AuditRecordToJsonLine(Record(March + 1)));
    // After 15 minutes on the virtual clock the next record opens a new file. Its content must be
    // that one line alone: a write offset carried over from the old file would put a gap in front
    // of it.
    Tick(15 * 60000);
    Put(Record(March + 2 * Second));
    EXPECT_EQ(Content(node / "2024/03/2024-03-05T00.00.02Z.log.active"),
              AuditRecordToJsonLine(Record(March + 2 * Second)));
}

// Uses the recording file store, so that a test can make calls fail by name and count them through
// world.fs.log.
class FailingFileStoreTest : public FileStoreTest
{
protected:
    FailingFileStoreTest()
        : FileStoreTest(true)
    {}
};

// A write that fails: the error reaches the caller, the file is closed, and the next text starts
// a new file, so nothing follows a gap.
TEST_F(FailingFileStoreTest, AFailedWriteClosesItsFile)
{
    std::vector<std::string> terminations;
    // Collects requests to end the process. The list must stay empty: a failed write is reported
    // to the caller as an exception and must not bring the process down.
    const ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& request) { terminations.push_back(request.reason); });
    Make(0);
    Put(Record(March));
    // The name stays in the set until cleared, so each matching call fails meanwhile; it is
    // cleared before the next Put, which has to succeed.
    world.fs.log->failing.insert("FileStore.Put");
    EXPECT_ANY_THROW(Put(Record(March + 1)));
    world.fs.log->failing.clear();
    Put(Record(March + 2));
    // Names carry whole seconds only, so the file begun by March + 2 microseconds gets the same
    // time as the first. Just the .active suffix tells them apart, and the first file must have
    // been closed before the second could start.
    EXPECT_EQ(Month("2024", "03"),
              (Names{"2024-03-05T00.00.00Z.log", "2024-03-05T00.00.00Z.log.active"}));
    EXPECT_EQ(Times(Get(0, March + Second)), (std::vector<std::uint64_t>{March, March + 2}));
    EXPECT_TRUE(terminations.empty());
}

// Without a buffer each record is written as it comes, so a second write may be under way while
// the first fails. The failed text must not leave a zero-filled gap in front of the second one,
// which would make every query over the file fail.
TEST_F(FailingFileStoreTest, AFailedWriteLeavesNoGapBeforeTheNextOne)
{
    Make(0);
    Put(Record(March));
    const auto puts = [&] {
        const std::vector<std::string> calls = world.fs.log->Calls();
        return std::count(calls.begin(), calls.end(), "FileStore.Put");
    };
    const auto before = puts();
    world.fs.log->failing.insert("FileStore.Put");
    // Only sends the call and returns its future. Both puts are thus waiting before the system
    // runs, which lets the second start while the first is suspended in its write; Put of the
    // fixture would finish one before the other.
    const auto send = [&](std::uint64_t t) {
        return ActorsTest::SendCall(0, world.auditor, &AuditLogTest::AuditorProbe::RunInside,
                                    std::function<void()>([this, t] {
                                        auto owned = std::make_unique<AuditRecord>(Record(t));
                                        store->Put(owned);
                                    }));
    };
    auto failing = send(March + 1);
    auto next = send(March + 2);
    // Only the first data write fails.
    while (world.fs.system.RunOneBatch())
    {
        // Checked after each batch: once the count has risen, the first data write has met its
        // failure, and clearing the set lets the second through.
        if (puts() > before)
        {
            world.fs.log->failing.clear();
        }
    }
    EXPECT_ANY_THROW(failing.get());
    next.get();
    EXPECT_EQ(Month("2024", "03"),
              (Names{"2024-03-05T00.00.00Z.log", "2024-03-05T00.00.00Z.log.active"}));
    EXPECT_EQ(Times(Get(0, March + Second)), (std::vector<std::uint64_t>{March, March + 2}));
}

TEST_F(FileStoreTest, RecordsAboutTheAuditDirectoryAreDropped)
{
    // The first two paths are dropped: one inside the directory, one the directory itself in other
    // letter case. March + 3 stays because only its target lies there, March + 4 because its
    // folder merely begins with the same name. The second pass runs over the file left by the
    // first and still expects two records, not four.
    for (const std::int32_t mode : {0, 1})
    {
        Make(mode);
        Put(Record(March + 1, "/.zelto_audit/7/2024"));
        Put(Record(March + 2, "/.ZELTO_AUDIT"));
        Put(Record(March + 3, "/docs", "/.zelto_audit/x"));
        Put(Record(March + 4, "/.zelto_audit_old/x"));
        EXPECT_EQ(Times(Get(0, March + Second)), (std::vector<std::uint64_t>{March + 3, March + 4}))
            << mode;
        Deinit();
    }
}

// Leaves out MakeAuditDir, so the store starts on a file system without its directory.
class NoAuditDirTest : public FileStoreTest
{
protected:
    NoAuditDirTest()
        : FileStoreTest(false, false)
    {}
};

TEST_F(NoAuditDirTest, WritesAreDroppedWithOneLineEach)
{
    LogCapture capture("AuditorFileStore", LogLevel::Info);
    Make(0);
    Put(Record(March));
    Put(Record(March + 1));
    // A query without the directory gives an empty result and does not throw.
    EXPECT_TRUE(Get(0, March + Second).empty());
    EXPECT_EQ(capture.Count(LogLevel::Info, "Ignoring audit event due to missing audit directory."),
              2u);
    // The store must not create the missing directory itself, neither at Init nor on a Put.
    EXPECT_TRUE(world.Names("").empty());
}

TEST_F(FileStoreTest, QueriesOverFilesAndBufferKeepOrderAndLimit)
{
    // Reads of 7 bytes cut every JSON line into many pieces, so the queries below also test
    // joining them again.
    Make(1, 7);
    for (std::uint64_t i = 0; i < 4; ++i)
    {
        Put(Record(March + i * Second));
    }
    Tick(5000);
    // Lets the first file grow old enough that the next flush starts another. The records end up
    // as 0 to 3 in the first file, 4 and 5 in the second, 6 and 7 in the buffer.
    Tick(15 * 60000);
    for (std::uint64_t i = 4; i < 6; ++i)
    {
        Put(Record(March + i * Second));
    }
    Tick(5000);
    for (std::uint64_t i = 6; i < 8; ++i)
    {
        Put(Record(March + i * Second));
    }
    ASSERT_EQ(Month("2024", "03").size(), 2u);
    const auto s = [](std::uint64_t i) { return March + i * Second; };
    using T = std::vector<std::uint64_t>;
    // Files and buffer, half-open.
    EXPECT_EQ(Times(Get(s(1), s(7))), (T{s(1), s(2), s(3), s(4), s(5), s(6)}));
    EXPECT_EQ(Times(Get(0, s(100), 3)), (T{s(0), s(1), s(2)}));
    // The limit is shared by all sources: one record from the first file, two from the second and
    // one from the buffer make four, and s(7) is cut off.
    EXPECT_EQ(Times(Get(s(3), s(100), 4)), (T{s(3), s(4), s(5), s(6)}));
    // The buffer alone, the files alone.
    EXPECT_EQ(Times(Get(s(6), s(100))), (T{s(6), s(7)}));
    EXPECT_EQ(Times(Get(s(2), s(5))), (T{s(2), s(3), s(4)}));
    EXPECT_TRUE(Get(0, s(100), 0).empty());
}

// A flush that runs while a query reads the files moves records out of the buffer into a file
// the query has passed: the catch-up reads them from there, once.
TEST_F(FileStoreTest, RecordsFlushedDuringAReadAreCaughtUp)
{
    // Small reads make the query wait for the file system many times, which gives the flush room
    // to run in between.
    Make(1, 64);
    const auto s = [](std::uint64_t i) { return March + i * Second; };
    for (std::uint64_t i = 0; i < 3; ++i)
    {
        Put(Record(s(i)));
    }
    Tick(5000);
    for (std::uint64_t i = 3; i < 6; ++i)
    {
        Put(Record(s(i)));
    }
    // The flush is due; it runs in the auditor once the query has begun its file reads.
    world.fs.system.AdvanceTime(5000);
    AuditRecords records;
    // Must be sent before the flush: the query has to begin while records 3 to 5 are still in the
    // buffer. Neither call is awaited until both are queued.
    auto query = ActorsTest::SendCall(0, world.auditor, &AuditLogTest::AuditorProbe::RunInside,
                                      std::function<void()>([&] {
                                          records = store->Get({0, s(100)}, {100});
                                      }));
    auto flush = ActorsTest::SendCall(0, world.auditor, &AuditLogTest::AuditorProbe::RunInside,
                                      std::function<void()>([&] { dispatcher.Advance(); }));
    world.fs.system.RunUntilIdle();
    query.get();
    flush.get();
    EXPECT_EQ(Times(records), (std::vector<std::uint64_t>{s(0), s(1), s(2), s(3), s(4), s(5)}));
    // Afterwards the three moved records must be found in one place only; a copy left in the
    // buffer would make this more than 3.
    world.Inside([&] { EXPECT_EQ(store->Get({s(3), s(100)}, {100}).size(), 3u); });
}

TEST_F(FileStoreTest, AMalformedOrTornLine)
{
    world.MakeDirs(node / "2024/03");
    const path file = node / "2024/03/2024-03-05T00.00.00Z.log";
    const std::string good = AuditRecordToJsonLine(Record(March));
    const auto write = [&](const std::string& text) {
        world.Inside([&] {
            const FileHandle handle = AwaitCreateFile(world.fs.actor, file);
            CallActor(0, world.fs.actor, &FileSystem::Write, FileContext(handle),
                      MemRange(text.data(), text.size()), std::uint64_t{0});
            AwaitClose(world.fs.actor, handle);
        });
    };
    // The second line stops after 40 characters and has no newline, as a write cut short leaves
    // it. It is passed over without failing the query.
    write(good + good.substr(0, 40));
    Make(1, 16);
    EXPECT_EQ(Times(Get(0, March + Second)), std::vector<std::uint64_t>{March});
    Deinit();
    // The file is removed so that write can create it anew; the store was shut down first.
    world.Inside([&] { CallActor(0, world.fs.actor, &FileSystem::Delete, file); });
    // A complete line that is no record fails only itself: the records around it still read.
    write(good + "{\"timestamp\":1}\n" + std::string("{\"x\":\"\xFF\"}\n") + good);
    Make(1, 16);
    LogCapture capture("", LogLevel::Warning);
    EXPECT_EQ(Times(Get(0, March + Second)), (std::vector<std::uint64_t>{March, March}));
    // One warning carries the number for the whole file instead of one message per line. The two
    // are JSON without the fields of a record and a string holding the byte 0xFF, which is not
    // valid UTF-8.
    EXPECT_EQ(capture.Count(LogLevel::Warning, "Skipped 2 unreadable audit records of a log file"),
              1u);
}

// What a node that ended while writing leaves behind: an active file whose last line is torn.
// The next start renames it; every complete line reads back once, the torn one never, and new
// records go to a new file.
TEST_F(FileStoreTest, TheNextStartAfterAnUncleanEndRenamesTheActiveFile)
{
    world.MakeDirs(node / "2024/03");
    const path file = node / "2024/03/2024-03-05T00.00.00Z.log.active";
    const std::string text = AuditRecordToJsonLine(Record(March)) +
                             AuditRecordToJsonLine(Record(March + 1)) +
                             AuditRecordToJsonLine(Record(March + 2)).substr(0, 30);
    world.Inside([&] {
        const FileHandle handle = AwaitCreateFile(world.fs.actor, file);
        CallActor(0, world.fs.actor, &FileSystem::Write, FileContext(handle),
                  MemRange(text.data(), text.size()), std::uint64_t{0});
        AwaitClose(world.fs.actor, handle);
    });
    Make();
    // The rename happens in Init already, before any record is put.
    EXPECT_EQ(Month("2024", "03"), Names{"2024-03-05T00.00.00Z.log"});
    Put(Record(March + Second));
    Tick(5000);
    EXPECT_EQ(Month("2024", "03"),
              (Names{"2024-03-05T00.00.00Z.log", "2024-03-05T00.00.01Z.log.active"}));
    EXPECT_EQ(Times(Get(0, March + 10 * Second)),
              (std::vector<std::uint64_t>{March, March + 1, March + Second}));
}

// The buffer alone, its sink a call that the test answers when it likes.
class BufferTest : public ::testing::Test
{
protected:
    BufferTest()
    {
        holder =
            world.fs.system.CreateActorOf(world.fs.system.GetDefaultDispatcher(), "Holder", [this] {
                auto actor = std::make_unique<ActorsTest::HoldingActor>();
                // The system owns the actor; this pointer is only for answering held calls and
                // must not be used after StopActor.
                holding = actor.get();
                return actor;
            });
        world.Inside([&] {
            // The sink receives the first record's timestamp and the joined lines. Failing is
            // decided before waiting, and `written` grows only at the end, so it lists just the
            // writes that succeeded.
            buffer.Init({[this](std::uint64_t first, std::string_view text) {
                             if (failures > 0)
                             {
                                 --failures;
                                 throw std::runtime_error("write failed");
                             }
                             if (hold)
                             {
                                 // Suspends the flush, not the whole auditor: until the holder
                                 // answers, other calls such as Get can run there and see the
                                 // buffer in mid-write.
                                 CallActor(0, holder, &ActorsTest::Held::Wait);
                             }
                             written.emplace_back(first, std::string(text));
                         },
                         &dispatcher});
        });
    }

    ~BufferTest() override
    {
        // The order matters: hold is cleared so that no later write waits, the pending ones are
        // answered, and the system runs until the suspended flush has ended. Only then are the
        // buffer and the holder stopped.
        hold = false;
        holding->AnswerAll(0);
        world.fs.system.RunUntilIdle();
        world.Inside([&] { buffer.Stop(); });
        world.fs.system.StopActor(holder, 10);
    }

    void Put(std::uint64_t t)
    {
        world.Inside([&] { buffer.Put(std::make_unique<AuditRecord>(Record(t))); });
    }

    // Gives back a future so that a test can act while the flush is suspended; get() rethrows what
    // the sink threw.
    std::future<void> Flush()
    {
        return world.Start([&] { buffer.Flush(); });
    }

    AuditLogWorld world;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    AuditRecordBuffer buffer{AuditRecordBuffer::Params{}};
    ActorRef holder;
    ActorsTest::HoldingActor* holding = nullptr;
    bool hold = false;
    int failures = 0;
    std::vector<std::pair<std::uint64_t, std::string>> written;
};

TEST_F(BufferTest, ReadsSeeTheBatchBeingWritten)
{
    // An empty buffer answers with the largest 64-bit value, so any real timestamp is older than
    // its oldest. It covers no range either.
    EXPECT_EQ(buffer.OldestTimestamp(), 18446744073709551615u);
    EXPECT_FALSE(buffer.CoversFrom({March, March + 1}));
    Put(March + 1);
    Put(March + 2);
    hold = true;
    auto flush = Flush();
    ASSERT_FALSE(Ready(flush));
    Put(March + 3);
    AuditRecords seen;
    // The result joins both parts: March + 2 from the batch being written and March + 3 put since.
    // March + 1 is before the range, yet still counts as the oldest until its write has ended.
    world.Inside([&] { seen = buffer.Get({March + 2, March + 10}, {5}); });
    EXPECT_EQ(Times(seen), (std::vector<std::uint64_t>{March + 2, March + 3}));
    EXPECT_EQ(buffer.OldestTimestamp(), March + 1);
    // A flush asked for meanwhile does nothing.
    Flush().get();
    hold = false;
    holding->AnswerAll(0);
    world.fs.system.RunUntilIdle();
    flush.get();
    // The flush asked for in between left March + 3 where it was, so it is now the oldest and only
    // one batch has been written.
    EXPECT_EQ(buffer.OldestTimestamp(), March + 3);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].first, March + 1);
}

TEST_F(BufferTest, AFailedWriteIsRetriedOnceAndNeverWrittenTwice)
{
    Put(March + 1);
    failures = 1;
    EXPECT_THROW(Flush().get(), std::runtime_error);
    Put(March + 2);
    EXPECT_EQ(buffer.OldestTimestamp(), March + 1);
    // One flush makes two writes here: the failed text again, unchanged, and then the newer record
    // as a text of its own. Keeping them apart means a retry never grows.
    Flush().get();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], std::make_pair(March + 1, AuditRecordToJsonLine(Record(March + 1))));
    EXPECT_EQ(written[1], std::make_pair(March + 2, AuditRecordToJsonLine(Record(March + 2))));
    // Twice failed: dropped, and the flushes go on.
    Put(March + 3);
    failures = 1;
    EXPECT_THROW(Flush().get(), std::runtime_error);
    Put(March + 4);
    failures = 1;
    // This failure hits the retry of March + 3, which is then given up. March + 4 was not tried
    // yet, so it stays for the next flush.
    EXPECT_THROW(Flush().get(), std::runtime_error);
    Flush().get();
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[2].first, March + 4);
}

TEST_F(BufferTest, ASecondMonthFailingKeepsOnlyItsOwnChunk)
{
    const std::uint64_t april = DateToTimestamp(2024, 4, 1);
    Put(March);
    Put(april);
    Put(april + 1);
    // The March chunk is written, the April one fails.
    int calls = 0;
    world.Inside([&] {
        // A second Init replaces the fixture's sink. Call 1 is March and succeeds, call 2 is April
        // and throws, call 3 is the April retry.
        buffer.Init({[&](std::uint64_t first, std::string_view text) {
                         if (++calls == 2)
                         {
                             throw std::runtime_error("write failed");
                         }
                         written.emplace_back(first, std::string(text));
                     },
                     &dispatcher});
    });
    EXPECT_THROW(Flush().get(), std::runtime_error);
    EXPECT_EQ(buffer.OldestTimestamp(), april);
    AuditRecords left;
    world.Inside([&] { left = buffer.Get({0, april + 10}, {10}); });
    EXPECT_EQ(Times(left), (std::vector<std::uint64_t>{april, april + 1}));
    Flush().get();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].first, March);
    // Both April records come back in a single text, as the month's chunk is retried whole, and
    // March is not written again.
    EXPECT_EQ(written[1].second,
              AuditRecordToJsonLine(Record(april)) + AuditRecordToJsonLine(Record(april + 1)));
}

TEST(AuditReadLinesTest, LinesAcrossChunkBoundaries)
{
    AuditLogWorld world;
    world.MakeDirs("d");
    // With reads of 3 bytes the text arrives as "a\nb", "b\n\n" and so on: "bb" is split in two,
    // an empty line follows, and the 50 letters span 17 reads. "rest" has no newline and must not
    // be reported.
    const std::string text = "a\nbb\n\n" + std::string(50, 'c') + "\nrest";
    std::vector<std::string> lines;
    world.Inside([&] {
        const FileHandle handle = AwaitCreateFile(world.fs.actor, "d/f");
        CallActor(0, world.fs.actor, &FileSystem::Write, FileContext(handle),
                  MemRange(text.data(), text.size()), std::uint64_t{0});
        AwaitClose(world.fs.actor, handle);
        const FileHandle reading = AwaitOpenForRead(world.fs.actor, "d/f");
        // Each view is copied into a string, since it does not own its text. Returning true keeps
        // the reading going to the end.
        AwaitReadFileLines(world.fs.actor, reading, 3, [&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        AwaitClose(world.fs.actor, reading);
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "", std::string(50, 'c')}));
}

} // namespace AuditFileStoreTestLocal
