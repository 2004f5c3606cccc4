#pragma once

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// Records in the filespace's key-value store when the logged-in user last changed something
// through this client: one record per user (the user-activity key space), written at most once per
// threshold period so that a busy client does not add a write to every operation. The file-system
// actor owns one and calls UpdateLastActivity at the start of each changing operation.
//
// Used on one actor's fibers only; no lock. Two fibers may both find the period over while the
// first one's write is suspended and write nearly the same time twice, which is harmless.
class UserActivityTracker
{
public:
    // Microseconds since the Unix epoch; the system clock unless a test injects its own.
    using Clock = std::function<std::int64_t()>;

    // The process-wide period between two writes, in seconds, at start.
    static constexpr std::int64_t DefaultThresholdSeconds = 1800;
    // The period once the debug condition "UserActivity.ReduceThreshold" has been seen set.
    static constexpr std::int64_t ReducedThresholdSeconds = 10;

    // `keyStore` serves TupleKeyStore (throws InvalidArgumentException when empty); the key of the
    // record is made of principalText1, principalText2 and principalNumber. secondNumber is the
    // file-system actor's and is only carried.
    UserActivityTracker(ActorRef keyStore, std::string principalText1, std::string principalText2,
                        std::uint32_t principalNumber, std::uint32_t secondNumber,
                        Clock clock = nullptr);

    // Writes the current time (milliseconds since the epoch) as the user's activity record when
    // the threshold period has passed since the last write of this tracker (always on the first
    // call). Suspends the calling actor's fiber while writing; blocks outside an actor. Throws
    // what the key store throws; the time of the last write then stays as it was, so the next
    // call tries again.
    void UpdateLastActivity();

    // The time of the last write, microseconds since the epoch; 0 before the first.
    std::int64_t GetLastUpdate() const { return lastUpdate; }
    std::uint32_t GetSecondNumber() const { return secondNumber; }

    static std::int64_t GetThresholdSeconds() { return thresholdSeconds.load(); }
    // For tests only: the process never sets the reduced period back by itself.
    static void RestoreDefaultThreshold() { thresholdSeconds.store(DefaultThresholdSeconds); }

private:
    std::int64_t lastUpdate = 0;
    ActorRef keyStore;
    std::string principalText1;
    std::string principalText2;
    std::uint32_t principalNumber;
    std::uint32_t secondNumber;
    Clock clock;
    Logger logger{"UserActivityTracker"};

    static inline std::atomic<std::int64_t> thresholdSeconds{DefaultThresholdSeconds};
};
