#pragma once

#include "Common/FileId/FileId.h"

#include <cstdint>

struct FileMetadataOperation;

namespace BlockStore {

struct CacheSettings;

// What the cache and its requests use of the write-back engine (CacheUpdater). Runs on the cache
// actor's fiber.
class CacheUpdaterBase
{
public:
    virtual ~CacheUpdaterBase() = default;

    // Enables backend writes with the settings' upload delay and schedule interval.
    virtual void Enable(const CacheSettings& settings) = 0;
    // Disables backend writes and waits for the running update run.
    virtual void Disable() = 0;
    // Asks for an update run: at once when `immediate`, otherwise after the reschedule delay.
    virtual void ScheduleUpdates(bool immediate) = 0;
    // Uploads every page dirty at the time of the call; throws when dirty data remains.
    virtual void FlushAll() = 0;
    // Waits until the object's dirty pages are uploaded.
    virtual void AwaitFlush(const INodeId& id) = 0;
    // Sets the in-flight maximum from the backend write limit; 0 pauses uploads.
    virtual void SetMaxUpdateRequests(std::uint32_t limit) = 0;
    virtual std::uint64_t GetMaxUpdateRequests() const = 0;
    virtual std::uint64_t GetOutstandingUpdates() const = 0;
    virtual bool IsBackendAccessible() const = 0;
    virtual bool AreBackendWritesEnabled() const = 0;
    // Returns when a write may wait for uploads to free pages. Throws the fault the uploads keep
    // failing on (NotEnoughDiskSpaceException for a full disk, IoException otherwise) when they
    // have failed on local storage for a few runs in a row: waiting would then not end.
    virtual void CheckWritesMayWait() const = 0;
    // The file was cut or removed: the metadata changes of its uploaded pages that wait for the
    // rest of its pages must not come back over the cut.
    virtual void ForgetHeldMetadata(const INodeId& id) = 0;
    // Holds a shortening's global metadata update (CacheControl::HoldTruncationUntilStored) with
    // the file's other held changes; false, holding nothing, when the file has no dirty page (as
    // an updater that holds nothing back answers).
    virtual bool HoldTruncation(const INodeId& /*id*/, const FileMetadataOperation& /*operation*/)
    {
        return false;
    }
    // Returns once the store below holds the layout of the file's pages that were turned clean
    // before its commit (after a start it may not yet): reads and cuts of the file below must
    // find them. May suspend the caller; nothing to wait for in an updater that keeps none.
    // Throws IoException when the store below could not be given that layout.
    virtual void AwaitHeldLayout(const INodeId& /*id*/) {}
    // The file is about to be removed below: what is parked of it goes, so that no start brings
    // its blocks back.
    virtual void ForgetParked(const INodeId& /*id*/) {}
    // A commit below of the file's held layout (a cut) took what was parked of it up to the
    // generation read before it (GetParkedGeneration, 0 when nothing of the file is parked); a
    // later park keeps its own.
    virtual std::uint64_t GetParkedGeneration(const INodeId& /*id*/) const { return 0; }
    virtual void OnHeldLayoutCommitted(const INodeId& /*id*/, std::uint64_t /*generation*/) {}
    // The store below may have dropped the layout changes it held for the file (a commit there
    // failed): the file's uploaded pages waiting for its commit, and those under way, go again
    // (an upload answered after the drop may build on what is left). For every file with
    // the second.
    virtual void ReleaseHeldUploads(const INodeId& id) = 0;
    virtual void ReleaseAllHeldUploads() = 0;
};

} // namespace BlockStore
