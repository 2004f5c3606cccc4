#pragma once

#include "Actors/ActorRef.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

// Runs cache calls on an actor's fiber, where page-store reads and writes may suspend, and waits
// up to 30 seconds for them, stepping the test actor system meanwhile: the page file's
// completions arrive from the file accessor's threads. Returns the call's result or rethrows what
// it threw.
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
