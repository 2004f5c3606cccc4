#pragma once

#include "Actors/ActorRef.h"

#include <cstdint>

// Hands out the file-system actor that serves one snapshot of a filespace mounted on all its
// snapshots. Served by the all-snapshots actor, which answers it itself, and by the snapshot-mode
// front, which forwards it to its child (and so fails with NotImplementedException when its child
// is a single snapshot's plain file-system actor). Reached through method calls only.
class SnapshotActorProvider
{
public:
    virtual ~SnapshotActorProvider() = default;

    // The actor of the snapshot, created on first use. Throws InvalidArgumentException for the
    // live view's id (all bits set) and InvalidPathException for a snapshot that is not listed
    // and has no actor yet.
    virtual ActorRef GetFSActor(std::uint32_t snapshotId) = 0;
};
