// Kills a node while its audit file store appends records to the active log file, over a
// filespace kept on disk (metadata on LMDB, the data cache's page file, file-backed objects).
// Each writer makes its store (which renames the active file the killed one before it left),
// puts records of lines of many lengths, each written at once, and flushes the file system after
// every few. After every kill the node starts again: the stale active file is renamed, and the
// records read back are, for every writer, the first ones it put, each once and in order, at
// least all that an acknowledged flush covered; a line cut by the kill is never returned, and a
// file's text after its last newline is the start of the writer's next line. The kills of these
// whole-line writes have never been seen to cut one, so every third writer leaves half a line on
// disk itself before it is killed.
//
// The default suite runs a short loop; ZELTORANE_AUDIT_KILL_CYCLES=200 runs the long one.

#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/KilledChild.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Time/TimeProvider.h"
#include "Common/Time/TimerDispatcher.h"
#include "Support/Audit/AwaitReadWholeFile.h"
#include "Support/FileSystem/DiskChainNode.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace AuditKillTestLocal {

using path = boost::filesystem::path;

constexpr std::uint64_t Second = 1000000;
constexpr int FlushEvery = 4;
const path NodeDir = ".zelto_audit/3";

// Record `index` of writer `cycle`: its own second, and an entry path whose length varies from a
// few bytes to several kilobytes, so that lines cross the file's blocks at many places; every
// seventh line spans more than a block.
AuditRecord Record(int cycle, std::uint64_t index)
{
    const std::uint64_t time = DateToTimestamp(2024, 3, 1) +
                               static_cast<std::uint64_t>(cycle) * 3600 * Second + index * Second;
    const std::size_t length = index % 7 == 3 ? 300000 : 1 + (index * 2654435761u) % 9000;
    const std::string name(length, static_cast<char>('a' + index % 26));
    AuditRecord record(AuditFsEvent(AuditOperation(AuditOperation::Type::FileWritten, FileId(1, 9),
                                                   "/docs/" + name, std::nullopt),
                                    time));
    record.schemaVersion = "1.1";
    return record;
}

enum class Kind : std::int32_t
{
    Started = 1,
    Put,     // the record `count - 1` is written
    Flushed, // a flush of the file system returned after `count` records
    Torn,    // the start of line `count` is written and flushed
};

struct Report
{
    Kind kind;
    std::uint64_t count;
};

void Send(int fd, const Report& report)
{
    if (::write(fd, &report, sizeof(report)) != static_cast<ssize_t>(sizeof(report)))
    {
        ::_exit(2);
    }
}

// Node 3's file store in an "Auditor" actor of the node's system; every line is written at
// once. Making it renames the active log file a killed run left behind.
class AuditedNode
{
public:
    explicit AuditedNode(DiskChainNode& node)
        : node(node)
        , auditor(node.System().CreateActorOf(node.System().GetDefaultDispatcher(), "Auditor", [] {
            return std::make_unique<AuditLogTest::AuditorHost>();
        }))
    {
        Inside([&] {
            AuditorFileStore::Params params;
            params.fileSystem = node.FileSystemActor();
            params.pathParams.nodeId = 3;
            params.buffer.mode = 0;
            params.readChunkSize = 4096;
            store = std::make_unique<AuditorFileStore>(params);
            store->Init({CurrentActor(), &dispatcher});
        });
    }

    ~AuditedNode()
    {
        Inside([&] {
            store->Deinit();
            store.reset();
        });
        node.System().StopActor(auditor, 30);
    }

    AuditedNode(const AuditedNode&) = delete;
    AuditedNode& operator=(const AuditedNode&) = delete;

    void Inside(std::function<void()> work)
    {
        ExternalQuery<>::AwaitCall(0, auditor, &AuditLogTest::AuditorProbe::RunInside,
                                   std::move(work));
    }

    void Put(const AuditRecord& record)
    {
        Inside([&] {
            auto owned = std::make_unique<AuditRecord>(record);
            store->Put(owned);
        });
    }

    AuditRecords GetAll()
    {
        AuditRecords records;
        Inside([&] { records = store->Get({0, ~std::uint64_t{0}}, {~std::uint64_t{0}}); });
        return records;
    }

    std::string ReadWhole(const path& file)
    {
        std::string text;
        Inside([&] { text = AwaitReadWholeFile(node.FileSystemActor(), file); });
        return text;
    }

    // The log files' names in the month folder of March 2024, ascending.
    std::vector<std::string> MarchFiles()
    {
        std::vector<std::string> names;
        Inside([&] {
            for (const FsEntry& entry : AwaitReadDirSorted(
                     node.FileSystemActor(), NodeDir / "2024/03", ReadDirOrder::Ascending))
            {
                names.push_back(entry.name);
            }
        });
        return names;
    }

private:
    DiskChainNode& node;
    ActorRef auditor;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<SteadyTimeProvider>()};
    std::unique_ptr<AuditorFileStore> store;
};

// The writer: puts the records of its cycle, flushing the file system after every few, until it
// is killed. With `tearAt`, the line of that record is only begun: its first half reaches the
// disk, as when the kill comes while the page holding the line's start was already written and
// the one holding its end not yet.
[[noreturn]] void RunWriter(const DiskChainPaths& paths,
                            const std::shared_ptr<ChainFilespaceIdentity>& identity,
                            const SecureString& configKey, int cycle,
                            std::optional<std::uint64_t> tearAt, int fd)
{
    ::alarm(120);
    DiskChainNode node(paths, identity, configKey);
    AuditedNode audit(node);
    Send(fd, Report{Kind::Started, 0});
    std::uint64_t bytes = 0;
    for (std::uint64_t index = 0;; ++index)
    {
        const std::string line = AuditRecordToJsonLine(Record(cycle, index));
        if (index == tearAt)
        {
            const path file =
                NodeDir / "2024/03" / MakeActiveLogFileName(Record(cycle, 0).timestamp);
            audit.Inside([&] {
                const ActorRef fs = node.FileSystemActor();
                const FileHandle handle =
                    CallActor(0, fs, &FileSystem::Open, file, DesiredAccess::Write,
                              FileSystem::LockingOptions{}, false);
                CallActor(0, fs, &FileSystem::Write, FileContext(handle),
                          MemRange(line.data(), line.size() / 2), bytes);
                AwaitClose(fs, handle);
            });
            node.Fs().FlushAll();
            Send(fd, Report{Kind::Torn, index});
            for (;;)
            {
                ::pause();
            }
        }
        audit.Put(Record(cycle, index));
        bytes += line.size();
        Send(fd, Report{Kind::Put, index + 1});
        if (index % FlushEvery == FlushEvery - 1)
        {
            node.Fs().FlushAll();
            Send(fd, Report{Kind::Flushed, index + 1});
        }
    }
}

// What one writer reported before its kill.
struct Written
{
    bool started = false;
    std::uint64_t put = 0;
    std::uint64_t flushed = 0;
    bool torn = false;
};

class AuditKillTest : public ::testing::Test
{
protected:
    AuditKillTest()
        : root(std::filesystem::temp_directory_path() /
               ("audit-kill-" + std::to_string(::getpid())))
        , paths(root)
    {}

    // The filespace and its audit directory are made once; every later start is the same node
    // again.
    void MakeFilespace()
    {
        DiskChainNode node(paths, identity, configKey);
        AuditedNode audit(node);
        audit.Inside([&] { AwaitCreateDirectories(node.FileSystemActor(), AuditDirPath); });
        node.Fs().FlushAll();
    }

    ~AuditKillTest() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    Written RunAndKill(int cycle, std::chrono::microseconds delay, std::uint64_t reports,
                       std::optional<std::uint64_t> tearAt)
    {
        Written written;
        KilledChild writer([&](int fd) {
            try
            {
                RunWriter(paths, identity, configKey, cycle, tearAt, fd);
            }
            catch (const std::exception& error)
            {
                std::cerr << "the writer failed: " << error.what() << std::endl;
            }
            ::_exit(5);
        });
        const auto take = [&](const Report& report) {
            written.started = written.started || report.kind == Kind::Started;
            if (report.kind == Kind::Put)
            {
                written.put = report.count;
            }
            if (report.kind == Kind::Flushed)
            {
                written.flushed = report.count;
            }
            written.torn = written.torn || report.kind == Kind::Torn;
        };
        Report report{};
        // A writer that tears a line is killed once it has.
        for (std::uint64_t count = 0;
             (tearAt || count < reports) && !written.torn && writer.Read(report); ++count)
        {
            take(report);
        }
        std::this_thread::sleep_for(delay);
        const int status = writer.Kill();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the writer ended on its own: " << status;
        while (writer.Read(report))
        {
            take(report);
        }
        return written;
    }

    // Starts the node again and checks what every writer so far left behind.
    void Verify(const std::vector<Written>& writers)
    {
        DiskChainNode node(paths, identity, configKey);
        AuditedNode audit(node);
        torn = 0;
        for (const std::string& name : audit.MarchFiles())
        {
            EXPECT_EQ(name.find(".active"), std::string::npos) << name << " was not renamed";
            torn += CheckTail(NodeDir / "2024/03" / name, audit);
        }
        AuditRecords records;
        ASSERT_NO_THROW(records = audit.GetAll()) << "a log file no longer reads";
        std::size_t at = 0;
        for (std::size_t cycle = 0; cycle < writers.size(); ++cycle)
        {
            SCOPED_TRACE("writer " + std::to_string(cycle));
            std::uint64_t index = 0;
            while (at < records.size() &&
                   records[at].timestamp < Record(static_cast<int>(cycle) + 1, 0).timestamp)
            {
                ASSERT_EQ(records[at], Record(static_cast<int>(cycle), index))
                    << "record " << index << " is not the one put in its place";
                ++at;
                ++index;
            }
            EXPECT_GE(index, writers[cycle].flushed) << "flushed records were lost";
            // The one under way at the kill may have been written.
            EXPECT_LE(index, writers[cycle].put + 1) << "records were read back twice";
        }
        EXPECT_EQ(at, records.size());
    }

    // A file's text past its last newline, the line the kill cut, must be the start of the line
    // that the writer put after the file's last complete one (a writer's lines all go into the
    // one file it starts, named after its first record). Returns whether there is such a text.
    static int CheckTail(const path& file, AuditedNode& audit)
    {
        const std::string text = audit.ReadWhole(file);
        const std::size_t tailStart = text.rfind('\n') + 1; // 0 without any newline
        if (tailStart == text.size())
        {
            return 0;
        }
        std::uint64_t next = LogFileNameToTime(file.filename().string());
        if (tailStart > 0)
        {
            const std::size_t from = text.rfind('\n', tailStart - 2) + 1;
            next =
                AuditRecordFromJsonLine(text.substr(from, tailStart - 1 - from)).timestamp + Second;
        }
        const std::uint64_t sinceStart = next - Record(0, 0).timestamp;
        const AuditRecord expected = Record(static_cast<int>(sinceStart / (3600 * Second)),
                                            sinceStart % (3600 * Second) / Second);
        EXPECT_EQ(AuditRecordToJsonLine(expected).compare(0, text.size() - tailStart, text,
                                                          tailStart, std::string::npos),
                  0)
            << file << " ends in " << text.size() - tailStart
            << " bytes that do not begin the next line put";
        return 1;
    }

    void RunCycles(int cycles)
    {
        const unsigned seed =
            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        MakeFilespace();
        std::vector<Written> writers;
        for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle)
        {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(random));
            const auto reports = std::uniform_int_distribution<std::uint64_t>(2, 60)(random);
            // Every third writer tears a line.
            const std::optional<std::uint64_t> tearAt =
                cycle % 3 == 1
                    ? std::optional(std::uniform_int_distribution<std::uint64_t>(1, 12)(random))
                    : std::nullopt;
            writers.push_back(RunAndKill(cycle, delay, reports, tearAt));
            ASSERT_TRUE(writers.back().started) << "the writer never started";
            EXPECT_EQ(writers.back().torn, tearAt.has_value());
            tornWritten += writers.back().torn ? 1 : 0;
            Verify(writers);
            EXPECT_EQ(torn, tornWritten) << "a torn line was not found where it was left";
        }
        std::uint64_t flushed = 0;
        for (const Written& written : writers)
        {
            flushed += written.flushed;
        }
        std::cout << writers.size() << " writers killed, " << flushed << " flushed records, "
                  << torn << " torn last lines seen" << std::endl;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    std::filesystem::path root;
    DiskChainPaths paths;
    // Torn last lines found by the last check, and left by the writers.
    int torn = 0;
    int tornWritten = 0;
    std::shared_ptr<ChainFilespaceIdentity> identity = std::make_shared<ChainFilespaceIdentity>();
    SecureString configKey = ChainFileSystemClient::MakeConfigKey();
};

TEST_F(AuditKillTest, FlushedLinesSurviveAFewKills)
{
    RunCycles(3);
}

TEST_F(AuditKillTest, FlushedLinesSurviveManyKills)
{
    const char* cycles = std::getenv("ZELTORANE_AUDIT_KILL_CYCLES");
    if (cycles == nullptr)
    {
        GTEST_SKIP() << "ZELTORANE_AUDIT_KILL_CYCLES=<count> runs the long loop";
    }
    RunCycles(std::atoi(cycles));
}

} // namespace AuditKillTestLocal
