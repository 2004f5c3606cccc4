#pragma once

// A question for audit records: the half-open time range from <= timestamp < to (microseconds
// since the Unix epoch), and how many records one answer may hold at most.

#include <cstdint>

struct AuditQuery
{
    std::uint64_t from = 0;
    std::uint64_t to = 0;
};

struct AuditQueryLimiter
{
    std::uint64_t maxRecords = 0;
};
