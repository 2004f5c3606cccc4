#pragma once

// Named debug points: fixed places in the code where a test or a debugging user can inject a
// delay or a failure. A point does nothing unless debug points are enabled process-wide (the
// process configuration key "debug") and an action is armed on it.
//
//     DEBUG_POINT("DbWriteBatch.ApplyAll");
//
// The delay of a point is a plain thread sleep, never a suspension of the caller's fiber: points
// sit inside code (such as an LMDB write transaction) that must finish on the thread it began on.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// What an armed point does when hit.
struct DebugPointAction
{
    enum class Kind
    {
        None,  // count the hit only
        Sleep, // sleep the calling thread for `delay`
        Throw, // throw IoException "Debug point <name>"
    };

    Kind kind = Kind::None;
    std::chrono::milliseconds delay{0};
    // Hits after which the point stops acting; 0: no limit.
    std::uint64_t times = 0;
    // The action runs on every step-th hit (when the count before the hit is a multiple of it).
    std::uint64_t step = 1;
};

// One named point. Thread-safe.
class DebugPoint
{
public:
    explicit DebugPoint(std::string name)
        : name(std::move(name))
    {}

    const std::string& GetName() const { return name; }

    void Arm(const DebugPointAction& newAction)
    {
        std::lock_guard lock(mutex);
        action = newAction;
        armed = true;
        hits = 0;
    }

    void Disarm()
    {
        std::lock_guard lock(mutex);
        armed = false;
    }

    // Hits counted since the point was last armed.
    std::uint64_t GetHitCount() const
    {
        std::lock_guard lock(mutex);
        return hits;
    }

    // Runs the armed action, if any. REQUIRES: debug points are enabled (the caller checks).
    // Throws IoException for a Throw action.
    void Hit()
    {
        DebugPointAction toRun;
        {
            std::lock_guard lock(mutex);
            if (!armed || (action.times != 0 && hits >= action.times))
            {
                return;
            }
            const std::uint64_t before = hits++;
            if (action.step > 1 && before % action.step != 0)
            {
                return;
            }
            toRun = action;
        }
        switch (toRun.kind)
        {
        case DebugPointAction::Kind::None:
            break;
        case DebugPointAction::Kind::Sleep:
            std::this_thread::sleep_for(toRun.delay);
            break;
        case DebugPointAction::Kind::Throw:
            THROW_EXCEPTION(IoException("Debug point " + name));
        }
    }

private:
    const std::string name;
    mutable std::mutex mutex;
    DebugPointAction action;
    bool armed = false;
    std::uint64_t hits = 0;
};

// The process-wide registry of points. Thread-safe.
class DebugPointManager
{
public:
    static DebugPointManager& Instance()
    {
        static DebugPointManager manager;
        return manager;
    }

    bool IsEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }

    // The record of the point named `name`, created on first use; a code site registers once.
    DebugPoint& RegisterPoint(const std::string& name, const char* /*file*/, int /*line*/,
                              const char* /*function*/)
    {
        return GetPoint(name);
    }

    // The record of the point named `name`, created when no site has registered it yet (so that a
    // point can be armed before its code first runs).
    DebugPoint& GetPoint(const std::string& name)
    {
        std::lock_guard lock(mutex);
        auto& point = points[name];
        if (!point)
        {
            point = std::make_unique<DebugPoint>(name);
        }
        return *point;
    }

    // Sets the named condition: with a count, the next `occurrences` questions answer true;
    // without one, every question does until it is cleared.
    void SetCondition(const std::string& condition, std::optional<std::uint64_t> occurrences = {})
    {
        std::lock_guard lock(mutex);
        conditions[condition] = occurrences;
    }

    void ClearCondition(const std::string& condition)
    {
        std::lock_guard lock(mutex);
        conditions.erase(condition);
    }

    // False when the condition is not set; true when it was set without a count; with a count,
    // true while occurrences remain, each true answer using one. Thread-safe.
    bool IsConditionSet(const std::string& condition)
    {
        std::lock_guard lock(mutex);
        const auto found = conditions.find(condition);
        if (found == conditions.end())
        {
            return false;
        }
        auto& remaining = found->second;
        if (!remaining)
        {
            return true;
        }
        if (*remaining == 0)
        {
            return false;
        }
        --*remaining;
        return true;
    }

private:
    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<DebugPoint>> points;
    std::map<std::string, std::optional<std::uint64_t>> conditions;
};

#define DEBUG_POINT(name)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (DebugPointManager::Instance().IsEnabled())                                             \
        {                                                                                          \
            static DebugPoint& ztDebugPoint = DebugPointManager::Instance().RegisterPoint(         \
                name, __FILE__, __LINE__, __PRETTY_FUNCTION__);                                    \
            ztDebugPoint.Hit();                                                                    \
        }                                                                                          \
    } while (false)
