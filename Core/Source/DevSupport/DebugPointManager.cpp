#include "DevSupport/DebugPointManager.h"

#include "Common/Log/Logger.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "DevSupport/DebugActionRegistry.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace DebugPointRegistry {

// Named rather than file-local: Impl holds them as members, and a class with external linkage may
// not hold a type of an unnamed namespace once this file shares a unity batch.
struct PendingArm
{
    DebugAction* action;
    int32_t times;
    int32_t step;
};

struct ConditionEntry
{
    bool hasOccurrence;
    int32_t occurrence;
};

} // namespace DebugPointRegistry

namespace {

template <typename Map>
std::vector<std::string> NamesOf(const Map& map)
{
    std::vector<std::string> names;
    names.reserve(map.size());
    for (const auto& entry : map)
    {
        names.push_back(entry.first);
    }
    return names;
}

} // namespace

class DebugPointManager::Impl : public DebugPointControl, public Logger
{
    using PendingArm = DebugPointRegistry::PendingArm;
    using ConditionEntry = DebugPointRegistry::ConditionEntry;

public:
    Impl()
        : Logger("DebugPointManager")
    {}

    bool IsEnabled() const override { return DebugPointManager::IsEnabled(); }

    uint64_t GetPointsCount() const override
    {
        std::lock_guard lock(mutex);
        return points.size();
    }

    uint64_t GetActionsCount() const override { return actions.GetCount(); }

    uint64_t GetEventsCount() const override
    {
        std::lock_guard lock(mutex);
        return events.size();
    }

    uint64_t GetConditionsCount() const override
    {
        std::lock_guard lock(mutex);
        return conditions.size();
    }

    std::vector<std::string> GetPoints() const override
    {
        std::lock_guard lock(mutex);
        return NamesOf(points);
    }

    std::vector<std::string> GetActions() const override { return actions.GetNames(); }

    std::vector<std::string> GetEvents() const override
    {
        std::lock_guard lock(mutex);
        return NamesOf(events);
    }

    std::vector<std::string> GetConditions() const override
    {
        std::lock_guard lock(mutex);
        return NamesOf(conditions);
    }

    void Arm(const std::string& point, const std::string& action, int32_t times,
             int32_t step) override
    {
        std::lock_guard lock(mutex);
        DebugAction* const foundAction = actions.Find(action);
        if (foundAction != nullptr)
        {
            const auto foundPoint = points.find(point);
            if (foundPoint != points.end())
            {
                foundPoint->second->SetArm(foundAction, times, step);
            }
            else
            {
                pendingArms[point] = PendingArm{foundAction, times, step};
            }
        }
        Log(LogLevel::Info, "Debug point ", point, " armed, action = ", action,
            ", times = ", times == 0 ? std::string("unlimited") : std::to_string(times),
            ", step = ", step);
    }

    void Disarm(const std::string& point) override
    {
        std::lock_guard lock(mutex);
        const auto found = points.find(point);
        if (found != points.end())
        {
            found->second->ClearAction();
        }
        else
        {
            pendingArms.erase(point);
        }
        Log(LogLevel::Info, "Debug point ", point, " disarmed");
    }

    bool TriggerEvent(const std::string& event) override
    {
        EventCallback callback;
        {
            std::lock_guard lock(mutex);
            const auto found = events.find(event);
            if (found == events.end())
            {
                return false;
            }
            callback = found->second;
        }
        // Outside the mutex: the callback may well ask the registry itself.
        callback(event);
        return true;
    }

    void SetCondition(const std::string& condition, std::optional<int32_t> occurrence) override
    {
        std::lock_guard lock(mutex);
#ifdef ZT_DEBUG_POINTS
        conditions.try_emplace(condition,
                               ConditionEntry{occurrence.has_value(), occurrence.value_or(0)});
        Log(LogLevel::Info, "Debug condition ", condition, " set ",
            occurrence ? "with occurrence " + std::to_string(*occurrence)
                       : std::string("without specified occurrence"));
#else
        (void)occurrence;
        Log(LogLevel::Warning, "Debug condition ", condition,
            " not set: this build has no debug points");
#endif
    }

    void ResetCondition(const std::string& condition) override
    {
        std::lock_guard lock(mutex);
        conditions.erase(condition);
        Log(LogLevel::Info, "Debug condition ", condition, " reset");
    }

    bool IsConditionSet(const std::string& condition) override
    {
        std::lock_guard lock(mutex);
        const auto found = conditions.find(condition);
        if (found == conditions.end())
        {
            return false;
        }
        ConditionEntry& entry = found->second;
        if (!entry.hasOccurrence)
        {
            return true;
        }
        if (entry.occurrence == 0)
        {
            return false;
        }
        --entry.occurrence;
        return true;
    }

    DebugPoint* RegisterPoint(const std::string& name, const char* file, int32_t line,
                              const char* function)
    {
        std::lock_guard lock(mutex);
        auto& point = points[name];
        if (point)
        {
            return point.get();
        }
        point = std::make_unique<DebugPoint>(name, file, line, MakeProfilerName(function));
        const auto pending = pendingArms.find(name);
        if (pending != pendingArms.end())
        {
            point->SetArm(pending->second.action, pending->second.times, pending->second.step);
            pendingArms.erase(pending);
        }
        return point.get();
    }

    DebugPoint* FindPoint(const std::string& name) const
    {
        std::lock_guard lock(mutex);
        const auto found = points.find(name);
        return found == points.end() ? nullptr : found->second.get();
    }

    bool RegisterEvent(const std::string& name, EventCallback callback)
    {
        std::lock_guard lock(mutex);
#ifdef ZT_DEBUG_POINTS
        return events.try_emplace(name, std::move(callback)).second;
#else
        (void)name;
        (void)callback;
        return false;
#endif
    }

private:
    mutable std::recursive_mutex mutex;
    std::map<std::string, std::unique_ptr<DebugPoint>> points;
    // Asked for when the manager is made, so that the registry is made first and outlives the
    // manager, whose points hold its actions. Takes its own mutex, always after this one's.
    DebugActionRegistry& actions = DebugActionRegistry::Instance();
    std::unordered_map<std::string, PendingArm> pendingArms;
    std::map<std::string, EventCallback> events;
    std::map<std::string, ConditionEntry> conditions;
};

DebugPointManager::DebugPointManager()
    : impl(std::make_shared<Impl>())
{}

void DebugPointManager::Enable()
{
    if (enabledFlag.exchange(true))
    {
        return;
    }
    Instance();
    GetDefaultLogger().Log(LogLevel::Warning, "Debug manager is enabled!");
}

DebugPointManager& DebugPointManager::Instance()
{
    static DebugPointManager manager;
    return manager;
}

std::shared_ptr<DebugPointControl> DebugPointManager::GetControl() const
{
    return impl;
}

DebugPoint* DebugPointManager::RegisterPoint(const std::string& name, const char* file,
                                             int32_t line, const char* function)
{
    return impl->RegisterPoint(name, file, line, function);
}

DebugPoint* DebugPointManager::FindPoint(const std::string& name) const
{
    return impl->FindPoint(name);
}

bool DebugPointManager::RegisterEvent(const std::string& name, EventCallback callback)
{
    return impl->RegisterEvent(name, std::move(callback));
}

bool DebugPointManager::IsConditionSet(const std::string& condition)
{
    return impl->IsConditionSet(condition);
}

void DebugPointManager::SetCondition(const std::string& condition,
                                     std::optional<int32_t> occurrence)
{
    impl->SetCondition(condition, occurrence);
}

void DebugPointManager::ResetCondition(const std::string& condition)
{
    impl->ResetCondition(condition);
}
