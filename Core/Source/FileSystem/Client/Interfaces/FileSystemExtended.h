#pragma once

// Further queries of a file system that the facade exposes: paths of ids, lookups by id and by
// parent hint, entry states, pinned and pre-hydration roots, remote upload state, direct links
// and external files. Served through method calls; every implementation keeps this order.

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/FileSystem/FsEntryState.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Records of the operations that produce them.
struct PinnedEntryInfo;
struct PreHydrationEntryInfo;

class FileSystemExtended
{
public:
    using path = boost::filesystem::path;

    virtual ~FileSystemExtended() = default;

    virtual path GetEntryPath(const FileId& id, std::uint32_t snapshotId) = 0;
    virtual bool IsInSubtree(const FileId& id, const FileId& subtreeRootId) = 0;
    virtual FsEntry GetEntryByIdOptionallyDecrypted(const FileContext& context) = 0;
    virtual FsEntry GetEntryWithParentIdHint(const GetEntryHintParams& params) = 0;
    // One state per path, in the order of the paths.
    virtual std::vector<FsEntryState> GetEntriesState(const std::vector<path>& paths) = 0;
    virtual std::vector<PinnedEntryInfo> GetPinnedRootsInfo() = 0;
    virtual std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() = 0;
    virtual FsEntryState::RemoteData GetRemoteUploadState(const path& filePath) = 0;
    virtual std::string GetDirectLink(const path& entryPath, std::int32_t linkVersion) = 0;
    // `snapshotId` is ignored: the answer is the same for every snapshot id.
    virtual bool IsExternalFile(const path& filePath, std::uint32_t snapshotId) = 0;
};
