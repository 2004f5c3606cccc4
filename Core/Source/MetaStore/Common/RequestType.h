#pragma once

#include <cstdint>
#include <iosfwd>

// Whether a remote fetch serves a waiting reader or a prefetch.
enum class RequestType : std::uint8_t
{
    ClientRequest = 0,
    PrefetchRequest = 1,
};

// Writes "ClientRequest" or "PrefetchRequest" (also for any larger value).
std::ostream& RequestKindName(std::ostream& stream, RequestType type);
