#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

// Calls of one stored procedure and the microseconds spent in them.
struct ProcCallStats
{
    std::uint64_t calls = 0;
    std::uint64_t microseconds = 0;
};

// The call statistics of the stored procedures: totals over all of them, and per procedure name.
struct ProcPerformance
{
    std::uint64_t totalCalls = 0;
    std::uint64_t totalMicroseconds = 0;
    std::unordered_map<std::string, ProcCallStats> procedures;
};

// A stage that counts stored-procedure calls.
class StageProcPerformance
{
public:
    virtual ~StageProcPerformance() = default;

    virtual ProcPerformance GetPerformance() = 0;
};
