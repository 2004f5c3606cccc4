#pragma once

#include "Common/FileSpace/VersionVector.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/KeyUpdateInfo.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace V3Test {

// Keeps snapshot views the way the authoritative store does: as an update handler of the store,
// for every written key whose replaced record (live or deleted) a snapshot's vector covers, it
// adds the kept record (3, id, key, version, creationTime, kind) and its index record to the
// same transaction, once per snapshot and key. Removing a snapshot deletes its kept records.
class SnapshotRecordKeeper
{
public:
    // `shouldKeep` chooses the user keys that snapshots keep; empty: every key.
    explicit SnapshotRecordKeeper(std::shared_ptr<V3::ConsistentKeyStoreBase> store,
                                  std::function<bool(const ConstTuple&)> shouldKeep = {})
        : store(std::move(store))
        , shouldKeep(std::move(shouldKeep))
    {}

    void AddSnapshot(std::uint32_t id, const VersionVector& version) { snapshots[id] = version; }

    // Deletes every kept record of the snapshot with its index record, in one batch.
    void RemoveSnapshot(std::uint32_t id)
    {
        snapshots.erase(id);
        const Tuple begin = V3::MakeSnapshotBeginKey(id);
        const Tuple end = V3::MakeSnapshotEndKey(id);
        const KeyRange range{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())};
        const auto batch = store->CreateWriteBatch();
        for (auto records = store->GetIterator(range); records->IsValid(); records->MoveNext())
        {
            const ConstTuple key(records->GetKey());
            batch->Delete(key.GetMemRange(), records->GetValue());
            const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
            batch->Delete(index.key.GetMemRange(), index.GetValue());
        }
        store->CommitWrites(batch);
        for (auto kept = keptKeys.begin(); kept != keptKeys.end();)
        {
            kept = kept->first == id ? keptKeys.erase(kept) : std::next(kept);
        }
    }

    // The handler to add to the store (local or remote updates).
    V3::KeyUpdateHandler Handler()
    {
        return [this](const V3::KeyUpdateInfo& info, V3::ConsistentWriteBatchBase* batch) {
            Keep(info, *batch);
        };
    }

private:
    void Keep(const V3::KeyUpdateInfo& info, V3::ConsistentWriteBatchBase& batch)
    {
        if (info.previousKey.IsEmpty())
        {
            return;
        }
        const ConstTuple userKey = V3::GetRecordUserKey(info.previousKey);
        if (shouldKeep && !shouldKeep(userKey))
        {
            return;
        }
        const Version version = V3::GetRecordVersion(info.previousKey);
        const Version creationTime = V3::GetRecordCreationTime(info.previousKey);
        const std::uint8_t kind = V3::GetRecordKind(info.previousKey);
        for (const auto& [id, vector] : snapshots)
        {
            if (version.GetCounter() > vector.Get(version.GetNodeId()) ||
                !keptKeys.emplace(id, userKey.ToString()).second)
            {
                continue;
            }
            const Tuple record = MakeTuple(static_cast<std::uint8_t>(V3::RecordKind::Snapshot), id,
                                           userKey, version, creationTime, kind);
            const MemRange value =
                info.previousValue.has_value() ? info.previousValue->GetMemRange() : MemRange();
            batch.Put(record.GetMemRange(), value, std::nullopt);
            const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(record);
            batch.Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
        }
    }

    std::shared_ptr<V3::ConsistentKeyStoreBase> store;
    std::function<bool(const ConstTuple&)> shouldKeep;
    std::map<std::uint32_t, VersionVector> snapshots;
    // (snapshot id, user key text) of every record kept so far.
    std::set<std::pair<std::uint32_t, std::string>> keptKeys;
};

} // namespace V3Test
