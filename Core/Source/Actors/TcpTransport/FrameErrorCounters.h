#pragma once

#include <cstdint>

// The kinds of received frame that the frame checks refuse.
enum class FrameError
{
    NoBody,
    HeaderTooShort,
    InvalidMessageType,
    BodyTooLong,
    InvalidOptHeader,
    InvalidHeaderLength,
    // A compressed body that claims more than MaxTcpBodyLength bytes or does not expand to exactly
    // the length it claims.
    InvalidCompressedBody,
};

// Process-wide counts of refused frames, one per kind, never reset while the process runs.
// Thread-safe: each count is one atomic; a listing reads them one after another.
class FrameErrorCounters
{
public:
    // Counts one refusal of that kind. The 1st, 26th, 51st ... refusal of a kind is logged at
    // error level on the default logger ("Received <count> messages without body"), so that a
    // peer sending garbage cannot flood the log.
    static void Count(FrameError error);

    static std::uint64_t Get(FrameError error);

    // The key of the kind in the transport's error listing ("noBody", "headerTooShort", ...).
    static const char* ListingKey(FrameError error);
};
