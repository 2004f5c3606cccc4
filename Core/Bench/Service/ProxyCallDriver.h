#pragma once

// Drives calls of ServiceTest::Probe with a chosen number in flight, for the benchmarks of the
// service proxy and of the roads it calls over:
//
//     ActorRef driver = system.CreateActorOf(dispatcher, "Driver", [] {
//         return std::make_unique<ProxyBench::Driver>();
//     });
//     auto elapsed = ProxyBench::RunRound(driver, proxy, 64, 8192, 60000);

#include "Actors/ResumableActor.h"
#include "Support/Service/ProbeProxy.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ProxyBench {

using Clock = std::chrono::steady_clock;

// Work for the driver: `workers` workers making `callsEach` calls each, one after the other.
// The driver hands each worker its own message, so the workers' calls are in flight together.
class Batch : public Message
{
public:
    Batch(ActorRef target, std::int64_t workers, std::int64_t callsEach, std::int64_t limitMs,
          std::shared_ptr<std::atomic<std::int64_t>> workersLeft)
        : target(std::move(target))
        , workers(workers)
        , callsEach(callsEach)
        , limitMs(limitMs)
        , workersLeft(std::move(workersLeft))
    {}
    ActorRef target;
    std::int64_t workers;
    std::int64_t callsEach;
    std::int64_t limitMs;
    // Shared, as the last worker wakes the caller through it after the caller may have seen 0.
    std::shared_ptr<std::atomic<std::int64_t>> workersLeft;
};

class Driver : public ResumableActor
{
public:
    void OnReceive(std::unique_ptr<Message> message) override
    {
        auto& batch = static_cast<Batch&>(*message);
        if (batch.workers > 1)
        {
            const ActorRef self = GetSelf().lock();
            for (std::int64_t i = 0; i < batch.workers; ++i)
            {
                self->Tell(std::make_unique<Batch>(batch.target, 1, batch.callsEach, batch.limitMs,
                                                   batch.workersLeft),
                           GetHost());
            }
            return;
        }
        std::uint64_t last = 0;
        for (std::int64_t i = 0; i < batch.callsEach; ++i)
        {
            last = AwaitCall(0, batch.target, &ServiceTest::Probe::Call, batch.limitMs);
        }
        benchmark::DoNotOptimize(last);
        if (batch.workersLeft->fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            batch.workersLeft->notify_all();
        }
    }
};

// `calls` calls of the target, `inFlight` at a time, from the driver; returns when all are
// answered. The caller sleeps until the last worker wakes it: a caller spinning on yields would
// take a core from the threads it measures, on a busy machine at every call.
inline Clock::duration RunRound(const ActorRef& driver, const ActorRef& target,
                                std::int64_t inFlight, std::int64_t calls, std::int64_t limitMs)
{
    auto workersLeft = std::make_shared<std::atomic<std::int64_t>>(inFlight);
    const Clock::time_point start = Clock::now();
    driver->Tell(std::make_unique<Batch>(target, inFlight, calls / inFlight, limitMs, workersLeft),
                 nullptr);
    for (std::int64_t left = workersLeft->load(std::memory_order_acquire); left != 0;
         left = workersLeft->load(std::memory_order_acquire))
    {
        workersLeft->wait(left, std::memory_order_acquire);
    }
    return Clock::now() - start;
}

} // namespace ProxyBench
