#pragma once

// The process-wide fault-injection registry. Code carries three kinds of named instrumentation:
//
//     DEBUG_POINT("DbWriteBatch.ApplyAll");          // a place an operator can arm with an action
//     if (IsDebugConditionSet("SlowDownDaemonStop")) // a switch an operator can set
//     DebugPointManager::Instance().RegisterEvent("X.Y", callback); // a callback to fire
//
// All of it is dormant until DebugPointManager::Enable; a disabled place costs one relaxed load
// of a flag. The actions, arming, conditions and events exist only in builds configured with the
// debug-point option (ZT_DEBUG_POINTS, on for builds with tests): elsewhere DEBUG_POINT compiles to
// nothing and the registry refuses to arm, so no request can make the process crash or stall.
//
// Names: points and events are dotted component and place names ("ObjectStore.GetObject");
// conditions are CamelCase phrases, some dotted.

#include "DevSupport/DebugPointControl.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DebugAction;

// The record of one point name, shared by every place that registers it. The arming fields are
// atomics, so that a hit reads them without a lock (a hit racing with Arm may mix old and new).
class DebugPoint
{
public:
    DebugPoint(std::string name, std::string file, int32_t line, std::string function)
        : name(std::move(name))
        , file(std::move(file))
        , line(line)
        , function(std::move(function))
    {}

    const std::string& GetName() const { return name; }
    const std::string& GetFile() const { return file; }
    int32_t GetLine() const { return line; }
    const std::string& GetFunction() const { return function; }
    int32_t GetHits() const { return hits.load(std::memory_order_relaxed); }

    // The hit rule: runs the armed action on every step-th of the first `times` hits. Lock-free;
    // concurrent hits may lose counts. Whatever the action throws leaves through the caller.
    void Hit()
    {
        DebugAction* const current = action.load(std::memory_order_acquire);
        if (current == nullptr)
        {
            return;
        }
        const int32_t limit = times.load(std::memory_order_relaxed);
        const int32_t before = hits.load(std::memory_order_relaxed);
        if (limit != 0 && before >= limit)
        {
            return;
        }
        hits.store(static_cast<int32_t>(static_cast<uint32_t>(before) + 1u),
                   std::memory_order_relaxed);
        const int32_t every = step.load(std::memory_order_relaxed);
        if (every == 0 || before % every == 0)
        {
            Fire(*current);
        }
    }

    // REQUIRES: the registry's mutex is held.
    void SetArm(DebugAction* newAction, int32_t newTimes, int32_t newStep)
    {
        times.store(newTimes, std::memory_order_relaxed);
        step.store(newStep, std::memory_order_relaxed);
        hits.store(0, std::memory_order_relaxed);
        action.store(newAction, std::memory_order_release);
    }

    // REQUIRES: the registry's mutex is held.
    void ClearAction() { action.store(nullptr, std::memory_order_release); }

private:
    void Fire(DebugAction& current) const;

    const std::string name;
    const std::string file;
    const int32_t line;
    const std::string function;
    // Owned by the action registry (DebugActionRegistry.h), which outlives every hit.
    std::atomic<DebugAction*> action{nullptr};
    std::atomic<int32_t> times{0};
    std::atomic<int32_t> step{1};
    std::atomic<int32_t> hits{0};
};

// The singleton that owns the registry.
class DebugPointManager
{
public:
    using EventCallback = std::function<void(const std::string&)>;

    // Sets the process-wide enabled flag (never cleared) and writes "Debug manager is enabled!"
    // at warning level; no effect when already enabled.
    static void Enable();
    static bool IsEnabled() { return enabledFlag.load(std::memory_order_relaxed); }
    static DebugPointManager& Instance();

    std::shared_ptr<DebugPointControl> GetControl() const;

    // The record of the name, created (and armed by a pending arm) on the first call; its file,
    // line and function are those of the first caller. Valid for the life of the process.
    DebugPoint* RegisterPoint(const std::string& name, const char* file, int32_t line,
                              const char* function);
    // The record of a registered point, or null.
    DebugPoint* FindPoint(const std::string& name) const;
    // Enters the callback when the name is free and returns true; else keeps the old one.
    bool RegisterEvent(const std::string& name, EventCallback callback);

    // The registry's own answer, whatever the enabled flag (conditions are set only by tests and
    // through the debug route, which exists only while debugging is on).
    bool IsConditionSet(const std::string& condition);
    void SetCondition(const std::string& condition,
                      std::optional<int32_t> occurrence = std::nullopt);
    void ResetCondition(const std::string& condition);
    // The earlier name of ResetCondition.
    void ClearCondition(const std::string& condition) { ResetCondition(condition); }

    class Impl;

private:
    DebugPointManager();

    static inline std::atomic<bool> enabledFlag{false};
    std::shared_ptr<Impl> impl;
};

// How an asking place reads a condition: false while the registry is disabled.
inline bool IsDebugConditionSet(const std::string& condition)
{
    return DebugPointManager::IsEnabled() &&
           DebugPointManager::Instance().IsConditionSet(condition);
}

#ifdef ZT_DEBUG_POINTS
#define DEBUG_POINT(name)                                                                          \
    do                                                                                             \
    {                                                                                              \
        if (DebugPointManager::IsEnabled())                                                        \
        {                                                                                          \
            static DebugPoint* const ztDebugPoint = DebugPointManager::Instance().RegisterPoint(   \
                name, __FILE__, __LINE__, __PRETTY_FUNCTION__);                                    \
            ztDebugPoint->Hit();                                                                   \
        }                                                                                          \
    } while (false)
#else
#define DEBUG_POINT(name)                                                                          \
    do                                                                                             \
    {                                                                                              \
    } while (false)
#endif
