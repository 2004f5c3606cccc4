#pragma once

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <functional>
#include <ostream>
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

// Equal when the kinds are equal and, for a fetch, the ranges are equal, or, for a procedure, the
// names are equal and the argument tuples compare equal. Two requests for nothing are equal.
template <typename Range>
bool operator==(const FetchRequest<Range>& left, const FetchRequest<Range>& right)
{
    if (left.kind != right.kind)
    {
        return false;
    }
    switch (left.kind)
    {
    case FetchRequest<Range>::FetchRange:
        return left.range == right.range;
    case FetchRequest<Range>::RunProcedure:
        return left.procName == right.procName && left.procArgs.Compare(right.procArgs) == 0;
    default:
        return true;
    }
}

// For a fetch the range's text, for a procedure its name followed by the argument tuple's text,
// for nothing an empty text.
template <typename Range>
std::ostream& operator<<(std::ostream& stream, const FetchRequest<Range>& request)
{
    if (request.kind == FetchRequest<Range>::FetchRange)
    {
        stream << request.range;
    }
    else if (request.kind == FetchRequest<Range>::RunProcedure)
    {
        stream << request.procName << request.procArgs;
    }
    return stream;
}

// Decides the request for the missing ranges; the number is passed through unchanged. The
// stages' form is StageRequestBuilder (StageRequestBuilder.h).
using RequestBuilder =
    std::function<FetchRequest<TupleRange>(const std::vector<TupleRange>&, std::uint32_t)>;
