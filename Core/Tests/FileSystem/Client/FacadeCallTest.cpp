#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace FacadeCallTestLocal {

using path = boost::filesystem::path;

template <typename R>
R Within(std::future<R>& future)
{
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        throw std::runtime_error("no answer in time");
    }
    return future.get();
}

// The plain message of an exception as the caller sees it.
std::string PlainMessage(const std::exception& error)
{
    if (const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapper->GetWhat();
    }
    return error.what();
}

// An actor system with dispatcher threads, a fake "FileSystem" actor and a client actor whose
// fiber makes calls.
class FacadeCallTest : public ::testing::Test
{
protected:
    explicit FacadeCallTest(std::size_t threads = 2)
        : system(std::make_unique<ClientDispatcher>(threads))
    {
        fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
            auto actor = std::make_unique<FakeFileSystemActor>();
            fake = actor.get();
            return actor;
        });
        client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); });
    }

    ~FacadeCallTest() override
    {
        system.StopActor(client, 30);
        system.StopActor(fileSystem, 30);
    }

    ActorSystem system;
    FakeFileSystemActor* fake = nullptr;
    ActorRef fileSystem;
    ActorRef client;
};

class FacadeCallOneThreadTest : public FacadeCallTest
{
protected:
    FacadeCallOneThreadTest()
        : FacadeCallTest(1)
    {}
};

} // namespace FacadeCallTestLocal

using FacadeCallTestLocal::FacadeCallOneThreadTest;
using FacadeCallTestLocal::FacadeCallTest;

// The same calls from a plain thread and from an actor's fiber reach the actor with the same
// arguments and return the same results.
TEST_F(FacadeCallTest, ThreadAndFiberGetTheSameResults)
{
    using namespace FacadeCallTestLocal;
    FsEntry entry;
    entry.name = "report.txt";
    entry.fileId = FileId(7, 3);
    fake->SetResult("GetEntry", entry);
    fake->SetResult("FileExists", true);
    auto calls = [this] {
        const FsEntry found = CallActor(0, fileSystem, &FileSystem::GetEntry,
                                        path("docs/report.txt"), GetFlags::FollowLink);
        const bool exists = CallActor(0, fileSystem, &FileSystem::FileExists, path("docs/a"));
        return found.name + " " + found.fileId.ToString() + " " + (exists ? "exists" : "missing");
    };

    const std::string fromThread = calls();
    auto fiber = ActorsTest::SendScript(client, calls);
    const std::string fromFiber = Within(fiber);

    EXPECT_EQ(fromThread, "report.txt 7:3 exists");
    EXPECT_EQ(fromFiber, fromThread);
    const auto recorded = fake->Calls();
    ASSERT_EQ(recorded.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(recorded[i].op, recorded[i + 2].op);
        EXPECT_EQ(recorded[i].args, recorded[i + 2].args);
    }
    EXPECT_EQ(recorded[0].args, (std::vector<std::string>{"docs/report.txt", "1"}));
}

// On a dispatcher with one thread, an actor calling the file-system actor suspends its fiber and
// the thread serves the file-system actor: the call completes, nothing blocks.
TEST_F(FacadeCallOneThreadTest, FiberCallDoesNotBlockTheOnlyThread)
{
    using namespace FacadeCallTestLocal;
    fake->SetResult("ReadLink", path("target"));
    auto fiber = ActorsTest::SendScript(client, [this] {
        std::string answers;
        for (int i = 0; i < 3; ++i)
        {
            answers += CallActor(0, fileSystem, &FileSystem::ReadLink, path("l")).string();
        }
        return answers;
    });
    EXPECT_EQ(Within(fiber), "targettargettarget");
    for (const auto& call : fake->Calls())
    {
        EXPECT_EQ(call.op, "ReadLink");
    }
}

// A typed exception of the actor keeps its type and message on both roads; a thrown value that is
// no standard exception arrives as std::runtime_error "Unknown non-standard error occurred.".
TEST_F(FacadeCallTest, ExceptionsKeepTheirTypeOnBothRoads)
{
    using namespace FacadeCallTestLocal;
    struct Case
    {
        std::function<void()> thrower;
        std::string message;
        bool invalidArgument;
    };
    const std::vector<Case> cases = {
        {[] { throw InvalidArgumentException("Bad name: a|b"); }, "Bad name: a|b", true},
        {[] { THROW_EXCEPTION(InvalidArgumentException("wrapped")); }, "wrapped", true},
        {[] { throw 42; }, "Unknown non-standard error occurred.", false},
    };
    for (const Case& each : cases)
    {
        fake->SetAction("CreateDir", each.thrower);
        auto call = [this, &each]() -> std::string {
            try
            {
                CallActor(0, fileSystem, &FileSystem::CreateDir, path("d"));
                return "no exception";
            }
            catch (const InvalidArgumentException& error)
            {
                return each.invalidArgument ? "typed " + PlainMessage(error) : "wrong type";
            }
            catch (const std::runtime_error& error)
            {
                return each.invalidArgument ? "untyped" : "runtime_error " + PlainMessage(error);
            }
        };
        const std::string expected =
            (each.invalidArgument ? "typed " : "runtime_error ") + each.message;
        EXPECT_EQ(call(), expected);
        auto fiber = ActorsTest::SendScript(client, call);
        EXPECT_EQ(Within(fiber), expected);
    }
}

// The actor reads Write's bytes from the caller's own memory and fills Read's buffer in place,
// on both roads; no copy of the bytes is made on the way.
TEST_F(FacadeCallTest, BulkBytesStayInTheCallersMemory)
{
    using namespace FacadeCallTestLocal;
    fake->SetReadData("payload");
    auto readAndWrite = [this] {
        std::string data = "bytes to write";
        CallActor(0, fileSystem, &FileSystem::Write, FileContext(),
                  MemRange(data.data(), data.size()), std::uint64_t{12});
        char storage[16] = {};
        BasicMutableBuffer buffer(storage, sizeof(storage));
        const std::size_t read =
            CallActor(0, fileSystem, &FileSystem::Read, FileContext(), &buffer, std::uint64_t{0});
        const auto written = fake->WrittenData();
        const auto buffers = fake->ReadBuffers();
        return written.back().data == data.data() && written.back().bytes == data &&
               written.back().offset == 12 && buffers.back() == &buffer && read == 7 &&
               std::memcmp(storage, "payload", 7) == 0;
    };
    EXPECT_TRUE(readAndWrite());
    auto fiber = ActorsTest::SendScript(client, readAndWrite);
    EXPECT_TRUE(Within(fiber));
}

// Calls from many threads and fibers at once each get the answer to their own arguments.
TEST_F(FacadeCallTest, ConcurrentCallsGetTheirOwnAnswers)
{
    using namespace FacadeCallTestLocal;
    fake->SetAnswer("ReadLink", [](const std::vector<std::string>& args) -> std::any {
        return path(args[0] + "-target");
    });
    std::vector<std::future<int>> mismatches;
    for (int t = 0; t < 6; ++t)
    {
        auto count = [this, t] {
            int wrong = 0;
            for (int i = 0; i < 40; ++i)
            {
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (CallActor(0, fileSystem, &FileSystem::ReadLink, path(name)).string() !=
                    name + "-target")
                {
                    ++wrong;
                }
            }
            return wrong;
        };
        mismatches.push_back(t % 2 == 0 ? std::async(std::launch::async, count)
                                        : ActorsTest::SendScript(client, count));
    }
    for (auto& each : mismatches)
    {
        EXPECT_EQ(Within(each), 0);
    }
    EXPECT_EQ(fake->Calls().size(), 240u);
}

// A query lost without an answer ends the wait: the blocked thread gets the broken-promise error,
// the suspended fiber ActorStoppedException; neither waits for ever.
TEST(FacadeCallDroppedTest, UnansweredQueriesEndTheWait)
{
    using namespace FacadeCallTestLocal;
    TestActorSystem system;
    ActorRef holder = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [] {
        return std::make_unique<ActorsTest::HoldingActor>();
    });
    ActorRef client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                           [] { return std::make_unique<ScriptedActor>(); });
    auto heldCount = [&] {
        return ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& actor) { return actor.held.size(); });
    };
    auto dropAll = [&] {
        ActorsTest::RunInActor<ActorsTest::HoldingActor>(
            system, holder, [](ActorsTest::HoldingActor& actor) { actor.held.clear(); });
    };

    // A plain thread blocks on its external query until the query is dropped.
    auto blocked = std::async(std::launch::async, [&] {
        return CallActor(0, holder, &FileSystem::FileExists, path("a"));
    });
    for (int spin = 0; heldCount() == 0; ++spin)
    {
        ASSERT_LT(spin, 20000) << "the query never arrived";
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    dropAll();
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    try
    {
        blocked.get();
        FAIL() << "no exception";
    }
    catch (const std::future_error& error)
    {
        EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }

    // A fiber suspended on its query resumes with ActorStoppedException.
    std::string outcome;
    client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor&) {
                     try
                     {
                         CallActor(0, holder, &FileSystem::FileExists, path("a"));
                         outcome = "answered";
                     }
                     catch (const ActorStoppedException&)
                     {
                         outcome = "stopped";
                     }
                 }),
                 nullptr);
    system.RunUntilIdle();
    ASSERT_EQ(heldCount(), 1u);
    EXPECT_EQ(outcome, "");
    dropAll();
    system.RunUntilIdle();
    EXPECT_EQ(outcome, "stopped");
}

// A call without waiting reaches the actor from both roads, and the caller never sees the
// method's failure; with no target nothing is sent.
TEST_F(FacadeCallTest, CallWithoutWaitingNeverSeesTheOutcome)
{
    using namespace FacadeCallTestLocal;
    fake->SetError("SetCacheRunning", InvalidStateException("refused"));
    EXPECT_NO_THROW(CallActorNoWait(0, fileSystem, &FileSystemControl::SetCacheRunning, true));
    auto fiber = ActorsTest::SendScript(client, [this] {
        CallActorNoWait(0, fileSystem, &FileSystemControl::SetCacheRunning, false);
        CallActorNoWait(0, ActorRef(), &FileSystemControl::SetCacheRunning, false);
        return true;
    });
    EXPECT_TRUE(Within(fiber));
    EXPECT_NO_THROW(CallActorNoWait(0, ActorRef(), &FileSystemControl::SetCacheRunning, true));
    // A waiting call behind them is served after them: the mailbox keeps their order.
    CallActor(0, fileSystem, &FileSystemControl::IsVirtualRoot);
    const auto recorded = fake->Calls();
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].args, std::vector<std::string>{"true"});
    EXPECT_EQ(recorded[1].args, std::vector<std::string>{"false"});
    EXPECT_EQ(recorded[2].op, "IsVirtualRoot");
}
