#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Call statistics of stored procedures: the number of calls and the microseconds spent in them,
// in total and per procedure name.
struct ProcPerformance
{
    struct Entry
    {
        std::uint64_t calls = 0;
        std::uint64_t microseconds = 0;
    };

    std::uint64_t totalCalls = 0;
    std::uint64_t totalMicroseconds = 0;
    std::unordered_map<std::string, Entry> procedures;
};

// A stage that keeps call statistics of its stored procedures.
class StageProcPerformance
{
public:
    virtual ~StageProcPerformance() = default;

    virtual ProcPerformance GetPerformance() const = 0;
};
