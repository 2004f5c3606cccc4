#pragma once

#include "MetaStore/MetaStoreSynchronizer/MetaStoreSynchronizer.h"

#include <functional>
#include <map>
#include <vector>

// The synchroniser stage of the stand-in hub (node 0). Its rules, the team's own:
// - each applied client transaction gets the next hub version and is indexed under it in key
//   space 43; every value's sync time becomes that hub version, its modification version is kept;
// - a put conflicts only when the hub's current value of the key was written by another node than
//   the pusher and its hub version is above the pushed value's sync time; such an apply is
//   refused whole with ConflictExtendedException carrying the hub's pairs;
// - an empty hub's time is (0, 1), so that values based on it are told from offline ones (whose
//   sync time is the zero version);
// - a pushed batch holding a zero sync time commits nothing and leaves the hub time alone;
// - "GetHubTime" answers the hub time; "GetSyncTime" (uint32 node) the highest modification
//   version of that node applied so far, (node, 0) before its first push.
class HubSynchronizer : public MetaStoreSynchronizer
{
public:
    static constexpr std::uint64_t BirthCounter = 1;

    HubSynchronizer();

    // Restores the hub time and the nodes' sync times from the index.
    void Open() override;
    ApplyDataResult ApplyData(StageKeyRangeData* data, const StageStoreTime& time) override;
    StageProcResult InvokeStageProc(const ProcParams& params) override;
    // Stamps each remote set with the next hub version.
    void CommitUpdates(const std::vector<MetaStoreUpdates*>& updates) override;
    void OnSettingsChanged(const Config::SettingList& /*settings*/) override {}

    Version GetHubTime() const { return Version(0, hubCounter); }

    // Records the hub keeps of its own beside what a client pushed: given a pushed set (its
    // previous values known), adds puts and tombstones to `derived`. They join the pushed set
    // before it is stamped, so that the clients fetch them as the hub's own records; their
    // previous values are read as the pushed ones were. Set before the store's actor starts.
    using DeriveRecords =
        std::function<void(const MetaStoreUpdates& pushed, MetaStoreUpdates& derived)>;
    void SetDeriveRecords(DeriveRecords derive) { deriveRecords = std::move(derive); }

protected:
    UpdateKeyComparison DetectConflict(const MetaStoreUpdate& update,
                                       Version* ourVersion) const override;
    StageIndexBuilder CreateIndexBuilder() override;
    bool IsFetchableKey(const ConstBoxedKey& /*key*/, const ConstTuple& /*filter*/) override
    {
        return true;
    }
    // Refuses with ConflictExtendedException carrying the hub's values.
    bool HandleConflicts(std::vector<ConflictedKeyPair>& conflicts,
                         MetaStoreUpdates* theirs) override;
    void UpdateHubTimeLocal(const Version& /*time*/) override {}
    Version GetRemoteTime(NodeId /*node*/) const override { return GetHubTime(); }
    Version GetCurrentTime() override { return GetHubTime(); }

private:
    std::uint64_t hubCounter = BirthCounter;
    std::map<std::uint32_t, Version> syncTimes;
    DeriveRecords deriveRecords;
};
