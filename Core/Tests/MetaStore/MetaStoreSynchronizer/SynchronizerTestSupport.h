#pragma once

// A synchroniser stage with a policy the test sets, in the chain the client builds (adapter,
// checksum, index, view, procedures, synchroniser, version, partial values), and builders of
// incoming sync-time index data.

#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/StageKeyRangeData.h"
#include "MetaStore/MetaStore/MetaStoreIndex.h"
#include "MetaStore/MetaStore/MetaStorePartialValues.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"
#include "MetaStore/MetaStore/MetaStoreView.h"
#include "MetaStore/MetaStoreHash/MetaStoreHash.h"
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerCommon.h"
#include "MetaStore/MetaStoreSynchronizer/MetaStoreSynchronizer.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "MetaStore/StageChainTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SyncTest {

using StageChainTest::T;

// Indexes as the client does (this node's App writes under their modification version); asks the
// test's function (none: every update applies); records the hub times it is given.
class TestSynchronizer : public MetaStoreSynchronizer
{
public:
    using Detector = std::function<UpdateKeyComparison(const MetaStoreUpdate&, Version*)>;

    explicit TestSynchronizer(NodeId node, std::uint32_t batchSize = 1000, int flags = 0)
        : MetaStoreSynchronizer(Logger("MetaStore"), "Synchronizer", node, flags, batchSize)
    {}

    Detector detector;
    std::vector<Version> hubTimes;
    Version currentTime;
    std::function<bool(const ConstBoxedKey&, const ConstTuple&)> fetchable;

    using MetaStoreSynchronizer::ApplyRemoteTransactions;
    using MetaStoreSynchronizer::GetGC;
    using MetaStoreSynchronizer::SetConflictPolicy;

    void OnSettingsChanged(const Config::SettingList& /*settings*/) override {}

protected:
    UpdateKeyComparison DetectConflict(const MetaStoreUpdate& update,
                                       Version* ourVersion) const override
    {
        return detector ? detector(update, ourVersion) : UpdateKeyComparison::ApplyIncoming;
    }

    StageIndexBuilder CreateIndexBuilder() override
    {
        return ClientSynchronizerCommon::CreateSyncTimeIndexBuilder(GetNodeId());
    }

    bool IsFetchableKey(const ConstBoxedKey& key, const ConstTuple& filter) override
    {
        return fetchable ? fetchable(key, filter) : true;
    }

    void UpdateHubTimeLocal(const Version& time) override { hubTimes.push_back(time); }
    Version GetRemoteTime(NodeId /*node*/) const override { return Version(); }
    Version GetCurrentTime() override { return currentTime; }
};

// A checksum mismatch fails the operation that finds it; `fresh` skips the open-time check of a
// store that has just been created.
inline MetaStoreHashParams HashParams(bool fresh = true)
{
    MetaStoreHashParams params;
    params.startWithEmptyMetadata = fresh;
    params.corruptionCallback = [](KeyStoreCorruptionError, const std::string& message) {
        throw std::runtime_error("checksum: " + message);
    };
    return params;
}

// The client's chain with `synchronizer` in its place, bottom first; versionFlags 1 makes the
// version stage read-only (it then registers no GC filter).
inline std::vector<std::shared_ptr<MetaStoreStage>>
ClientChain(const std::shared_ptr<MetaStoreSynchronizer>& synchronizer, NodeId node,
            int versionFlags = 0)
{
    const Logger log("MetaStore");
    return {std::make_shared<MetaStoreHash>(log, HashParams()),
            std::make_shared<MetaStoreIndex>(log),
            std::make_shared<MetaStoreView>(log),
            std::make_shared<MetaStoreProcedure>(log),
            synchronizer,
            std::make_shared<MetaStoreVersion>(log, node, versionFlags),
            std::make_shared<MetaStorePartialValues>(log)};
}

// An App value with the given version data, as a hub transaction carries it.
inline BoxedValue AppValue(const std::string& value, const Version& syncTime,
                           const Version& modified)
{
    BoxedValue boxed = BoxedValue::FromValue(T(value));
    boxed.SetSTime(syncTime);
    boxed.SetMTime(modified);
    boxed.SetState(ConstBoxedValue::LiveState);
    return boxed;
}

inline BoxedKey AppKey(const std::string& key)
{
    return BoxedKey(KeySpaces::App, T(key));
}

// Incoming sync-time index data: entries in key order over the range of the transactions'
// versions (or the given range).
class IncomingData
{
public:
    void Add(const Version& transaction, const std::string& key, const BoxedValue& value)
    {
        entries.push_back(SyncTimeIndex::MakeEntry(transaction, AppKey(key), value));
    }

    StageKeyRangeData Build(const Version& from, const Version& to) const
    {
        return Build(SyncTimeIndex::MakeRange(from, to));
    }

    StageKeyRangeData Build(const BoxedRange& range) const
    {
        std::vector<BoxedKeyValue> sorted = entries;
        std::sort(sorted.begin(), sorted.end(),
                  [](const BoxedKeyValue& left, const BoxedKeyValue& right) {
                      return left.key < right.key;
                  });
        std::size_t next = 0;
        auto iterator = std::make_unique<StagePersistentIterator>(
            [&sorted, &next]() { return next < sorted.size() ? sorted[next++] : BoxedKeyValue(); },
            nullptr);
        return StageKeyRangeData(range, std::move(iterator), Tuple());
    }

private:
    std::vector<BoxedKeyValue> entries;
};

} // namespace SyncTest
