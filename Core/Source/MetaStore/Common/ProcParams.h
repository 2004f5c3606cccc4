#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <optional>
#include <string>

// The parameters of one stored-procedure call: the procedure's name, two argument tuples that
// each procedure reads in its own way, the byte-size and key-count limits of its answer (all ones:
// no limit), the version the caller has synchronised up to (none: the store's default), the
// query flags it shares with a key-range read, the steady-clock time it was made and the trace
// number that the metadata store actor copies into its trace events.
struct ProcParams
{
    static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

    ProcParams() = default;

    // Copies both tuples.
    ProcParams(std::string name, const ConstTuple& arguments, const ConstTuple& extraArguments,
               std::uint64_t sizeLimit = Unlimited, std::uint64_t keyLimit = Unlimited,
               std::optional<Version> version = std::nullopt);

    std::string procName;
    Tuple args;
    Tuple extraArgs;
    std::uint64_t maxSize = Unlimited;
    std::uint64_t maxKeys = Unlimited;
    std::optional<Version> fetchVersion;
    std::uint8_t flags = 1;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
    std::uint64_t traceNumber = 0;
};

// "ProcParams(name=" name ", args=" tuple ", extraArgs=" tuple ", maxSize=" n ", maxKeys=" n
// ", fetchVersion=" version or "none" ")".
std::ostream& operator<<(std::ostream& stream, const ProcParams& params);

// Who asks for a procedure call; passed with the call to the stages. The store's own calls pass
// Local, calls a synchroniser stage passes on for another store pass Synchronizer.
enum class ProcOrigin : std::uint8_t
{
    Local = 0,
    Synchronizer = 1,
};
