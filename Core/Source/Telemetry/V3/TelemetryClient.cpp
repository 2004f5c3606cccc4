#include "Telemetry/V3/TelemetryClient.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/TupleElement.h"
#include "KeyStore/Common/TupleRange.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"
#include "Telemetry/TelemetryKeyValueHelper.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace V3 {

namespace {

// The record kind whose raw keys hold the user key at element 2 rather than element 1.
constexpr std::uint64_t KindWithUserKeyAtTwo = 3;

// The user key inside a raw record key. Throws AssertionFailedException when the raw key does
// not hold a sub-tuple where its kind says.
ConstTuple StoredKeyOf(const ConstTuple& rawKey)
{
    try
    {
        const std::uint64_t index = rawKey.Get(0).ScalarAsUint64() == KindWithUserKeyAtTwo ? 2 : 1;
        const TupleElement element = rawKey.Get(index);
        const TupleElementType type = element.GetType();
        if (type == TupleElementType::Tuple || type == TupleElementType::Tuple8 ||
            type == TupleElementType::Tuple32)
        {
            return ConstTuple(element.AsMemRange());
        }
    }
    catch (const std::exception&)
    {
        // A missing or non-integer kind, a missing element or corrupt bytes: malformed.
    }
    THROW_EXCEPTION(AssertionFailedException());
}

} // namespace

std::vector<V6::TelemetryRecord> TelemetryClient::GetRecords(std::vector<V6::TelemetryKey> keys)
{
    std::vector<TupleRange> ranges;
    ranges.reserve(keys.size());
    for (const V6::TelemetryKey& key : keys)
    {
        Tuple exact = V6::TelemetryKeyValueHelper::MakeKey(key.nodeId, key.metricName);
        ranges.emplace_back(exact, exact);
    }
    VersionVector syncTime;
    FetchRangesOptions options;
    options.useAltSkippedPrefixes = true;
    const std::unique_ptr<TupleIterator> entries = AwaitCall(
        FetchPriority, syncStore, &KeyStoreUpdater::FetchRanges, ranges, &syncTime, options);

    std::vector<V6::TelemetryRecord> records;
    for (; entries && entries->IsValid(); entries->MoveNext())
    {
        const ConstTuple storedKey = StoredKeyOf(entries->GetKey());
        V6::TelemetryRecord record;
        record.metricName = V6::TelemetryKeyValueHelper::GetMetricName(storedKey);
        record.nodeId = V6::TelemetryKeyValueHelper::GetNodeId(storedKey);
        record.value.Assign(entries->GetValue());
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace V3
