/*
 * Adapts version handling to a client by comparing times with the synchroniser's time, which Init
 * looks up in a lower stage. LoadModTime uses it as a lower bound for the node's time, and
 * FinalizeUpdates splits the sets by origin, leaving local ones to the base and pruning the rest
 * in place.
 */
#include "MetaStore/MetaStore/ClientMetaStoreVersion.h"

#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/Common/ZeroVersion.h"
#include "MetaStore/MetaStore/MetaStoreVersionIterator.h"

ClientMetaStoreVersion::ClientMetaStoreVersion(const Logger& parent, NodeId node)
    : MetaStoreVersion(parent, node, 0)
{}

void ClientMetaStoreVersion::Init()
{
    MetaStoreVersion::Init();
    synchronizerTime = FindLowerStage<MetaStoreSynchronizerTime>();
}

Version ClientMetaStoreVersion::SynchronizedTime() const
{
    return synchronizerTime != nullptr ? synchronizerTime->GetSynchronizerTime() : ZeroVersion;
}

void ClientMetaStoreVersion::LoadModTime()
{
    MetaStoreVersion::LoadModTime();
    const Version synchronized = SynchronizedTime();
    // With a loaded time of node 3, counter 10 and a synchroniser's time of node 3, counter 14,
    // the node goes on from counter 14.
    if (GetModTime() < synchronized)
    {
        SetModTime(synchronized);
    }
}

void ClientMetaStoreVersion::FinalizeUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    for (MetaStoreUpdates* set : updates)
    {
        const MetaStoreUpdates::UpdateOrigin origin = set->GetOrigin();
        if (origin == MetaStoreUpdates::UpdateOrigin::Local ||
            origin == MetaStoreUpdates::UpdateOrigin::ConflictResolution)
        {
            // Sets are handed over one at a time, which keeps their order even when local and
            // remote sets alternate.
            MetaStoreVersion::FinalizeUpdates({set});
        }
        else
        {
            PruneRemoteUpdates(*set);
        }
    }
}

void ClientMetaStoreVersion::PruneRemoteUpdates(MetaStoreUpdates& updates)
{
    const bool remoteTime = updates.GetOrigin() == MetaStoreUpdates::UpdateOrigin::RemoteTime;
    for (auto position = updates.begin(); position != updates.end();)
    {
        MetaStoreUpdate& update = *position;
        const std::optional<std::uint8_t> state = update.value.GetState();
        // A tombstone of another remote origin, or one outside the application space, keeps its
        // kind and goes on to the mTime check.
        if (remoteTime && VersionSpace::IsApplicationSpace(update.key.GetSpace()) && state &&
            *state == ConstBoxedValue::DeletedState)
        {
            // A client keeps no remote tombstones: the record goes, or, when it is not stored
            // here, the update has nothing to do.
            if (!update.previous)
            {
                // Erase yields the position after the removed update, so the increment below must
                // be skipped or that update would go unexamined.
                position = updates.Erase(position);
                continue;
            }
            update.kind = MetaStoreUpdate::UpdateKind::Delete;
            update.value = BoxedValue();
        }
        else if (const std::optional<Version> mTime = update.value.GetMTime())
        {
            // For node 3 with a synchroniser's time at counter 20, an mTime of node 3 is cleared
            // at counter 19 and kept at 20 or 25; one of node 4 is always cleared.
            if (mTime->GetNodeId() != GetNodeId() || *mTime < SynchronizedTime())
            {
                update.value.ClearMTime();
            }
        }
        ++position;
    }
}
