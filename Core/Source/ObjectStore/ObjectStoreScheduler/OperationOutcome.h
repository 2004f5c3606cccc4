#pragma once

#include <cstdint>

// How one object-store operation (or one failed attempt that is retried) ended, as the congestion
// windows and the connection state are told. Cancelled carries no information: its consumers
// change nothing.
enum class OperationOutcome : std::int32_t
{
    Failed = 0,
    Succeeded = 1,
    Cancelled = 2,
};
