/*
 * Decides the fate of one incoming update by a fixed chain of tests in which the first match wins.
 * The early tests settle updates with nothing local to compare, and the later ones weigh sync
 * times, authorship and ourTimeRemote. The detector changes no state except the caller's
 * ourVersion.
 */
#include "MetaStore/MetaStoreSynchronizer/ClientConflictDetector.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "MetaStore/Common/KeySpace.h"

using Comparison = MetaStoreSynchronizer::UpdateKeyComparison;

Comparison ClientConflictDetector::DetectConflict(const MetaStoreUpdate& update,
                                                  Version* ourVersion) const
{
    // Cleared first so that the early returns, and the exception, leave the zero version rather
    // than an old one.
    if (ourVersion != nullptr)
    {
        *ourVersion = Version();
    }
    if (!update.previous)
    {
        return Comparison::ApplyIncoming;
    }
    const KeySpace space = update.key.GetSpace();
    if (space != KeySpaces::App)
    {
        if (space == KeySpaces::SnapPhys || space == KeySpaces::SnapView)
        {
            return Comparison::ApplyIncoming;
        }
        THROW_EXCEPTION(AssertionFailedException("DetectConflict got an unexpected key: " +
                                                 update.key.ToString()));
    }
    const std::optional<Version> local = update.previous->GetMTime();
    if (!local)
    {
        return Comparison::ApplyIncoming;
    }
    if (ourVersion != nullptr)
    {
        *ourVersion = *local;
    }
    const NodeId own = times.ourTimeRemote.GetNodeId();
    const std::optional<Version> incoming = update.value.GetMTime();
    const bool incomingOwn = incoming && incoming->GetNodeId() == own;
    const Version localSync = update.previous->GetSTime().value_or(Version());
    const Version incomingSync = update.value.GetSTime().value_or(Version());
    // Tested before authorship, so a local value with a zero or absent sync time conflicts even
    // with an incoming value of this node.
    if (localSync == Version())
    {
        return Comparison::ConflictDetected;
    }
    if (local->GetNodeId() == own && incomingOwn)
    {
        return *incoming <= *local ? Comparison::KeepLocal : Comparison::ApplyIncoming;
    }
    if (incomingSync <= localSync)
    {
        return Comparison::KeepLocal;
    }
    // With ourTimeRemote 10, a local own value of version 12 is not yet on the hub and conflicts
    // with another node's newer value; at version 9 it is replaced.
    if (local->GetNodeId() != own || *local <= times.ourTimeRemote || incomingOwn)
    {
        return Comparison::ApplyIncoming;
    }
    return Comparison::ConflictDetected;
}
