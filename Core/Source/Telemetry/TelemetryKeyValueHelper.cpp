/*
 * Builds the three-element keys of telemetry records and reads the node id and metric name back
 * out of them. MakeKey(7, "cpu") gives (13, 7, "cpu"), from which GetNodeId takes 7 and
 * GetMetricName "cpu". Both readers go through ElementOfType, which turns a missing, mistyped or
 * undecodable element into an empty result, and they throw on that; neither compares element 0
 * with KeyMark.
 */
#include "Telemetry/TelemetryKeyValueHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleElement.h"

#include <initializer_list>
#include <optional>
#include <stdexcept>

namespace V6 {

namespace {

// The element at the index when the key has it and it is of one of the types; else null.
std::optional<TupleElement> ElementOfType(const ConstTuple& key, std::uint64_t index,
                                          std::initializer_list<TupleElementType> types)
{
    try
    {
        // Count is one past the last index: a key of two elements has no element 2.
        if (key.Count() <= index)
        {
            return std::nullopt;
        }
        const TupleElement element = key.Get(index);
        for (const TupleElementType type : types)
        {
            if (element.GetType() == type)
            {
                return element;
            }
        }
    }
    catch (const std::out_of_range&)
    {
        // Corrupt bytes: as malformed as a missing element.
    }
    return std::nullopt;
}

} // namespace

Tuple TelemetryKeyValueHelper::MakeKey(NodeId nodeId, const std::string& metricName)
{
    // The cast fixes the element's type as uint32, the one type GetNodeId accepts.
    return MakeTuple(KeyMark, static_cast<std::uint32_t>(nodeId), metricName);
}

NodeId TelemetryKeyValueHelper::GetNodeId(const ConstTuple& key)
{
    const auto element = ElementOfType(key, 1, {TupleElementType::UInt32});
    if (!element)
    {
        THROW_EXCEPTION(AssertionFailedException());
    }
    return NodeId(static_cast<std::uint32_t>(element->GetWord()));
}

std::string TelemetryKeyValueHelper::GetMetricName(const ConstTuple& key)
{
    const auto element = ElementOfType(
        key, 2, {TupleElementType::Text, TupleElementType::Text8, TupleElementType::Text32});
    if (!element)
    {
        THROW_EXCEPTION(AssertionFailedException());
    }
    return element->TextAsString();
}

} // namespace V6
