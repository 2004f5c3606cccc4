// The FileSystem wrapper over a linked in-memory filespace: the handle table, the open modes
// and lock types, the size arithmetic of read, the recursive delete, several threads at once
// and the refusal after shutdown.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "Common/KilledChild.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "Zelto/Client/Client.h"
#include "Zelto/DaemonHubLinkWorld.h"
#include "Zelto/DaemonTestWorld.h"
#include "Zelto/Python/zeltorane/LinkedWrapperWorld.h"
#include "Zelto/Python/zeltorane/PythonDaemon.h"
#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PythonFileSystemWrapperTestsLocal {

using ZeltoPythonTest::LinkedWorld;

// The text of whatever the call throws.
std::string ErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return "<no error>";
}

// The ids of this process's threads, of those with that name when one is given.
std::set<pid_t> ProcessThreads(const std::string& name = "")
{
    std::set<pid_t> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream comm(task.path() / "comm");
        std::string taskName;
        if (name.empty() || (std::getline(comm, taskName) && taskName == name))
        {
            threads.insert(static_cast<pid_t>(std::stoi(task.path().filename().string())));
        }
    }
    return threads;
}

// The facade's calls so far, of every operation, as the profiler counts them while profiling
// is on.
std::uint64_t AllFacadeCalls()
{
    std::uint64_t total = 0;
    for (const auto& [name, profiler] : ProfilerRegistry::Instance().Find("FileSystemAspects::.*"))
    {
        total += profiler->GetCount();
    }
    return total;
}

// Waits for the started call to end; returns or throws its outcome.
void Finish(PythonFileSystemWrapper::PendingCall& call)
{
    while (!call.WaitFor(std::chrono::seconds(1)))
    {}
    call.Get();
}

std::string RuntimeErrorOf(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "<no runtime error>";
}

// Shutdown on a thread of its own, for a test that holds calls in flight while it runs.
class BackgroundShutdown
{
public:
    explicit BackgroundShutdown(PythonFileSystemWrapper& fs)
        : stopper([this, &fs] {
            fs.Shutdown();
            ended = true;
        })
    {}
    ~BackgroundShutdown()
    {
        if (stopper.joinable())
        {
            stopper.join();
        }
    }
    BackgroundShutdown(const BackgroundShutdown&) = delete;
    BackgroundShutdown& operator=(const BackgroundShutdown&) = delete;

    // Whether Shutdown has returned after a moment that a wait for nothing would not outlast.
    bool EndedAfterAMoment() const
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ended;
    }
    // Waits for Shutdown to return; whether it has.
    bool Join()
    {
        stopper.join();
        return ended;
    }

private:
    std::atomic<bool> ended{false};
    std::thread stopper;
};

} // namespace PythonFileSystemWrapperTestsLocal

using namespace PythonFileSystemWrapperTestsLocal;

TEST(PythonFileSystemWrapperTest, HandlesCountFromOneAndNeverComeBack)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    EXPECT_EQ(fs.Create("/a"), 1u);
    EXPECT_EQ(fs.Open("/a", "r", ""), 2u);
    fs.Close(1);
    // Failed opens take no number: a missing file, a bad mode.
    EXPECT_ANY_THROW(fs.Open("/missing", "r", ""));
    EXPECT_THROW(fs.Open("/a", "x", ""), std::invalid_argument);
    EXPECT_EQ(fs.Open("/a", "r", ""), 3u);
    EXPECT_EQ(RuntimeErrorOf([&] { fs.Close(1); }), "Invalid file handle ID: 1");
    EXPECT_EQ(RuntimeErrorOf([&] { fs.Read(99, -1, 0); }), "Invalid file handle ID: 99");
    EXPECT_EQ(RuntimeErrorOf([&] { fs.LockByteRange(99, 0, 1, "bad", true); }),
              "Invalid file handle ID: 99");
}

TEST(PythonFileSystemWrapperTest, ModeAndLockTypeTables)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    world.MakeFile("/f", "0123456789");
    for (const char* mode : {"r", "rb", "r+", "r+b", "rb+", "w", "wb", "a", "ab"})
    {
        fs.Close(fs.Open("/f", mode, ""));
    }
    for (const char* lockType : {"SHARED", "nolock", "shared", "exclusive"})
    {
        fs.Close(fs.Open("/f", "r", lockType));
    }
    for (const std::string mode : {"x", "", "R", "w+"})
    {
        try
        {
            fs.Open("/f", mode, "");
            ADD_FAILURE() << mode;
        }
        catch (const std::invalid_argument& error)
        {
            EXPECT_EQ(std::string(error.what()),
                      "Unsupported file mode: " + mode +
                          ". Use 'r', 'rb', 'r+', 'r+b', 'w', 'wb', 'a', or 'ab'.");
        }
    }
    const std::uint64_t handle = fs.Open("/f", "r+", "");
    for (const char* lockType : {"read", "shared", "write", "exclusive"})
    {
        EXPECT_TRUE(fs.LockByteRange(handle, 0, 4, lockType, false)) << lockType;
        fs.UnlockAllByteRanges(handle);
    }
    try
    {
        fs.LockByteRange(handle, 0, 4, "Read", true);
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& error)
    {
        EXPECT_STREQ(error.what(),
                     "Invalid lock type: Read. Use 'exclusive', 'shared', 'read', or 'write'.");
    }
    fs.Close(handle);
}

TEST(PythonFileSystemWrapperTest, ReadStopsAtTheEndAndWriteNeverTruncates)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    world.MakeFile("/ten", "0123456789");
    // "w" keeps the bytes; the write goes where it is told.
    const std::uint64_t handle = fs.Open("/ten", "w", "");
    EXPECT_EQ(fs.Write(handle, "ab", 0), 2u);
    EXPECT_EQ(fs.Write(handle, "", 0), 0u);
    struct Case
    {
        std::int64_t size;
        std::uint64_t offset;
        std::string expected;
    };
    const Case cases[] = {
        {-1, 0, "ab23456789"},
        {4, 8, "89"},
        {-1, 10, ""},
        {5, 12, ""},
        {0, 0, ""},
        // A size near the top of its range reads only what remains.
        {std::numeric_limits<std::int64_t>::max(), 1, "b23456789"},
        {3, std::numeric_limits<std::uint64_t>::max(), ""},
    };
    for (const Case& testCase : cases)
    {
        EXPECT_EQ(fs.Read(handle, testCase.size, testCase.offset), testCase.expected)
            << testCase.size << " at " << testCase.offset;
    }
    fs.Close(handle);
    EXPECT_EQ(fs.GetEntry("/ten").size, 10u);
}

// The interpreter lock is released around the data calls alone: the facade's read and write
// run inside the runner and nowhere else, and the calls that look up the handle or the size
// stay outside it.
// The runner stands for the interpreter lock being let go: every wait for the file-system actor
// of every call runs inside it, so that no call holds the lock across one. The facade's calls are
// counted by the profiler, inside the runner and in all.
TEST(PythonFileSystemWrapperTest, EveryFacadeCallRunsInsideTheUnlockedRunner)
{
    LinkedWorld world;
    world.MakeFile("/f", "abc");
    std::uint64_t inside = 0;
    bool holdBack = false;
    PythonFileSystemWrapper fs(world.facade, [&](const std::function<void()>& work) {
        if (holdBack)
        {
            return;
        }
        const std::uint64_t before = AllFacadeCalls();
        try
        {
            work();
        }
        catch (...)
        {
            inside += AllFacadeCalls() - before;
            throw;
        }
        inside += AllFacadeCalls() - before;
    });
    std::uint64_t handle = 0;
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"Open", [&] { handle = fs.Open("/f", "r+", "exclusive"); }},
        {"Read whole", [&] { EXPECT_EQ(fs.Read(handle, -1, 0), "abc"); }},
        {"Read range", [&] { EXPECT_EQ(fs.Read(handle, 2, 1), "bc"); }},
        {"Read past the end", [&] { EXPECT_EQ(fs.Read(handle, 2, 9), ""); }},
        {"Write", [&] { fs.Write(handle, "xy", 1); }},
        {"SetEndOfFileByHandle", [&] { fs.SetEndOfFileByHandle(handle, 3); }},
        {"LockByteRange", [&] { EXPECT_TRUE(fs.LockByteRange(handle, 0, 1, "write", false)); }},
        {"UnlockByteRange", [&] { fs.UnlockByteRange(handle, 0, 1); }},
        {"UnlockAllByteRanges", [&] { fs.UnlockAllByteRanges(handle); }},
        {"Close", [&] { fs.Close(handle); }},
        {"Create", [&] { fs.Close(fs.Create("/g")); }},
        {"SetEndOfFile", [&] { fs.SetEndOfFile("/g", 5); }},
        {"GetEntry", [&] { EXPECT_EQ(fs.GetEntry("/g").size, 5u); }},
        {"FileExists", [&] { EXPECT_TRUE(fs.FileExists("/g")); }},
        {"Move", [&] { fs.Move("/g", "/h"); }},
        {"Delete", [&] { fs.Delete("/h"); }},
        {"CreateDir", [&] { fs.CreateDir("/d"); }},
        {"DirExists", [&] { EXPECT_TRUE(fs.DirExists("/d")); }},
        {"CreateSymlink", [&] { fs.CreateSymlink("/f", "/d/link"); }},
        {"ReadSymlink", [&] { EXPECT_EQ(fs.ReadSymlink("/d/link"), "/f"); }},
        {"Open through a link", [&] { fs.Close(fs.Open("/d/link", "r", "")); }},
        {"ReadDir", [&] { EXPECT_EQ(fs.ReadDir("/d").size(), 1u); }},
        {"DeleteDir refused", [&] { EXPECT_ANY_THROW(fs.DeleteDir("/d", false)); }},
        {"DeleteDir", [&] { fs.DeleteDir("/d", true); }},
        {"GetSize", [&] { fs.GetSize(); }},
        {"GetStatistics", [&] { fs.GetStatistics(); }},
        {"SyncAll", [&] { fs.SyncAll(); }},
        {"GetId", [&] { EXPECT_FALSE(fs.GetId().empty()); }},
        {"GetName", [&] { fs.GetName(); }},
    };
    SetProfilingEnabled(true);
    for (const auto& [name, call] : calls)
    {
        const std::uint64_t all = AllFacadeCalls();
        const std::uint64_t unlocked = inside;
        call();
        EXPECT_GT(AllFacadeCalls() - all, 0u) << name;
        EXPECT_EQ(AllFacadeCalls() - all, inside - unlocked) << name;
    }
    SetProfilingEnabled(false);

    // A runner that never runs the work leaves the data untouched: the facade is reached only
    // through it.
    handle = fs.Open("/f", "r+", "");
    holdBack = true;
    EXPECT_EQ(fs.Write(handle, "zz", 0), 2u);
    EXPECT_EQ(fs.Read(handle, -1, 0), "");
    EXPECT_THROW(fs.GetEntry("/f"), std::logic_error);
    holdBack = false;
    EXPECT_EQ(fs.Read(handle, -1, 0), "axy");
    fs.Close(handle);
}

TEST(PythonFileSystemWrapperTest, RecursiveDeleteRemovesTheTreeButFollowsNoLink)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    fs.CreateDir("/keep");
    world.MakeFile("/keep/precious", "x");
    fs.CreateDir("/tree");
    fs.CreateDir("/tree/sub");
    world.MakeFile("/tree/sub/f", "1");
    world.MakeFile("/tree/g", "2");
    fs.CreateSymlink("/keep", "/tree/link");
    EXPECT_EQ(fs.ReadSymlink("/tree/link"), "/keep");

    EXPECT_ANY_THROW(fs.DeleteDir("/tree", false));
    EXPECT_TRUE(fs.DirExists("/tree/sub"));
    fs.DeleteDir("/tree/", true);
    EXPECT_FALSE(fs.DirExists("/tree"));
    EXPECT_TRUE(fs.FileExists("/keep/precious"));
}

TEST(PythonFileSystemWrapperTest, ThreadsShareTheWrapper)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    world.MakeFile("/shared", std::string(4096, 's'));
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> opened(8);
    for (int thread = 0; thread < 8; ++thread)
    {
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 20; ++round)
            {
                const std::uint64_t handle = fs.Open("/shared", "r", "");
                EXPECT_EQ(fs.Read(handle, -1, 0).size(), 4096u);
                fs.Close(handle);
                opened[thread] = std::max(opened[thread], handle);
            }
        });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // 160 opens and the creation of the file: every number handed out once.
    EXPECT_EQ(fs.Open("/shared", "r", ""), 162u);
}

TEST(PythonFileSystemWrapperTest, ShutdownClosesOpenHandlesAndRefusesLaterCalls)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    const std::uint64_t handle = fs.Open("/unclosed", "w", "");
    fs.Write(handle, "kept", 0);
    fs.Shutdown();
    fs.Shutdown();
    EXPECT_EQ(RuntimeErrorOf([&] { fs.Read(handle, -1, 0); }),
              PythonFileSystemWrapper::ClosedMessage);
    EXPECT_EQ(RuntimeErrorOf([&] { fs.GetName(); }), PythonFileSystemWrapper::ClosedMessage);
    // What the unclosed handle wrote is there for the next user of the file.
    PythonFileSystemWrapper again(world.facade);
    const std::uint64_t reopened = again.Open("/unclosed", "r", "exclusive");
    EXPECT_EQ(again.Read(reopened, -1, 0), "kept");
}

TEST(PythonFileSystemWrapperTest, ShutdownWaitsForACallInFlight)
{
    LinkedWorld world;
    std::atomic<bool> holding{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // The runner stands for the interpreter lock being released around the facade call: once
    // the test holds it, the read holds there until the test lets it go.
    PythonFileSystemWrapper fs(world.facade, [&](const std::function<void()>& work) {
        if (holding)
        {
            inside = true;
            while (!release)
            {
                std::this_thread::yield();
            }
        }
        work();
    });
    world.MakeFile("/slow", "data");
    const std::uint64_t handle = fs.Open("/slow", "r", "");
    holding = true;
    std::string read;
    std::thread reader([&] { read = fs.Read(handle, -1, 0); });
    while (!inside)
    {
        std::this_thread::yield();
    }
    BackgroundShutdown shutdown(fs);
    EXPECT_FALSE(shutdown.EndedAfterAMoment());
    release = true;
    reader.join();
    const bool shutDown = shutdown.Join();
    EXPECT_EQ(read, "data");
    EXPECT_TRUE(shutDown);
}

// The close and the sync that a Python caller may stop waiting for: refusals come at once, the
// number goes before the flush ends, and Shutdown waits for both until their caller has waited
// them out.
TEST(PythonFileSystemWrapperTest, StartedCloseAndSyncCountAsCallsInFlight)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    EXPECT_EQ(RuntimeErrorOf([&] { fs.StartClose(7); }), "Invalid file handle ID: 7");
    const std::uint64_t handle = fs.Open("/started", "w", "");
    fs.Write(handle, "kept", 0);
    std::unique_ptr<PythonFileSystemWrapper::PendingCall> closing = fs.StartClose(handle);
    EXPECT_EQ(RuntimeErrorOf([&] { fs.Close(handle); }),
              "Invalid file handle ID: " + std::to_string(handle));
    std::unique_ptr<PythonFileSystemWrapper::PendingCall> syncing = fs.StartSyncAll();
    BackgroundShutdown shutdown(fs);
    EXPECT_FALSE(shutdown.EndedAfterAMoment());
    EXPECT_NO_THROW(Finish(*closing));
    EXPECT_NO_THROW(Finish(*syncing));
    closing.reset();
    syncing.reset();
    EXPECT_TRUE(shutdown.Join());
    EXPECT_EQ(RuntimeErrorOf([&] { fs.StartSyncAll(); }), PythonFileSystemWrapper::ClosedMessage);
    EXPECT_EQ(RuntimeErrorOf([&] { fs.StartClose(handle); }),
              PythonFileSystemWrapper::ClosedMessage);
    PythonFileSystemWrapper again(world.facade);
    const std::uint64_t reopened = again.Open("/started", "r", "");
    EXPECT_EQ(again.Read(reopened, -1, 0), "kept");
}

// A started close runs on its caller's thread, with no worker thread in between, and the facade
// counts it as it counts the blocking close: the same operations, none left outstanding, and
// the started call in flight until its answer is taken.
TEST(PythonFileSystemWrapperTest, StartedClosesRunOnTheCallersThreadAndCountAsTheBlockingOne)
{
    LinkedWorld world;
    PythonFileSystemWrapper& fs = *world.wrapper;
    auto* aspects = dynamic_cast<FileSystemAspects*>(world.facade);
    ASSERT_NE(aspects, nullptr);
    const auto operationsOfOneClose = [&](const std::function<void(std::uint64_t)>& close) {
        const std::uint64_t handle = fs.Open("/counted", "w", "");
        fs.Write(handle, "x", 0);
        const FileSystemPerformance before = aspects->GetPerformance();
        close(handle);
        const FileSystemPerformance after = aspects->GetPerformance();
        EXPECT_EQ(after.outstandingOps, before.outstandingOps);
        EXPECT_EQ(after.totalOpFailures, before.totalOpFailures);
        return after.totalOps - before.totalOps;
    };
    const std::uint64_t blocking =
        operationsOfOneClose([&](std::uint64_t handle) { fs.Close(handle); });
    const std::set<pid_t> workersBefore = ProcessThreads("zt-py-calls");
    const std::uint64_t started = operationsOfOneClose([&](std::uint64_t handle) {
        std::unique_ptr<PythonFileSystemWrapper::PendingCall> closing = fs.StartClose(handle);
        Finish(*closing);
    });
    EXPECT_EQ(started, blocking);
    EXPECT_EQ(blocking, 2u) << "a flush and a close";
    for (int index = 0; index < 100; ++index)
    {
        const std::uint64_t handle = fs.Open("/many", "w", "");
        fs.Write(handle, std::to_string(index), 0);
        Finish(*fs.StartClose(handle));
    }
    EXPECT_EQ(ProcessThreads("zt-py-calls"), workersBefore);
    const std::uint64_t reader = fs.Open("/many", "r", "");
    EXPECT_EQ(fs.Read(reader, -1, 0), "99");

    const std::uint64_t handle = fs.Open("/counted", "r", "");
    const FileHandle facadeHandle = world.facade->Open("/counted", DesiredAccess::Read, {}, false);
    const std::uint64_t inFlight = aspects->GetCallsInFlight();
    {
        StartedFileSystemCall closing = aspects->StartClose(facadeHandle);
        EXPECT_EQ(aspects->GetCallsInFlight(), inFlight + 1);
        closing.Get();
        EXPECT_EQ(aspects->GetCallsInFlight(), inFlight);
    }
    fs.Close(handle);
}

// A caller that stops waiting (Ctrl-C) leaves the rest of its close to a background worker, in a
// forked child too, which has none of the worker threads its parent started: the close still
// ends there, and the child's Shutdown, which waits for it, returns.
TEST(PythonFileSystemWrapperTest, AnAbandonedCloseEndsInAForkedChild)
{
    {
        LinkedWorld world;
        PythonFileSystemWrapper::PendingCall::Abandon(
            world.wrapper->StartClose(world.wrapper->Create("/parent")));
    }
    ASSERT_FALSE(ProcessThreads("zt-py-calls").empty());
    // The child leaves by _exit, past its world's destructor: its folders go into one made for it
    // here, which goes once the child has ended.
    std::string childTemp =
        (std::filesystem::temp_directory_path() / "zt-python-fs-child-XXXXXX").string();
    ASSERT_NE(::mkdtemp(childTemp.data()), nullptr);
    const ScopedAction removeChildTemp([&childTemp] {
        std::error_code ignored;
        std::filesystem::remove_all(childTemp, ignored);
    });
    KilledChild child([&childTemp](int reportFd) {
        ::setenv("TMPDIR", childTemp.c_str(), 1);
        LinkedWorld world;
        PythonFileSystemWrapper& fs = *world.wrapper;
        const std::uint64_t handle = fs.Open("/child", "w", "");
        fs.Write(handle, "from the child", 0);
        PythonFileSystemWrapper::PendingCall::Abandon(fs.StartClose(handle));
        fs.Shutdown();
        PythonFileSystemWrapper again(world.facade);
        const std::uint64_t reader = again.Open("/child", "r", "");
        const bool kept = again.Read(reader, -1, 0) == "from the child";
        const int report = kept ? 1 : 0;
        (void)::write(reportFd, &report, sizeof(report));
        ::_exit(0);
    });
    int report = -1;
    ASSERT_TRUE(child.Read(report)) << "the child's close did not end";
    EXPECT_EQ(report, 1);
}

TEST(PythonFileSystemWrapperTest, IdentityOfTheFilespace)
{
    LinkedWorld world;
    EXPECT_EQ(world.wrapper->GetName(), world.facade->GetParams().filespaceName);
    const std::string id = world.wrapper->GetId();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t index : {8u, 13u, 18u, 23u})
    {
        EXPECT_EQ(id[index], '-');
    }
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
    EXPECT_THROW(PythonFileSystemWrapper(nullptr), std::runtime_error);
}

// A close whose flush cannot finish (the data cache's write-back switched off, as its REST route
// does) says that the data is kept and forgets the number, yet still closes the facade's file: its
// lock goes at once, and the unflushed bytes stay in the cache for the write-back to upload later.
// So for each way a close is made: blocking, started and waited for, started and abandoned (the
// Python caller's Ctrl-C), where nobody sees the error but the lock goes all the same.
// The filespace is linked to the stand-in hub, since the in-memory one grants every lock.
TEST(PythonFileSystemWrapperTest, AFailedFlushStillClosesTheFileAndLosesNoData)
{
    DaemonHubLinkTesting::HubLinkWorld world("ram");
    world.GrantShares();
    world.Link();
    FileSystem& facade = world.Facade();
    const ActorRef cache = world.Daemon().GetActorSystem()->GetActor("DataCache");
    ASSERT_TRUE(cache);
    const auto writeBack = [&](bool enabled) {
        ExternalQuery<>::AwaitCall(0, cache,
                                   enabled ? &BlockStore::CacheControl::EnableBackendWrites
                                           : &BlockStore::CacheControl::DisableBackendWrites);
    };
    PythonFileSystemWrapper fs(&facade);
    PythonFileSystemWrapper other(&facade);

    enum class Way
    {
        Blocking,
        Started,
        Abandoned,
    };
    // The text of the TimeoutException that the close throws; an abandoned close tells nobody.
    const auto close = [&](Way way, std::uint64_t handle) -> std::string {
        try
        {
            switch (way)
            {
            case Way::Blocking:
                fs.Close(handle);
                break;
            case Way::Started:
                Finish(*fs.StartClose(handle));
                break;
            case Way::Abandoned:
                PythonFileSystemWrapper::PendingCall::Abandon(fs.StartClose(handle));
                break;
            }
        }
        catch (const TimeoutException& error)
        {
            return error.what();
        }
        return "";
    };
    // The other wrapper's exclusive open once the lock is free; 0 when it stays refused.
    const auto openWhenFree = [&](const std::string& path) -> std::uint64_t {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;)
        {
            try
            {
                return other.Open(path, "r+", "exclusive");
            }
            catch (const std::exception&)
            {
                if (std::chrono::steady_clock::now() > deadline)
                {
                    return 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    };
    std::string blockingError;
    for (const Way way : {Way::Blocking, Way::Started, Way::Abandoned})
    {
        SCOPED_TRACE(static_cast<int>(way));
        const std::string path = "/held" + std::to_string(static_cast<int>(way));
        const std::uint64_t handle = fs.Open(path, "w", "exclusive");
        fs.Write(handle, "unflushed", 0);
        // While the handle is open its lock refuses another exclusive open.
        EXPECT_ANY_THROW(other.Open(path, "r+", "exclusive"));

        writeBack(false);
        // The data stays in the cache: the close says so with a type of its own, not as a loss,
        // and the same words whichever way it was made.
        const std::string error = close(way, handle);
        if (way == Way::Blocking)
        {
            blockingError = error;
            EXPECT_NE(error.find("kept in the local cache"), std::string::npos) << error;
        }
        else
        {
            EXPECT_EQ(error, way == Way::Started ? blockingError : "");
        }
        EXPECT_EQ(RuntimeErrorOf([&] { fs.Close(handle); }),
                  "Invalid file handle ID: " + std::to_string(handle));
        // What the cache holds is read while nothing can be uploaded, and a reader's close pushes
        // nothing, so it does not fail.
        const std::uint64_t early = fs.Open(path, "r", "");
        EXPECT_EQ(fs.Read(early, -1, 0), "unflushed");
        EXPECT_NO_THROW(EXPECT_EQ(close(way, early), ""));
        // At once when the close has returned; an abandoned one lets go within moments.
        const std::uint64_t reopened =
            way == Way::Abandoned ? openWhenFree(path) : other.Open(path, "r+", "exclusive");
        ASSERT_NE(reopened, 0u) << "the failed close kept the file's lock";

        writeBack(true);
        other.Close(reopened);
        fs.SyncAll();
        const std::uint64_t reader = fs.Open(path, "r", "");
        EXPECT_EQ(fs.Read(reader, -1, 0), "unflushed");
        fs.Close(reader);
    }
}
