#pragma once

// A preloader under test on a host actor of its own, over the scripted file system of
// PreloadFakes.h, with a controller that holds every IO until the test answers it.

#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/Log/Logger.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Preloader/PreloadController.h"
#include "FileSystem/Preloader/Preloader.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace PreloadTest {

// Keeps the IOs a preloader issues, in issue order, until the test answers them, and counts the
// finish reports.
class HeldController : public PreloadController
{
public:
    enum class Kind
    {
        Fetch,
        PinRanges,
        UnpinRanges,
        Unpin,
    };

    struct Held
    {
        Kind kind = Kind::Fetch;
        std::shared_ptr<BlockStore::GetRequest> request;
        RequestCallback onDone;
        RequestCallback onRetry;
        std::vector<TupleRange> ranges;
        FileId id;
        Callback done;
        Callback failed;
    };

    void FetchAsync(std::shared_ptr<BlockStore::GetRequest> request, RequestCallback onDone,
                    RequestCallback onRetry) override
    {
        Held io;
        io.request = std::move(request);
        io.onDone = std::move(onDone);
        io.onRetry = std::move(onRetry);
        Hold(std::move(io));
    }
    void OnPreloaderFinished(Preloader*) override { ++finished; }
    void UnpinAsync(const FileId& id, Callback onDone) override
    {
        Held io;
        io.kind = Kind::Unpin;
        io.id = id;
        io.done = std::move(onDone);
        Hold(std::move(io));
    }
    void PinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                   const Callback& onFailure) override
    {
        HoldRanges(Kind::PinRanges, ranges, onDone, onFailure);
    }
    void UnpinRanges(const std::vector<TupleRange>& ranges, const Callback& onDone,
                     const Callback& onFailure) override
    {
        HoldRanges(Kind::UnpinRanges, ranges, onDone, onFailure);
    }

    // Answers the held IO at `index` (the oldest by default) as done, or as failed: a fetch is
    // then handed back for a retry, a range IO fails.
    void CompleteOne(std::size_t index = 0, bool fail = false)
    {
        Held io = std::move(held.at(index));
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
        if (io.kind == Kind::Fetch)
        {
            (fail ? io.onRetry : io.onDone)(io.request);
            return;
        }
        (fail && io.failed ? io.failed : io.done)();
    }

    std::vector<Held> held;
    // Every IO ever issued, in order.
    std::vector<Held> issued;
    int finished = 0;

private:
    void HoldRanges(Kind kind, const std::vector<TupleRange>& ranges, const Callback& onDone,
                    const Callback& onFailure)
    {
        Held io;
        io.kind = kind;
        io.ranges = ranges;
        io.done = onDone;
        io.failed = onFailure;
        Hold(std::move(io));
    }
    void Hold(Held io)
    {
        issued.push_back(io);
        held.push_back(std::move(io));
    }
};

class PreloaderFixture : public ::testing::Test
{
public:
    static constexpr std::uint64_t BlockSize = 4096;

protected:
    PreloaderFixture()
        : version(FilespaceVersion::V10)
        , logger("PreloaderTest")
    {
        FilespaceBlockSize::Set(BlockSize);
        fileSystem = std::make_shared<ActorRef>(
            system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                 [] { return std::make_unique<FakePreloadFileSystem>(); }));
        host = system.CreateActorOf(system.GetDefaultDispatcher(), "Preloader",
                                    [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~PreloaderFixture() override
    {
        // Preloaders hold events of the host: they go before it.
        Run([this] { preloader.reset(); });
        system.Stop(10);
        FilespaceBlockSize::Set(0);
    }

    void Fs(const std::function<void(FakePreloadFileSystem&)>& edit)
    {
        ActorsTest::RunInActor<FakePreloadFileSystem>(system, *fileSystem, edit);
    }

    Preloader::Params Params(PreloadType type, const FileId& rootId)
    {
        Preloader::Params params;
        params.logger = &logger;
        params.controller = &controller;
        params.fileSystem = fileSystem;
        params.type = type;
        Fs([&](FakePreloadFileSystem& fs) {
            params.entry.entry = fs.nodes.at(rootId).entry;
            params.entry.path = fs.nodes.at(rootId).path;
        });
        return params;
    }

    // Runs the work as a task of the host actor, where preloaders live and may await.
    void Run(const std::function<void()>& work)
    {
        host->Tell(std::make_unique<ScriptMessage>([work](ResumableActor&) { work(); }), nullptr);
        system.RunUntilIdle();
    }

    // Builds the preloader on the host and starts it.
    void Make(const std::function<std::unique_ptr<Preloader>()>& build)
    {
        Run([&] {
            preloader = build();
            preloader->Start();
        });
    }

    // Issues until the preloader has nothing more to issue, answering every IO as done; the
    // names of the entries made current, in order. A preloader that keeps issuing fails the test.
    std::vector<std::string> Walk()
    {
        std::vector<std::string> names;
        Run([&] {
            for (int turns = 0; preloader->TryIssueIo(); ++turns)
            {
                if (turns == 10000)
                {
                    ADD_FAILURE() << "the preloader never runs out of IO";
                    return;
                }
                if (names.empty() || names.back() != preloader->GetCurrent()->entry.name)
                {
                    names.push_back(preloader->GetCurrent()->entry.name);
                }
                while (!controller.held.empty())
                {
                    controller.CompleteOne();
                }
            }
        });
        return names;
    }

    ScopedFilespaceVersion version;
    Logger logger;
    TestActorSystem system;
    std::shared_ptr<ActorRef> fileSystem;
    ActorRef host;
    HeldController controller;
    std::unique_ptr<Preloader> preloader;
};

} // namespace PreloadTest
