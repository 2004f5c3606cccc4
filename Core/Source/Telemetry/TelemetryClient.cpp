/*
 * Writes telemetry records to the key store and reads records back through the sync store, both
 * addressed by keys from TelemetryKeyValueHelper. A write goes into one batch whose commit is
 * awaited, so a failure reaches the caller of UpdateRecords. A read starts a fetch per key, waits
 * for the whole group, then turns the answers into records in the order of the keys.
 */
#include "Telemetry/TelemetryClient.h"

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/FutureMessage.h"
#include "Actors/ResumableActorHostBase.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/FetchQuery.h"
#include "MetaStore/Common/FetchResult.h"
#include "MetaStore/Common/Iterators/UnboxedTupleBidirectionalIteratorAdapter.h"
#include "MetaStore/Common/SyncStore.h"
#include "Telemetry/TelemetryKeyValueHelper.h"

#include <memory>
#include <utility>

namespace V6 {

TelemetryClient::TelemetryClient(NodeId nodeId, ActorRef keyStore, ActorRef syncStore,
                                 bool writeEnabled)
    : syncStore(std::move(syncStore))
    , keyStore(std::move(keyStore))
    , nodeId(nodeId)
    , writeEnabled(writeEnabled)
{}

TelemetryClient::~TelemetryClient() = default;

void TelemetryClient::UpdateRecords(const TelemetryRecords& records)
{
    // Checked before the key store is called, so a client without write access sends it nothing.
    if (!writeEnabled)
    {
        return;
    }
    const std::shared_ptr<TupleWriteBatch> batch =
        Actor::AwaitCallAtCurrentPriority(keyStore, &TupleKeyStore::CreateWriteBatch);
    for (const auto& [name, value] : records)
    {
        batch->Put(TelemetryKeyValueHelper::MakeKey(nodeId, name), value);
    }
    Actor::AwaitCallAtCurrentPriority(keyStore, &TupleKeyStore::Commit, batch);
}

std::vector<TelemetryRecord> TelemetryClient::GetRecords(std::vector<TelemetryKey> keys)
{
    // The same futures sit in two lists: pending is given away to the wait, fetches keeps the
    // order of the keys for reading the answers.
    std::vector<FutureRef<FetchResult>> fetches;
    fetches.reserve(keys.size());
    auto pending = std::make_unique<FutureList>();
    for (const TelemetryKey& key : keys)
    {
        const Tuple exact = TelemetryKeyValueHelper::MakeKey(key.nodeId, key.metricName);
        // Both ends of the range are the same key, so another metric of that node cannot match.
        fetches.push_back(CallMethodAsync(*this, FetchPriority, syncStore, &SyncStore::FetchData,
                                          FetchQuery(BoxedRange::FromTuples(exact, exact))));
        pending->push_back(fetches.back());
    }
    if (!pending->empty())
    {
        GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }

    std::vector<TelemetryRecord> records;
    for (const FutureRef<FetchResult>& fetch : fetches)
    {
        FetchResult result = fetch->Get();
        std::unique_ptr<StageIterator>& data = result.data.GetDataOwner();
        // A key without a record shortens the result: for keys A, B, C with B absent the answer is
        // A, C. Callers match by metric name and node id, not by position.
        if (!data)
        {
            continue;
        }
        const UnboxedTupleBidirectionalIteratorAdapter entry(std::move(data));
        if (!entry.IsValid())
        {
            continue;
        }
        const ConstTuple storedKey = entry.GetKey();
        TelemetryRecord record;
        record.metricName = TelemetryKeyValueHelper::GetMetricName(storedKey);
        record.nodeId = TelemetryKeyValueHelper::GetNodeId(storedKey);
        record.value.Assign(entry.GetValue());
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace V6
