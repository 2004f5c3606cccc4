#pragma once

// Runs a test's code on the fiber of an actor of a TestActorSystem, so that it can await futures
// that other threads answer (the HTTP engine's); the test thread pumps the dispatcher until the
// code has finished, at most 60 s.
//
//     AwaitingRig rig;
//     rig.Run([&] { info = rig.Await(S3LowLevelHelper::HeadObjectAsync(client, ..., rig.Self(),
//     {})); });

#include "Actors/Actor.h"
#include "Actors/CallableActor.h"
#include "Actors/ResumableActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

class AwaitRunner
{
public:
    virtual ~AwaitRunner() = default;
    virtual void RunBody(std::function<void()> body) = 0;
};

class AwaitingActor final : public CallableActor<AwaitRunner>
{
public:
    void RunBody(std::function<void()> body) override { body(); }
};

class AwaitingRig
{
public:
    AwaitingRig()
        : actor(system.CreateActorOf(system.GetDefaultDispatcher(), "Awaiting",
                                     [] { return std::make_unique<AwaitingActor>(); }))
    {
        system.RunUntilIdle();
    }

    // Runs `body` on the actor; rethrows what it throws.
    void Run(std::function<void()> body)
    {
        std::future<void> done =
            ActorsTest::SendCall(0, actor, &AwaitRunner::RunBody, std::move(body));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;)
        {
            system.RunUntilIdle();
            if (done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("AwaitingRig: the body did not finish in time");
            }
        }
        done.get();
    }

    // Pumps the actors until the future (of a call sent from the test thread) is ready; returns
    // its value or rethrows its failure. Throws std::runtime_error after `limit` of real time.
    template <typename R>
    R Pump(std::future<R>& future, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            system.RunUntilIdle();
            if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready)
            {
                return future.get();
            }
            if (std::chrono::steady_clock::now() > deadline)
            {
                throw std::runtime_error("AwaitingRig: no answer in time");
            }
        }
    }

    // Calls the method on the target from the test thread and pumps until it answers.
    template <typename Method, typename... Args>
    auto Call(const ActorRef& target, Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, target, method, std::forward<Args>(args)...);
        return Pump(future);
    }

    // REQUIRES: called inside a body given to Run.
    template <typename T>
    static T Await(const FutureRef<T>& future)
    {
        return static_cast<Actor&>(*CurrentActor()).Await(future);
    }

    ActorRefWeak Self() const { return actor; }

    TestActorSystem system;
    ActorRef actor;
};
