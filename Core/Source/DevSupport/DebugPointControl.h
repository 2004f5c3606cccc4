#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The operator's interface of the debug-point registry (see DebugPointManager): list, arm and
// disarm points, fire events, set and ask conditions. Every list is in ascending byte order.
// Thread-safe.
class DebugPointControl
{
public:
    virtual ~DebugPointControl() = default;

    virtual bool IsEnabled() const = 0;
    virtual uint64_t GetPointsCount() const = 0;
    virtual uint64_t GetActionsCount() const = 0;
    virtual uint64_t GetEventsCount() const = 0;
    virtual uint64_t GetConditionsCount() const = 0;
    virtual std::vector<std::string> GetPoints() const = 0;
    virtual std::vector<std::string> GetActions() const = 0;
    virtual std::vector<std::string> GetEvents() const = 0;
    virtual std::vector<std::string> GetConditions() const = 0;

    // Arms the point with the named action: it runs on every step-th of the first `times` hits
    // (times 0: no limit; negative: never). A point not registered yet is armed when its first
    // place runs. An unknown action changes nothing.
    virtual void Arm(const std::string& point, const std::string& action, int32_t times,
                     int32_t step) = 0;
    // Disarms a registered point, or cancels the arm waiting for an unregistered one.
    virtual void Disarm(const std::string& point) = 0;
    // Runs the event's callback on the calling thread; false when there is no such event.
    virtual bool TriggerEvent(const std::string& event) = 0;
    // Sets the condition: without an occurrence it answers true until reset; with one, that many
    // questions answer true. A condition already set keeps its remaining count.
    virtual void SetCondition(const std::string& condition,
                              std::optional<int32_t> occurrence = std::nullopt) = 0;
    virtual void ResetCondition(const std::string& condition) = 0;
    // Asks the condition, using up one occurrence of a counted one.
    virtual bool IsConditionSet(const std::string& condition) = 0;
};
