#pragma once

#include <cstdint>
#include <string>

// Named signed 64-bit counters that every node of a filespace shares and changes atomically. The
// hub's atomic counter service stands behind the remote implementation (AtomicCounterProxy); the
// node identity draws its node index from the counter "NodeIndex".
class AtomicCounterBase
{
public:
    virtual ~AtomicCounterBase() = default;

    // The counter `name` takes `value`; returns the value the counter's keeper answers.
    virtual std::int64_t Exchange(const std::string& name, std::int64_t value) = 0;
    // The counter `name` grows by `value`; returns the value the counter's keeper answers (the
    // hub answers the new value).
    virtual std::int64_t Increment(const std::string& name, std::int64_t value) = 0;
    // The counter `name` becomes at least `value`; returns the counter's value.
    virtual std::int64_t ClampToMin(const std::string& name, std::int64_t value) = 0;
    // How many node ids at the top of the range are kept back from assignment.
    virtual void SetNodeIdReservedCount(std::int64_t count) = 0;
};
