#include "FileSystem/Client/FilespaceStartupGuard.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/FreshProcess.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "FileSystem/Client/FilespaceEpochFailure.h"
#include "FileSystem/Client/FilespaceStartupCorruption.h"
#include "FileSystem/Client/FilespaceStartupStaleMetadata.h"
#include "FileSystem/Client/FilespaceUnresolvableConflictFailure.h"
#include "MetaStore/Common/UnresolvableConflictException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace fs = std::filesystem;

const KeyStackVersion StackVersion{2};

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Counts the termination requests instead of carrying them out.
std::atomic<int> terminationRequests{0};

class FilespaceStartupGuardTest : public testing::Test
{
protected:
    FilespaceStartupGuardTest()
    {
        std::string pattern = (fs::temp_directory_path() / "startup-guard-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        state = root / "state";
        fs::create_directories(state);
        previousHandler = SetProcessTerminationHandler(
            [](const ProcessTerminationRequest&) { ++terminationRequests; });
    }

    ~FilespaceStartupGuardTest() override
    {
        SetProcessTerminationHandler(previousHandler);
        fs::remove_all(root);
    }

    Poco::Path StateFolder() const { return Poco::Path::forDirectory(state.string()); }
    fs::path Marker() const { return state / FilespaceStartupGuard::MarkerFileName; }
    fs::path Archive() const { return root / "state_archived"; }

    std::unique_ptr<FilespaceStartupGuard> MakeGuard() const
    {
        V6::TelemetryRecords records;
        records.emplace("Node", MakeTuple("n1"));
        return CreateFilespaceStartupGuard(StateFolder(), records);
    }

    void WriteRecord(FilespaceStartupError& record) const
    {
        FilespaceStartupGuard::WriteMarker(0, StateFolder(), record, StackVersion);
    }

    void WriteNodeFiles() const
    {
        for (const char* name : {"node.cfg", "epoch.cfg", "localSettings.json"})
            WriteFile(state / name, name);
        WriteFile(state / "metadata.lmdb", "index");
        fs::create_directories(state / "cache");
        WriteFile(state / "cache" / "pages", "blocks");
    }

    std::vector<std::string> Entries(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root;
    fs::path state;
    ProcessTerminationHandler previousHandler;
};

using RecordMaker = std::function<std::unique_ptr<FilespaceStartupError>()>;

template <typename Record>
RecordMaker Make()
{
    return [] { return std::make_unique<Record>("what happened"); };
}

TEST_F(FilespaceStartupGuardTest, CheckStartupActsOnTheMarkerAndTheFlag)
{
    enum MarkerKind
    {
        NoMarker,
        Stale,
        Corruption,
        Unexpected,
        Epoch,
        Conflict,
        Interrupted
    };
    const RecordMaker makers[] = {nullptr,
                                  Make<FilespaceStartupStaleMetadata>(),
                                  Make<FilespaceStartupCorruption>(),
                                  Make<FilespaceStartupUnexpectedError>(),
                                  Make<FilespaceEpochFailure>(),
                                  Make<FilespaceUnresolvableConflictFailure>(),
                                  [] {
                                      return std::make_unique<FilespaceStartupUnexpectedError>(
                                          "Critical section started: metadata integrity check");
                                  }};
    using R = StartupCheckResult;
    using F = StartupFlag;
    const struct
    {
        MarkerKind marker;
        F flag;
        R result;
        bool markerStays;
        bool syncStale;
    } cases[] = {
        {NoMarker, F::None, R::Proceed, false, false},
        {NoMarker, F::ResetLocalFs, R::FlagIgnored, false, false},
        {NoMarker, F::SyncStaleMetadata, R::Proceed, false, true},
        {NoMarker, F::ResetCacheLocation, R::Proceed, false, false},
        {Stale, F::None, R::StoredErrorStands, true, false},
        {Stale, F::SyncStaleMetadata, R::Proceed, false, true},
        {Stale, F::ResetCacheLocation, R::Proceed, true, false},
        {Stale, F::ResetLocalFs, R::Recycled, false, false},
        {Corruption, F::None, R::StoredErrorStands, true, false},
        {Corruption, F::SyncStaleMetadata, R::StoredErrorStands, true, false},
        {Corruption, F::ResetCacheLocation, R::Proceed, true, false},
        {Corruption, F::ResetLocalFs, R::Recycled, false, false},
        {Unexpected, F::None, R::StoredErrorStands, true, false},
        {Unexpected, F::SyncStaleMetadata, R::StoredErrorStands, true, false},
        {Unexpected, F::ResetLocalFs, R::Recycled, false, false},
        {Epoch, F::None, R::StoredErrorStands, true, false},
        {Epoch, F::SyncStaleMetadata, R::StoredErrorStands, true, false},
        {Epoch, F::ResetLocalFs, R::Recycled, false, false},
        {Conflict, F::None, R::StoredErrorStands, true, false},
        {Conflict, F::SyncStaleMetadata, R::StoredErrorStands, true, false},
        {Conflict, F::ResetLocalFs, R::Recycled, false, false},
        // A start killed inside a critical path runs that path again and keeps its state.
        {Interrupted, F::None, R::Proceed, false, false},
        {Interrupted, F::ResetLocalFs, R::FlagIgnored, false, false},
        {Interrupted, F::SyncStaleMetadata, R::Proceed, false, true},
        {Interrupted, F::ResetCacheLocation, R::Proceed, false, false},
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(testing::Message() << "marker " << item.marker << " flag " << int(item.flag));
        fs::remove_all(state);
        fs::remove_all(Archive());
        fs::create_directories(state);
        WriteNodeFiles();
        std::string markerText;
        if (item.marker != NoMarker)
        {
            auto record = makers[item.marker]();
            WriteRecord(*record);
            markerText = ReadFile(Marker());
        }
        auto guard = MakeGuard();
        EXPECT_EQ(guard->CheckStartup(item.flag), item.result);
        EXPECT_EQ(fs::exists(Marker()), item.markerStays);
        if (item.markerStays)
        {
            EXPECT_EQ(ReadFile(Marker()), markerText);
        }
        EXPECT_EQ(guard->ShouldSyncStaleMetadata(), item.syncStale);
        EXPECT_EQ(guard->ShouldResetCacheLocation(), item.flag == F::ResetCacheLocation);
        std::string details;
        EXPECT_EQ(guard->WasRecycled(&details), item.result == R::Recycled);
        if (item.marker != NoMarker && item.marker != Interrupted)
        {
            EXPECT_EQ(details, "what happened; KeyStackVersion: 2");
        }
        else
        {
            EXPECT_EQ(details, "");
        }
        if (item.result == R::Recycled)
        {
            ASSERT_TRUE(fs::is_directory(Archive()));
            EXPECT_TRUE(fs::exists(Archive() / "metadata.lmdb"));
            EXPECT_TRUE(fs::exists(Archive() / FilespaceStartupGuard::MarkerFileName));
            EXPECT_FALSE(fs::exists(Archive() / "cache"));
            if (item.marker == Epoch)
            {
                EXPECT_TRUE(Entries(state).empty());
            }
            else
            {
                EXPECT_EQ(Entries(state), (std::vector<std::string>{
                                              "epoch.cfg", "localSettings.json", "node.cfg"}));
            }
        }
        else
        {
            EXPECT_FALSE(fs::exists(Archive()));
            EXPECT_TRUE(fs::exists(state / "metadata.lmdb"));
        }
        if (item.result == R::StoredErrorStands)
        {
            EXPECT_ANY_THROW(guard->RaiseStoredError());
        }
    }
}

TEST_F(FilespaceStartupGuardTest, RecyclingKeepsOneArchiveAndSkipsMissingNodeFiles)
{
    WriteNodeFiles();
    fs::remove(state / "epoch.cfg");
    FilespaceStartupCorruption first("first");
    WriteRecord(first);
    EXPECT_EQ(MakeGuard()->CheckStartup(StartupFlag::ResetLocalFs), StartupCheckResult::Recycled);
    EXPECT_EQ(Entries(state), (std::vector<std::string>{"localSettings.json", "node.cfg"}));

    WriteFile(state / "second.lmdb", "second");
    FilespaceStartupCorruption second("second");
    WriteRecord(second);
    EXPECT_EQ(MakeGuard()->CheckStartup(StartupFlag::ResetLocalFs), StartupCheckResult::Recycled);
    EXPECT_TRUE(fs::exists(Archive() / "second.lmdb"));
    EXPECT_FALSE(fs::exists(Archive() / "metadata.lmdb"));
    EXPECT_EQ(fs::exists(root / "state_archived_archived"), false);
    EXPECT_EQ(Entries(root), (std::vector<std::string>{"state", "state_archived"}));
}

TEST_F(FilespaceStartupGuardTest, RecyclingThatCannotMoveTheStateFails)
{
    // The archive folder's name would exceed the longest name a folder may have.
    state = root / std::string(250, 's');
    fs::create_directories(state);
    FilespaceStartupCorruption record("x");
    WriteRecord(record);
    LogCapture capture;
    EXPECT_EQ(MakeGuard()->CheckStartup(StartupFlag::ResetLocalFs),
              StartupCheckResult::RecyclingFailed);
    EXPECT_TRUE(fs::exists(Marker()));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Fatal, "Error while archiving inconsistent file index: *** "));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Error archiving corrupted filespace: "));
}

TEST_F(FilespaceStartupGuardTest, CriticalPathsAndTheirAssertions)
{
    const Poco::Path folder = StateFolder();
    EXPECT_THROW(
        try {
            FilespaceStartupGuard::EndCriticalPath(folder);
        } catch (const AssertionFailedException& error) {
            EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                         "Cannot end critical section - such was never started!");
            throw;
        },
        AssertionFailedException);
    FilespaceStartupGuard::BeginCriticalPath(folder, "cache recovery", StackVersion);
    EXPECT_EQ(ReadFile(Marker()), "{\n    \"error\": \"unexpected error\",\n    \"details\": "
                                  "\"Critical section started: cache recovery; KeyStackVersion: "
                                  "2\"\n}");
    EXPECT_THROW(
        try {
            FilespaceStartupGuard::BeginCriticalPath(folder, "again", StackVersion);
        } catch (const AssertionFailedException& error) {
            EXPECT_STREQ(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat(),
                         "A critical section is already started!");
            throw;
        },
        AssertionFailedException);
    FilespaceStartupGuard::EndCriticalPath(folder);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_TRUE(Entries(state).empty()) << "the renamed marker is deleted";

    // A leftover of a failed deletion is no marker.
    WriteFile(state / ".fs_integrity_marker123", "{}");
    EXPECT_FALSE(FilespaceStartupGuard::MarkerExists(folder));
    EXPECT_EQ(MakeGuard()->CheckStartup(StartupFlag::None), StartupCheckResult::Proceed);

    auto guard = MakeGuard();
    bool ran = false;
    guard->RunCriticalPath([&] { ran = true; }, "step", StackVersion);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_THROW(
        guard->RunCriticalPath([] { throw std::runtime_error("plain"); }, "step", StackVersion),
        std::runtime_error);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_THROW(
        guard->RunCriticalPath([] { THROW_EXCEPTION(DataCorruptedException("bad block")); }, "step",
                               StackVersion),
        DataCorruptedException);
    EXPECT_TRUE(fs::exists(Marker()));
    EXPECT_THROW(guard->RunCriticalPath([] {}, "step", StackVersion), AssertionFailedException);
    // The failure no handler recorded is not taken for an interrupted step at the next start.
    EXPECT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::StoredErrorStands);
    std::string details;
    guard->WasRecycled(&details);
    EXPECT_NE(details.find("bad block"), std::string::npos) << details;
    EXPECT_THROW(guard->RaiseStoredError(), MetadataCorruptedException);

    FilespaceStartupGuard::RemoveMarker(StateFolder());
    EXPECT_THROW(guard->RunCriticalPath([] { THROW_EXCEPTION(StaleMetadataException("too old")); },
                                        "step", StackVersion),
                 StaleMetadataException);
    EXPECT_EQ(guard->CheckStartup(StartupFlag::SyncStaleMetadata), StartupCheckResult::Proceed);
    EXPECT_FALSE(fs::exists(Marker()));
}

// Inside a critical path a handler replaces the marker's record and asks for no termination;
// an epoch failure, not a critical start-up exception, then leaves the critical path, which
// removes the marker. Outside one, the handler creates the marker.
TEST_F(FilespaceStartupGuardTest, HandlersRecordTheirFailure)
{
    auto guard = MakeGuard();
    const int requestsBefore = terminationRequests;
    EXPECT_THROW(guard->RunCriticalPath(
                     [&] { guard->GetCorruptionErrorHandler(StackVersion)("index broken"); },
                     "step", StackVersion),
                 MetadataCorruptedException);
    EXPECT_EQ(terminationRequests, requestsBefore);
    const auto record = FilespaceStartupGuard::LoadStartupError(StateFolder());
    EXPECT_NE(dynamic_cast<FilespaceStartupCorruption*>(record.get()), nullptr);
    const std::string& details = record->GetDetails();
    EXPECT_EQ(details.rfind("index broken; LocalTime: (", 0), 0u) << details;
    EXPECT_NE(details.find("; Node: ("), std::string::npos) << details;
    EXPECT_EQ(details.substr(details.size() - 20), "; KeyStackVersion: 2");
    EXPECT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::StoredErrorStands);
    EXPECT_THROW(guard->RaiseStoredError(), MetadataCorruptedException);
    FilespaceStartupGuard::RemoveMarker(StateFolder());

    EXPECT_THROW(guard->RunCriticalPath(
                     [&] { guard->GetEpochFailureErrorHandler(StackVersion)("old epoch"); }, "step",
                     StackVersion),
                 ReportEpochException);
    EXPECT_FALSE(fs::exists(Marker()));

    auto handler = guard->GetStaleMetadataErrorHandler(StackVersion);
    guard.reset();
    EXPECT_THROW(handler("too old"), StaleMetadataException);
    EXPECT_NE(dynamic_cast<FilespaceStartupStaleMetadata*>(
                  FilespaceStartupGuard::LoadStartupError(StateFolder()).get()),
              nullptr);
    EXPECT_THROW(MakeGuard()->GetUnresolvableConflictFailureErrorHandler(StackVersion)("conflict"),
                 UnresolvableConflictException);
    EXPECT_NE(dynamic_cast<FilespaceUnresolvableConflictFailure*>(
                  FilespaceStartupGuard::LoadStartupError(StateFolder()).get()),
              nullptr);
}

// The termination request is once per process, so it is counted in a fresh run of the binary.
TEST_F(FilespaceStartupGuardTest, HandlersOutsideACriticalPathAskForTerminationOnce)
{
    EXPECT_EQ(RunInFreshProcess("FilespaceStartupGuardTest.DISABLED_TerminationAskedOnce",
                                "ZT_STARTUP_GUARD_FRESH"),
              0);
}

TEST_F(FilespaceStartupGuardTest, DISABLED_TerminationAskedOnce)
{
    if (std::getenv("ZT_STARTUP_GUARD_FRESH") == nullptr)
        GTEST_SKIP() << "runs in a fresh process only";
    auto guard = MakeGuard();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_THROW(guard->GetCorruptionErrorHandler(StackVersion)("broken"),
                     MetadataCorruptedException);
        EXPECT_TRUE(fs::exists(Marker()));
        FilespaceStartupGuard::RemoveMarker(StateFolder());
    }
    EXPECT_EQ(terminationRequests, 1);
}

TEST_F(FilespaceStartupGuardTest, ConcurrentHandlersLeaveOneWholeRecord)
{
    auto guard = MakeGuard();
    const std::vector<FilespaceStartupErrorHandler> handlers = {
        guard->GetCorruptionErrorHandler(StackVersion),
        guard->GetStaleMetadataErrorHandler(StackVersion),
        guard->GetEpochFailureErrorHandler(StackVersion),
        guard->GetUnresolvableConflictFailureErrorHandler(StackVersion)};
    FilespaceStartupGuard::BeginCriticalPath(StateFolder(), "step", StackVersion);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
            {
                try
                {
                    handlers[(t + i) % handlers.size()]("failure " + std::to_string(t));
                }
                catch (const std::exception&)
                {}
            }
        });
    for (auto& thread : threads)
        thread.join();
    const auto record = FilespaceStartupGuard::LoadStartupError(StateFolder());
    EXPECT_EQ(dynamic_cast<FilespaceStartupUnexpectedError*>(record.get()), nullptr);
    EXPECT_EQ(record->GetDetails().rfind("failure ", 0), 0u) << record->GetDetails();
    EXPECT_EQ(record->ToJson(), ReadFile(Marker()));
}

// A child killed at any moment of its marker writes leaves the old record or the new one. After
// a kill inside a critical path the next start runs it again; after a recorded failure it
// refuses with that error, and the reset flag recycles the state and lets the start go on.
TEST_F(FilespaceStartupGuardTest, KilledWhileWritingTheMarkerLeavesAWholeRecord)
{
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE(round);
        fs::remove_all(state);
        fs::remove_all(Archive());
        fs::create_directories(state);
        WriteNodeFiles();
        KilledChild child([&](int reportFd) {
            FilespaceStartupGuard::BeginCriticalPath(StateFolder(), "metadata integrity check",
                                                     StackVersion);
            const char ready = 1;
            [[maybe_unused]] auto written = ::write(reportFd, &ready, 1);
            for (int i = 0;; ++i)
            {
                FilespaceStartupCorruption record(std::string(4000 + i % 100, 'x'));
                FilespaceStartupGuard::WriteMarker(0, StateFolder(), record, StackVersion);
            }
        });
        char ready = 0;
        ASSERT_TRUE(child.Read(ready));
        std::this_thread::sleep_for(std::chrono::microseconds(200 * round));
        child.Kill();

        const auto record = FilespaceStartupGuard::LoadStartupError(StateFolder());
        const bool begun = record->GetDetails().rfind("Critical section started: ", 0) == 0;
        const auto& loaded = *record;
        const bool corruption =
            typeid(loaded) == typeid(FilespaceStartupCorruption) &&
            record->GetDetails().find_first_not_of('x') == record->GetDetails().find("; Key");
        EXPECT_TRUE(begun || corruption) << ReadFile(Marker()).substr(0, 200);

        auto guard = MakeGuard();
        if (begun)
        {
            EXPECT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::Proceed);
            EXPECT_TRUE(fs::exists(state / "metadata.lmdb"));
            continue;
        }
        ASSERT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::StoredErrorStands);
        EXPECT_THROW(guard->RaiseStoredError(), MetadataCorruptedException);
        ASSERT_EQ(guard->CheckStartup(StartupFlag::ResetLocalFs), StartupCheckResult::Recycled);
        EXPECT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::Proceed);
        EXPECT_EQ(Entries(state),
                  (std::vector<std::string>{"epoch.cfg", "localSettings.json", "node.cfg"}));
    }
}

// A start killed while its critical step runs leaves the stores that step works on: the next
// start runs the step again on them, and however often it is killed, nothing of the state is
// moved aside and the step ends with the marker gone.
TEST_F(FilespaceStartupGuardTest, AStartKilledInsideACriticalStepRunsTheStepAgain)
{
    WriteNodeFiles();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        KilledChild child([&](int reportFd) {
            auto guard = MakeGuard();
            if (guard->CheckStartup(StartupFlag::None) != StartupCheckResult::Proceed)
                ::_exit(2);
            guard->RunCriticalPath(
                [&] {
                    const char inside = 1;
                    [[maybe_unused]] auto written = ::write(reportFd, &inside, 1);
                    for (;;)
                        ::pause();
                },
                "metadata integrity check", StackVersion);
        });
        char inside = 0;
        ASSERT_TRUE(child.Read(inside)) << "the child's start was refused";
        EXPECT_TRUE(WIFSIGNALED(child.Kill()));
        ASSERT_TRUE(fs::exists(Marker()));
    }
    LogCapture capture;
    auto guard = MakeGuard();
    EXPECT_EQ(guard->CheckStartup(StartupFlag::None), StartupCheckResult::Proceed);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "The previous start was interrupted during "
                                                    "the metadata integrity check"));
    bool ran = false;
    guard->RunCriticalPath([&] { ran = true; }, "metadata integrity check", StackVersion);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(fs::exists(Marker()));
    EXPECT_FALSE(guard->WasRecycled());
    EXPECT_FALSE(fs::exists(Archive()));
    EXPECT_EQ(ReadFile(state / "cache" / "pages"), "blocks");
    EXPECT_EQ(ReadFile(state / "metadata.lmdb"), "index");
}
} // namespace
