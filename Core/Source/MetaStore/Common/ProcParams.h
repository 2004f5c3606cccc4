#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

// Who asked for a stored-procedure call; the store's own calls pass Local. The stages that run
// procedures for the hub give the other values their meaning.
enum class ProcOrigin : std::uint8_t
{
    Local = 0,
};

// The parameters of one stored-procedure call: the procedure's name, two argument tuples that
// each procedure reads in its own way, the limits of its result, the version the caller has
// synchronised up to (absent: everything), and the query fields it shares with a key-range read.
struct ProcParams
{
    static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

    ProcParams() = default;
    ProcParams(std::string procName, Tuple firstArgument, Tuple secondArgument,
               std::uint64_t sizeLimit = Unlimited, std::uint64_t keyLimit = Unlimited,
               std::optional<Version> fetchVersion = std::nullopt)
        : name(std::move(procName))
        , first(std::move(firstArgument))
        , second(std::move(secondArgument))
        , maxSize(sizeLimit)
        , maxKeys(keyLimit)
        , version(fetchVersion)
    {}

    std::string name;
    Tuple first;
    Tuple second;
    // Bytes of result records (all ones: no limit).
    std::uint64_t maxSize = Unlimited;
    // Result records (all ones: no limit).
    std::uint64_t maxKeys = Unlimited;
    std::optional<Version> version;
    // Flag bits read by the components that run the call; the first flag byte starts at 1.
    std::uint8_t flags = 1;
    std::chrono::steady_clock::time_point startTime = std::chrono::steady_clock::now();
    // Copied into the trace events of the call.
    std::uint64_t traceNumber = 0;
};
