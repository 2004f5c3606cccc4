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
    // Counts one refusal of that kind and logs it at error level through the refusal log
    // (GetRefusalLog: the first of a kind at once, "Refused messages without body, count <n>",
    // the others of the period in one summary line), so that a peer sending garbage cannot
    // flood the log.
    static void Count(FrameError error);

    static std::uint64_t Get(FrameError error);

    // The key of the kind in the transport's error listing ("noBody", "headerTooShort", ...).
    static const char* ListingKey(FrameError error);
};
