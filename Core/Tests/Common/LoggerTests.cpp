#include "Common/Log/Logger.h"
#include "Common/Utils/ExecutableVersion.h"
#include "LogCapture.h"
#include "ScopedFileSizeLimit.h"

#include <Poco/AsyncChannel.h>
#include <Poco/Exception.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Process.h>
#include <Poco/SplitterChannel.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ReadLines(const std::filesystem::path& path)
{
    std::vector<std::string> lines;
    std::ifstream stream(path);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

// The file log in a fresh folder of its own; every test starts its own file log.
class FileLogTest : public testing::Test
{
protected:
    FileLogTest()
        : folder(std::filesystem::temp_directory_path() /
                 ("zt-log-" + std::to_string(Poco::Process::id()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name()))
        , path(folder / "test.log")
    {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }

    ~FileLogTest() override
    {
        GetDefaultLogger().SetPattern("default");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The lines of the log file once one of them ends with the marker; the records pass the
    // asynchronous channel first, so wait for them a bounded time.
    std::vector<std::string> WaitForLineEndingWith(const std::string& marker) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (true)
        {
            auto lines = ReadLines(path);
            const bool found =
                std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                    return line.size() >= marker.size() &&
                           line.compare(line.size() - marker.size(), marker.size(), marker) == 0;
                });
            if (found || std::chrono::steady_clock::now() > deadline)
            {
                return lines;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    static std::vector<std::string> LinesContaining(const std::vector<std::string>& lines,
                                                    const std::string& fragment)
    {
        std::vector<std::string> found;
        std::copy_if(
            lines.begin(), lines.end(), std::back_inserter(found),
            [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
        return found;
    }

    std::filesystem::path folder;
    std::filesystem::path path;
};

} // namespace

TEST(LogLevelTest, NamesAndValues)
{
    const char* const names[] = {"disabled", "fatal", "critical", "error", "warning",
                                 "notice",   "info",  "debug",    "trace"};
    for (int level = 0; level <= 8; ++level)
    {
        EXPECT_STREQ(LevelName(level), names[level]);
        EXPECT_EQ(LevelFromName(names[level]), level);
    }
    EXPECT_EQ(static_cast<int>(LogLevel::Trace), 8);
    EXPECT_EQ(LevelFromName("Info"), -1);
    EXPECT_EQ(LevelFromName("information"), -1);
    EXPECT_EQ(LevelFromName(""), -1);
    EXPECT_STREQ(LevelName(9), "disabled");
    EXPECT_STREQ(LevelName(-1), "disabled");
}

TEST(LoggerTest, LinesOfATextBecomeRecordsAndEmptyLinesAreDropped)
{
    LogCapture capture("LoggerTest");
    const Logger log("LoggerTest");
    log.Log(LogLevel::Notice, "first ", 1, "\n\nsecond\r\nthird");
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 3u);
    const char* const texts[] = {"first 1", "second", "third"};
    for (size_t index = 0; index < records.size(); ++index)
    {
        EXPECT_EQ(records[index].text, texts[index]);
        EXPECT_EQ(records[index].level, LogLevel::Notice);
        EXPECT_EQ(records[index].source, "LoggerTest");
    }
}

TEST(LoggerTest, LevelDecidesWhatIsWritten)
{
    LogCapture capture("LevelTest", LogLevel::Warning);
    const Logger log("LevelTest");
    EXPECT_TRUE(log.IsEnabled(LogLevel::Warning));
    EXPECT_FALSE(log.IsEnabled(LogLevel::Notice));
    EXPECT_FALSE(log.IsEnabled(LogLevel::Disabled));
    log.Log(LogLevel::Notice, "dropped");
    log.Log(LogLevel::Error, "kept");
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, "kept");
}

// A thread that took the captured logger's channel before the capture ended, and writes to it
// after, writes to live memory: a fixture's thread may be inside a write as the capture ends (the
// address sanitizer build sees a write to a freed channel).
TEST(LoggerTest, AWriteReachingACaptureAsItEndsLandsInLiveMemory)
{
    Poco::Channel* taken = nullptr;
    {
        LogCapture capture("EndingCapture");
        taken = Poco::Logger::get("EndingCapture").getChannel().get();
    }
    ASSERT_NE(taken, nullptr);
    taken->log(Poco::Message("EndingCapture", "late", Poco::Message::PRIO_ERROR));
    LogCapture next("EndingCapture");
    Logger("EndingCapture").Log(LogLevel::Error, "after");
    ASSERT_EQ(next.GetRecords().size(), 1u);
    EXPECT_EQ(next.GetRecords()[0].text, "after");
}

// Levels change under threads that keep logging, as a test's capture begun while a fixture's
// actors run changes them: a thread that looks at the level after a change sees the change, and
// no look races it (the thread sanitizer build checks the second).
TEST(LoggerTest, LevelsChangeWhileOtherThreadsLog)
{
    // The channel is swapped before the threads start; only the level changes under them.
    LogCapture capture("LevelRace", LogLevel::Error);
    const Logger log("LevelRace.Child");
    // The round a thread read before its look; -1 once the level is back at the capture's.
    std::atomic<int> round{0};
    std::atomic<int> looksInTheLastRound{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
    {
        threads.emplace_back([&] {
            while (looksInTheLastRound.load() < 4000)
            {
                const int seen = round.load();
                log.Log(LogLevel::Debug, "debug in round ", seen);
                if (seen == -1)
                {
                    ++looksInTheLastRound;
                }
            }
        });
    }
    for (int change = 1; change <= 200; ++change)
    {
        const ScopedLogLevel debug(LogLevel::Debug, "LevelRace");
        round.store(change);
        std::this_thread::yield();
    }
    round.store(-1);
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(capture.Count(LogLevel::Debug, "debug in round -1"), 0u);
    EXPECT_FALSE(log.IsEnabled(LogLevel::Debug));
    {
        const ScopedLogLevel debug(LogLevel::Debug, "LevelRace");
        std::thread([&] { log.Log(LogLevel::Debug, "seen after the change"); }).join();
    }
    EXPECT_EQ(capture.Count(LogLevel::Debug, "seen after the change"), 1u);
}

TEST(LoggerTest, SlashInNameDrawsOneWarningAtConstruction)
{
    LogCapture capture("", LogLevel::Warning);
    const Logger log("Foo/Bar");
    log.Log(LogLevel::Error, "used all the same");
    const auto records = capture.GetRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "Logger with name 'Foo/Bar' contains forbidden character: '/'");
    EXPECT_EQ(records[0].level, LogLevel::Warning);
    EXPECT_EQ(records[0].source, "Foo/Bar");
    EXPECT_EQ(records[1].text, "used all the same");
}

TEST(LoggerTest, SlashInNameIsQuietBelowWarning)
{
    LogCapture capture("", LogLevel::Error);
    const Logger quiet("Quiet/Name");
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST(LoggerTest, LevelsAreListedByName)
{
    const Logger second("ListedB");
    const Logger first("ListedA");
    SetLogLevel("ListedB", static_cast<int>(LogLevel::Debug));
    const auto levels = GetLoggerLevels();
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
    const auto a = std::find_if(levels.begin(), levels.end(),
                                [](const auto& entry) { return entry.first == "ListedA"; });
    const auto b = std::find_if(levels.begin(), levels.end(),
                                [](const auto& entry) { return entry.first == "ListedB"; });
    ASSERT_NE(a, levels.end());
    ASSERT_NE(b, levels.end());
    EXPECT_LT(a, b);
    EXPECT_EQ(b->second, static_cast<int>(LogLevel::Debug));
}

TEST_F(FileLogTest, LinesFollowThePatternWithOneLetterLevels)
{
    ScopedLogLevel level(LogLevel::Trace);
    GetDefaultLogger().InitFileLog(path.string(), 10);
    const Logger log("FileLogTest");
    const std::pair<LogLevel, char> levels[] = {{LogLevel::Fatal, 'F'},  {LogLevel::Critical, 'C'},
                                                {LogLevel::Error, 'E'},  {LogLevel::Warning, 'W'},
                                                {LogLevel::Notice, 'N'}, {LogLevel::Info, 'I'},
                                                {LogLevel::Debug, 'D'},  {LogLevel::Trace, 'T'}};
    for (const auto& [logLevel, letter] : levels)
    {
        log.Log(logLevel, "pattern ", letter, "\nsecond line ", letter);
    }
    const auto lines = WaitForLineEndingWith("second line T");
    const std::string pid = std::to_string(Poco::Process::id());
    for (const auto& [logLevel, letter] : levels)
    {
        for (const std::string& text : {std::string("pattern "), std::string("second line ")})
        {
            const std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \| )" +
                                      std::string(1, letter) + R"( \| )" + pid +
                                      R"( \| FileLogTest \|  )" + text + letter);
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& line) {
                                        return std::regex_match(line, expected);
                                    }),
                      1)
                << "level " << letter << ", text " << text;
        }
    }
}

TEST_F(FileLogTest, StartBannerVersionAndPathAtInfo)
{
    ScopedLogLevel level(LogLevel::Info);
    GetDefaultLogger().InitFileLog(path.string(), 0);
    const auto lines = WaitForLineEndingWith("File log initialized to " + path.string());
    const std::string edge(80, '=');
    const std::string blank = "===" + std::string(74, ' ') + "===";
    const std::string banner[] = {
        edge, blank,
        "===                             Process started                              ===", blank,
        edge};
    const auto start = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.ends_with(" |  " + edge);
    });
    ASSERT_LE(start + 7, lines.end());
    for (size_t index = 0; index < 5; ++index)
    {
        EXPECT_TRUE(start[index].ends_with(" | I | " + std::to_string(Poco::Process::id()) +
                                           " |  |  " + banner[index]))
            << start[index];
    }
    EXPECT_TRUE(start[5].ends_with(" |  PID: " + std::to_string(Poco::Process::id()) +
                                   ", version: " + ExecutableVersion::current.versionText))
        << start[5];
    EXPECT_TRUE(start[6].ends_with(" |  File log initialized to " + path.string())) << start[6];
}

TEST_F(FileLogTest, NoBannerBelowInfoButTheFileIsAttached)
{
    ScopedLogLevel level(LogLevel::Notice);
    GetDefaultLogger().InitFileLog(path.string(), 10);
    GetDefaultLogger().Log(LogLevel::Notice, "attached");
    const auto lines = WaitForLineEndingWith("|  attached");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(
        lines[0].ends_with(" | N | " + std::to_string(Poco::Process::id()) + " |  |  attached"));
}

TEST_F(FileLogTest, ReplacedFileLogReceivesNoMoreRecords)
{
    const auto otherPath = folder / "other.log";
    GetDefaultLogger().InitFileLog(path.string(), 10);
    GetDefaultLogger().InitFileLog(otherPath.string(), 10);
    GetDefaultLogger().Log(LogLevel::Fatal, "after the switch");
    // The first file is only complete once the channel thread has reached the marker in the
    // second, because records are written in order.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LinesContaining(ReadLines(otherPath), "after the switch").empty() &&
           std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(LinesContaining(ReadLines(otherPath), "after the switch").size(), 1u);
    EXPECT_TRUE(LinesContaining(ReadLines(path), "after the switch").empty());
}

TEST_F(FileLogTest, UnopenablePathFailsAndKeepsTheEarlierFileLog)
{
    GetDefaultLogger().InitFileLog(path.string(), 10);
    EXPECT_THROW(GetDefaultLogger().InitFileLog((folder / "missing" / "x.log").string(), 10),
                 Poco::Exception);
    GetDefaultLogger().Log(LogLevel::Fatal, "still here");
    EXPECT_EQ(LinesContaining(WaitForLineEndingWith("|  still here"), "still here").size(), 1u);
}

// The folder of the full-disk test's log, named after the process that runs the test.
std::filesystem::path FullDiskFolder(int testProcessId)
{
    return std::filesystem::temp_directory_path() /
           ("zt-log-full-disk-" + std::to_string(testProcessId));
}

// Counts the marks among the formatted records reaching the log's sinks, before the file log
// sees them.
class RecordProbe : public Poco::Channel
{
public:
    void log(const Poco::Message& message) override
    {
        const std::string& text = message.getText();
        const std::string_view mark = "|  probe mark";
        if (text.size() >= mark.size() &&
            text.compare(text.size() - mark.size(), mark.size(), mark) == 0)
        {
            marks.fetch_add(1);
        }
    }

    std::atomic<int> marks{0};
};

// True once the probe has seen the given number of marks, waiting a bounded time.
bool AwaitMarks(const RecordProbe& probe, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (probe.marks.load() < count)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Ways the full-disk child fails, as its exit status.
enum FullDiskStatus
{
    FullDiskProbeTimedOut = 2,
    FullDiskFilesChanged = 3,
    FullDiskRecordLostAfterRoom = 4,
};

// Logs into a file log on which every write fails, as on a full disk, gives the file room again,
// then exits the process while writes fail again; runs in a child of the test's process. Ends with
// 0 when the archive of an earlier run is still there, no archive was added, and the record logged
// once there was room again is in the log file.
[[noreturn]] void LogOnFullDiskAndExit()
{
    // A hang at exit ends the process by the alarm's signal instead of a clean exit.
    alarm(10);
    const auto folder = FullDiskFolder(getppid());
    std::filesystem::create_directories(folder);
    const auto history = folder / "test.log.20200101000000000";
    std::ofstream(history) << "history\n";

    // First among the sinks: a mark it has seen has passed the file log's attempt at the record
    // before it.
    Poco::AutoPtr<RecordProbe> probe = new RecordProbe;
    auto splitter = GetDefaultLogger()
                        .GetPocoLogger()
                        .getChannel()
                        .cast<Poco::AsyncChannel>()
                        ->getChannel()
                        .cast<Poco::FormattingChannel>()
                        ->getChannel()
                        .cast<Poco::SplitterChannel>();
    splitter->addChannel(probe);

    {
        const ScopedFileSizeLimit fullDisk(1);
        // Keeps two archives, so that a few rotations would purge the earlier run's.
        GetDefaultLogger().InitFileLog((folder / "test.log").string(), 2);
        for (int record = 0; record < 5; ++record)
        {
            GetDefaultLogger().Log(LogLevel::Fatal, "lost on a full disk");
        }
        GetDefaultLogger().Log(LogLevel::Fatal, "probe mark");
        GetDefaultLogger().Log(LogLevel::Fatal, "probe mark");
        if (!AwaitMarks(*probe, 2))
        {
            std::exit(FullDiskProbeTimedOut);
        }
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"test.log", history.filename().string()})
    {
        std::exit(FullDiskFilesChanged);
    }

    GetDefaultLogger().Log(LogLevel::Fatal, "room again");
    GetDefaultLogger().Log(LogLevel::Fatal, "probe mark");
    if (!AwaitMarks(*probe, 3))
    {
        std::exit(FullDiskProbeTimedOut);
    }
    std::ifstream file(folder / "test.log");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (text.find("|  room again\n") == std::string::npos)
    {
        std::exit(FullDiskRecordLostAfterRoom);
    }

    // The disk full again at exit: the stop banner fails too.
    const ScopedFileSizeLimit fullAgain(1);
    GetDefaultLogger().Log(LogLevel::Fatal, "lost at exit");
    std::exit(0);
}

// A full disk loses the records written meanwhile, not the log's history; the log resumes in the
// same file once there is room, and the process still exits.
TEST(FileLogDeathTest, FailingWritesNeitherStopTheLogNorHangTheExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LogOnFullDiskAndExit(), testing::ExitedWithCode(0), "");
    std::error_code ignored;
    std::filesystem::remove_all(FullDiskFolder(getpid()), ignored);
}

// The folder of the exit test's log, named after the process that runs the test.
std::filesystem::path ExitLogFolder(int testProcessId)
{
    return std::filesystem::temp_directory_path() /
           ("zt-log-exit-" + std::to_string(testProcessId));
}

// Logs a burst of records into a file log, from another thread as well as the main one, and
// exits at once; runs in a child of the test's process.
[[noreturn]] void LogABurstAndExit()
{
    // A hang at exit ends the process by the alarm's signal instead of a clean exit.
    alarm(10);
    const auto folder = ExitLogFolder(getppid());
    std::filesystem::create_directories(folder);
    ScopedLogLevel level(LogLevel::Info);
    GetDefaultLogger().InitFileLog((folder / "test.log").string(), 10);
    std::thread other([] { GetDefaultLogger().Log(LogLevel::Fatal, "from another thread"); });
    other.join();
    for (int record = 0; record < 200; ++record)
    {
        GetDefaultLogger().Log(LogLevel::Fatal, "burst ", record);
    }
    std::exit(0);
}

// What was logged just before the exit is written before the stop banner, which ends the file.
TEST(FileLogDeathTest, RecordsQueuedAtTheExitAreWrittenBeforeTheStopBanner)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto folder = ExitLogFolder(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EXIT(LogABurstAndExit(), testing::ExitedWithCode(0), "");
    const auto lines = ReadLines(folder / "test.log");
    std::filesystem::remove_all(folder, ignored);
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& line) { return line.ends_with("|  from another thread"); }),
              1);
    std::vector<std::string> burst;
    for (const std::string& line : lines)
    {
        if (const auto at = line.find("|  burst "); at != std::string::npos)
        {
            burst.push_back(line.substr(at + 9));
        }
    }
    ASSERT_EQ(burst.size(), 200u);
    for (int record = 0; record < 200; ++record)
    {
        EXPECT_EQ(burst[record], std::to_string(record));
    }
    const std::string edge(80, '=');
    const std::string blank = "===" + std::string(74, ' ') + "===";
    const std::string banner[] = {
        edge, blank,
        "===                             Process stopped                              ===", blank,
        edge};
    const auto stop = lines.end() - 5;
    EXPECT_TRUE(stop[-1].ends_with("|  burst 199")) << stop[-1];
    for (size_t index = 0; index < 5; ++index)
    {
        EXPECT_TRUE(stop[index].ends_with(" |  |  " + banner[index])) << stop[index];
    }
}

TEST_F(FileLogTest, PatternsDetailedAndCustom)
{
    GetDefaultLogger().InitFileLog(path.string(), 10);
    const Logger log("PatternTest");
    GetDefaultLogger().SetPattern("detailed");
    log.Log(LogLevel::Error, "detailed line");
    const auto detailedLines =
        LinesContaining(WaitForLineEndingWith("detailed line"), "detailed line");
    ASSERT_EQ(detailedLines.size(), 1u);
    EXPECT_TRUE(std::regex_match(detailedLines[0],
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)"
                                            R"( \| E \| \d+ \| PatternTest \|  detailed line)")))
        << detailedLines[0];

    GetDefaultLogger().SetPattern("%t");
    log.Log(LogLevel::Error, "bare line");
    const auto lines = WaitForLineEndingWith("bare line");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "bare line"), 1);
}

TEST_F(FileLogTest, UnformattedTextIsWrittenBeforeTheCallReturns)
{
    GetDefaultLogger().InitFileLog(path.string(), 10);
    // Let the banner through first so that the file holds nothing queued afterwards.
    GetDefaultLogger().Log(LogLevel::Fatal, "queued first");
    WaitForLineEndingWith("queued first");
    GetDefaultLogger().WriteUnformatted("raw | text as it is");
    const auto lines = ReadLines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "raw | text as it is");
}
