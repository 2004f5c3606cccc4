#pragma once

#include "Common/FileId/FileId.h"
#include "ObjectLayout/DescriptorId.h"
#include "ObjectLayout/Pointer.h"

#include <boost/container_hash/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ObjectLayout {
class Descriptor;
}

namespace BlockStore {

// The order of garbage-collection markers: physical id byte by byte (each byte as a signed 8-bit
// value), then type, then the version's node id, its counter, then the first and the second
// number. The no-data flag does not count, so a pointer is marked at most once.
struct GcMarkerOrder
{
    bool operator()(const ObjectLayout::Pointer& left, const ObjectLayout::Pointer& right) const;
};

// Shared, immutable descriptors by the id they are stored under.
using DescriptorMap =
    std::unordered_map<ObjectLayout::DescriptorId, std::shared_ptr<const ObjectLayout::Descriptor>>;

// Pointers the layout no longer references, each with the file whose layout referenced it.
using GcMarkers = std::map<ObjectLayout::Pointer, FileId, GcMarkerOrder>;

// What one write operation has changed in its file's layout and not yet committed. Owned by the
// write operation, or by the operation set while the file's commit is deferred; touched only on
// the log store actor under the file's mutex.
struct LayoutState
{
    LayoutState() = default;
    // A state dropped with descriptors neither committed nor handed over (its operation failed)
    // takes them out of the shared map: nothing will ever commit them.
    ~LayoutState()
    {
        if (pendingDescriptors)
        {
            for (const auto& entry : changedDescriptors)
            {
                pendingDescriptors->erase(entry.first);
            }
        }
    }
    LayoutState(const LayoutState&) = delete;
    LayoutState& operator=(const LayoutState&) = delete;

    // The file's newest root pointer as far as this operation knows; uninitialised while the
    // operation has not changed the layout.
    ObjectLayout::Pointer rootPointer;
    // Of a held state: the stored root its changes build on, read when the state is first
    // reported; unset before. Kept by a hand-over into the state.
    std::optional<ObjectLayout::Pointer> baseRoot;
    // Of a held state: which chain of held changes it belongs to, the root of the chain's first
    // report, read with baseRoot; unset before. A state seeded from another, or handed over into
    // one without its own, takes the other's: a layout given back is then told from one that a
    // later put built without it (LogStore::ResumeHeldLayout).
    std::optional<ObjectLayout::Pointer> lineage;
    // Of a held state: the bases it had before baseRoot (a commit or a rebase moved it), the
    // oldest first; reports made on them are taken in by the state's commit too
    // (HeldChainCommits). Kept with baseRoot.
    std::vector<ObjectLayout::Pointer> earlierBases;
    // The descriptors that the running operations of the file wrote and have not committed, one
    // map shared by each operation with those seeded from it; looked up before the object store.
    // A descriptor leaves it when the commit has put it into the log store's descriptor cache. A
    // descriptor never changes under its id, so an operation may find one of a later operation
    // without harm. Created by the first descriptor written; null until then.
    std::shared_ptr<DescriptorMap> pendingDescriptors;
    // Descriptors this operation (and those that handed over to it) wrote into new objects.
    DescriptorMap changedDescriptors;
    // Uncommitted descriptors of earlier operations of the file that this one's path copies
    // replaced: its root, and every root built on it, no longer reaches them. A hand-over drops
    // them from the earlier state that wrote them (and from the shared map), which then takes this
    // root; the others pass on with the hand-over. Without it a file whose changes stay held
    // would keep every copy of its path, two descriptors for each block written, until the commit.
    std::unordered_set<ObjectLayout::DescriptorId> replacedDescriptors;
    GcMarkers gcMarkers;
    // The objects the changes not yet committed wrote (each operation's new object, a rebase's),
    // which no stored layout names: a marker naming one is of a part the changes made and then
    // replaced, which no comparison of their layout with its base finds again. Kept by a hand-over
    // into the state; emptied with the commit that stores them.
    std::unordered_set<boost::uuids::uuid, boost::hash<boost::uuids::uuid>> ownObjects;
};

} // namespace BlockStore
