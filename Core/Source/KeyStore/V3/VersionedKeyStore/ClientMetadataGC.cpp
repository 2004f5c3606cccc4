/*
 * Removes deletion records and data garbage-collection markers from a client's store when updates
 * are fetched. OnFetchUpdates does the work: it builds one version test and hands it to
 * CollectRecords for two key ranges. The other overrides do nothing, give a fixed answer or throw.
 */
#include "KeyStore/V3/VersionedKeyStore/ClientMetadataGC.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "KeyStore/V3/VersionedKeyStore/RecordCollection.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <utility>

namespace V3 {

ClientMetadataGC::ClientMetadataGC(Tuple gcMarkerPrefix, ConsistentKeyStoreBase& store)
    : gcMarkerPrefix(std::move(gcMarkerPrefix))
    , store(store)
{}

void ClientMetadataGC::StartGC()
{}

void ClientMetadataGC::OnFetchUpdates(const VersionVector& startTime,
                                      const VersionVector& persistedSyncTime)
{
    // Both vectors must reach the record's counter for its version's node. A record with counter
    // 12 stays while the persisted time is 15 but the start time 11, and becomes collectable once
    // the start time is 12.
    const auto collectable = [&](const ConstTuple& rawKey) {
        const Version version = GetRecordVersion(rawKey);
        return persistedSyncTime.Get(version.GetNodeId()) >= version.GetCounter() &&
               startTime.Get(version.GetNodeId()) >= version.GetCounter();
    };
    const Logger& log = GetDefaultLogger();
    const std::uint64_t deletions =
        CollectRecords(store, MakeKeySpaceBeginKey(RecordKind::Deleted),
                       MakeKeySpaceEndKey(RecordKind::Deleted), collectable, false);
    log.Log(LogLevel::Debug, "Collected ", deletions, " deletion records.");

    // Min and Max after the prefix enclose the user keys that extend it, which keeps other live
    // records out of the scan.
    const Tuple markersBegin =
        MakeUserKeyBeginKey(RecordKind::Live, Tuple(gcMarkerPrefix, TupleElement::Min()));
    const Tuple markersEnd =
        MakeUserKeyEndKey(RecordKind::Live, Tuple(gcMarkerPrefix, TupleElement::Max()));
    const std::uint64_t markers =
        CollectRecords(store, markersBegin, markersEnd, collectable, true);
    log.Log(LogLevel::Debug, "Collected ", markers, " data GC markers.");
}

bool ClientMetadataGC::SkipDeletionRecord(const ConstTuple&)
{
    return true;
}

bool ClientMetadataGC::GetGCTime(VersionVector*)
{
    return false;
}

void ClientMetadataGC::PerformGCIteration(std::uint64_t)
{
    THROW_EXCEPTION(NotImplementedException());
}

void ClientMetadataGC::UpdateSettings(Settings*)
{
    THROW_EXCEPTION(NotImplementedException());
}

} // namespace V3
