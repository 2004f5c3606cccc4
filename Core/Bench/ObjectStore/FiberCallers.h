#pragma once

// Concurrent callers for the object-store benchmarks: each caller is a fiber on one of a few
// scripted actors, so many calls are in flight at once as in the file store.

#include "Actors/ActorRef.h"
#include "Support/Actors/ScriptedActor.h"

#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <vector>

// Runs `perCaller` calls on each of `callerCount` fibers, spread over `callers`, and waits for all
// of them; `call(self, caller)` makes one call. Returns the wall time taken.
template <typename Call>
std::chrono::nanoseconds RunFiberCallers(const std::vector<ActorRef>& callers, int callerCount,
                                         std::uint64_t perCaller, const Call& call)
{
    std::latch done(callerCount);
    const auto start = std::chrono::steady_clock::now();
    for (int caller = 0; caller < callerCount; ++caller)
    {
        callers[static_cast<std::size_t>(caller) % callers.size()]->Tell(
            std::make_unique<ScriptMessage>([&, caller](ResumableActor& self) {
                for (std::uint64_t n = 0; n < perCaller; ++n)
                {
                    call(self, caller);
                }
                done.count_down();
            }),
            nullptr);
    }
    done.wait();
    return std::chrono::steady_clock::now() - start;
}
