#pragma once

#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/TupleRange.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What the metadata cache should fetch from the hub for a set of missing ranges: nothing, one
// range, or the result of a stored procedure run on the hub. Range is TupleRange on the store's
// side and BoxedRange on the stages' side.
template <typename Range>
struct FetchRequest
{
    static constexpr std::uint8_t Nothing = 0;
    static constexpr std::uint8_t FetchRange = 1;
    static constexpr std::uint8_t RunProcedure = 2;

    std::uint8_t kind = Nothing;
    Range range;
    std::string procName;
    Tuple procArgs;
};

// Decides the request for the missing ranges; the number is passed through unchanged.
using RequestBuilder =
    std::function<FetchRequest<TupleRange>(const std::vector<TupleRange>&, std::uint32_t)>;
using StageRequestBuilder =
    std::function<FetchRequest<BoxedRange>(const std::vector<BoxedRange>&, std::uint32_t)>;
