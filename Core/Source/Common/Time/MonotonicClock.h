#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A steady clock in microseconds that also remembers one point in time (the steady reading at
// the last hub time sample). An interface, so that tests and instrumented runs can substitute
// another time source.
class MonotonicClockBase
{
public:
    virtual ~MonotonicClockBase() = default;

    // Microseconds of a steady clock; never decreases.
    virtual std::int64_t Now() = 0;

    // The value last stored by SetSyncTime (0 until then).
    virtual std::int64_t GetSyncTime() = 0;

    virtual void SetSyncTime(std::int64_t syncTime) = 0;
};

// The process's steady clock. Not thread-safe: the owner serialises calls.
class MonotonicClock : public MonotonicClockBase
{
public:
    std::int64_t Now() override;
    std::int64_t GetSyncTime() override;
    void SetSyncTime(std::int64_t syncTime) override;

private:
    std::int64_t syncTime = 0;
};

// Makes the clock of the component with the given name.
using MonotonicClockFactory =
    std::function<std::unique_ptr<MonotonicClockBase>(const std::string&)>;

// The default factory: a MonotonicClock, whatever the name.
std::unique_ptr<MonotonicClockBase> CreateMonotonicClock(const std::string& name);
