#pragma once

// The facade's test rig: a recording fake "FileSystem" actor on a dispatcher of real threads (the
// facade blocks on it from the test thread), and, when a test asks for one, a recording auditor
// on a manual dispatcher that only `AuditEvents()` runs, so that "no event" is a certain answer.
// Each test builds the facade itself (`Build`), after programming the fake's mount options.
//
//     Build(/*isAdmin=*/true);
//     facade->CreateDir("a");
//     EXPECT_EQ(ArgsOf("CreateDir"), (std::vector<std::vector<std::string>>{{"a"}}));

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Audit/AuditFsEvent.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Time/MonotonicClock.h"
#include "Common/Time/TimeProvider.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/RecordingAuditor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace FacadeFixtureSupport {

// "e" followed by a combining acute accent, and the precomposed "é".
inline const std::string decomposedE = "e\xCC\x81";
inline const std::string precomposedE = "\xC3\xA9";

// The exception's own text, without the wrapper's source location.
inline std::string PlainMessage(const std::exception& error)
{
    if (const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapper->GetWhat();
    }
    return error.what();
}

// The events of the facade's tracer as text without their time stamps; consumes them.
inline std::vector<std::string> TakeFacadeEvents()
{
    EventTracer* tracer = EventTracerManager::GetTracer("fs");
    std::ostringstream stream;
    tracer->Dump(stream);
    tracer->Clear();
    std::istringstream lines(stream.str());
    std::vector<std::string> events;
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t utc = line.find(" (UTC) ");
        if (utc != std::string::npos)
        {
            events.push_back(line.substr(utc + 7));
        }
    }
    return events;
}

// The text of what the call throws as E; "no exception" when it returns.
template <typename E>
std::string Thrown(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (const E& error)
    {
        return PlainMessage(error);
    }
    return "no exception";
}

// "Authorization exception." when the facade refuses the call, "passed" when it returns.
inline std::string Refusal(const std::function<void()>& call)
{
    const std::string text = Thrown<AuthorizationException>(call);
    return text == "no exception" ? "passed" : text;
}

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Turns the facade's tracer on for the scope and drops what it held.
class Tracing
{
public:
    Tracing()
    {
        EventTracerManager::Enable();
        EventTracerManager::StartTracer("fs");
        TakeFacadeEvents();
    }
    ~Tracing() { EventTracerManager::Disable(); }
    Tracing(const Tracing&) = delete;
    Tracing& operator=(const Tracing&) = delete;
};

// A steady clock that moves only when told.
class ManualClock : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override
    {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    }
    std::atomic<std::int64_t> nowMs{1'000'000};
};

} // namespace FacadeFixtureSupport

class FacadeFixture : public ::testing::Test
{
protected:
    explicit FacadeFixture(std::size_t threads = 2)
        : system(std::make_unique<ClientDispatcher>(threads))
    {
        fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
            auto actor = std::make_unique<FakeFileSystemActor>();
            fake = actor.get();
            return actor;
        });
    }

    ~FacadeFixture() override
    {
        facade.reset();
        system.StopActor(fileSystem, 30);
        if (auditorRef)
        {
            auditSystem.StopActor(auditorRef, 30);
        }
    }

    // From now on the facades built have an auditor, with audit events switched on.
    void UseAuditor()
    {
        auditorRef =
            auditSystem.CreateActorOf(auditSystem.GetDefaultDispatcher(), "Auditor", [this] {
                auto actor = std::make_unique<RecordingAuditor>();
                auditor = actor.get();
                return actor;
            });
    }

    FileSystemAspectsParams Params(bool isAdmin = false, bool nfd = false,
                                   FilespaceVersion version = FilespaceVersion())
    {
        FileSystemAspectsParams params;
        params.fileSystem = fileSystem;
        params.auditor = auditorRef;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        params.isAdmin = isAdmin;
        params.filespaceVersion = version;
        params.normalizeToNfd = nfd;
        params.timeoutClock = clock;
        return params;
    }

    FileSystemAspects& Build(bool isAdmin = false, bool nfd = false,
                             FilespaceVersion version = FilespaceVersion())
    {
        facade = std::make_unique<FileSystemAspects>(Params(isAdmin, nfd, version));
        fake->SetPerformance(&actorRecord);
        fake->ClearCalls();
        if (auditorRef)
        {
            facade->OnAuditSettingsChanged(true);
            AuditEvents();
            std::lock_guard lock(auditor->mutex);
            auditor->events.clear();
        }
        return *facade;
    }

    // Builds the facade with reads that wait at most `limit` for the actor (see
    // FileSystemAspectsParams::answerLimit), and has the fake answer every entry read that the
    // limit bounds: the entry 7:3 at "docs/a.bin" and its direct link.
    FileSystemAspects& BuildWithAnswerLimit(std::chrono::milliseconds limit)
    {
        FileSystemAspectsParams params = Params();
        params.answerLimit = limit;
        facade = std::make_unique<FileSystemAspects>(params);
        FsEntry entry;
        entry.fileId = FileId(7, 3);
        for (const char* op : {"GetEntry", "GetEntryById", "GetEntryWithParentIdHint"})
        {
            fake->SetResult(op, entry);
        }
        fake->SetResult("GetEntryPath", FileSystem::path("docs/a.bin"));
        fake->SetResult("GetDirectLink", std::string("https://app.zelto.io/l/abc"));
        return *facade;
    }

    // The arguments of the fake's calls of one operation.
    std::vector<std::vector<std::string>> ArgsOf(const std::string& op) const
    {
        std::vector<std::vector<std::string>> found;
        for (const FakeFileSystemActor::Call& call : fake->Calls())
        {
            if (call.op == op)
            {
                found.push_back(call.args);
            }
        }
        return found;
    }

    // Every audit event posted so far, delivered.
    std::vector<AuditFsEvent> AuditEvents()
    {
        auditSystem.RunUntilIdle();
        return auditor->Events();
    }

    // A copy of the facade's statistics.
    FileSystemPerformance Stats() { return facade->GetPerformance(); }

    std::shared_ptr<FacadeFixtureSupport::ManualClock> clock =
        std::make_shared<FacadeFixtureSupport::ManualClock>();
    // What the actor answers to GetPerformance.
    FileSystemPerformance actorRecord;
    TestActorSystem auditSystem;
    RecordingAuditor* auditor = nullptr;
    ActorRef auditorRef;
    ActorSystem system;
    FakeFileSystemActor* fake = nullptr;
    ActorRef fileSystem;
    std::unique_ptr<FileSystemAspects> facade;
};

// One dispatcher thread for the fake actor and a client actor whose fiber calls the facade.
class FacadeFiberFixture : public FacadeFixture
{
protected:
    FacadeFiberFixture()
        : FacadeFixture(1)
    {
        client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); });
    }
    ~FacadeFiberFixture() override { system.StopActor(client, 30); }

    // Runs the function on the client's fiber and waits for its outcome.
    template <typename Function, typename R = std::invoke_result_t<Function&>>
    R OnFiber(Function function)
    {
        std::future<R> future = ActorsTest::SendScript(client, std::move(function));
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
        {
            throw std::runtime_error("no answer in time");
        }
        return future.get();
    }

    ActorRef client;
};
