#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <memory>

struct FileMetadataOperation;

namespace BlockStore {

class CacheResizeHelper;
class CacheUpdater;

// Hosts the write-back on the block cache actor. Every implementation keeps the operations in
// this order.
class DeferredUpdateHelper
{
public:
    virtual ~DeferredUpdateHelper() = default;

    // Runs one pass of `updater` on the actor after `delayMilliseconds`; the message keeps the
    // updater alive until it ran.
    virtual void ScheduleDeferredUpdate(std::uint64_t delayMilliseconds,
                                        std::shared_ptr<CacheUpdater> updater) = 0;
    // One pass of `updater`, now.
    virtual void RunDeferredUpdate(std::shared_ptr<CacheUpdater> updater) = 0;
};

// Adapts the block cache actor's size configuration when an old cache format is upgraded.
class CacheUpgradeHelper
{
public:
    virtual ~CacheUpgradeHelper() = default;

    // Called once while upgrading from format 0 or 1, with the page file's capacity in bytes.
    virtual void UpgradeCacheSize(CacheVersion oldVersion, std::uint64_t capacityBytes) = 0;
};

// Keeps the file metadata of cached files in step with the blocks the cache holds and uploads.
// The calling fiber may suspend; failures propagate as exceptions. Every implementation keeps
// the operations in this order.
class FileNodeUpdater
{
public:
    virtual ~FileNodeUpdater() = default;

    // Forgets the local metadata of every cached file.
    virtual void ClearLocalMetadata() = 0;
    // Applies the metadata change of a block still dirty in the cache to the file's local
    // metadata.
    virtual void UpdateLocalMetadata(const FileId& id, const FileMetadataOperation& operation) = 0;
    // Applies the metadata change of an uploaded block to the file's metadata; returns when done.
    virtual void UpdateGlobalMetadata(const FileId& id, const FileMetadataOperation& operation) = 0;
};

// Asks the block cache actor to process the persisted invalidations later.
class InvalidationScheduler
{
public:
    virtual ~InvalidationScheduler() = default;

    virtual void ScheduleInvalidationProcessing(std::uint64_t delayMilliseconds) = 0;
};

// The interfaces of the block cache actor that the cache's open receives. Not owned; the actor
// outlives the open cache.
struct CacheCollaborators
{
    DeferredUpdateHelper* deferredUpdateHelper = nullptr;
    CacheUpgradeHelper* upgradeHelper = nullptr;
    FileNodeUpdater* fileNodeUpdater = nullptr;
    CacheResizeHelper* resizeHelper = nullptr;
    InvalidationScheduler* invalidationScheduler = nullptr;
};

} // namespace BlockStore
