#pragma once

#include "FileSystem/Client/PathManagerBase.h"
#include "FileSystem/Client/PathResolver.h"

#include <cstdint>

class FileSystemManagerBase;

// What a path manager is built from.
struct PathManagerParams
{
    // The snapshot the entries belong to; -1 for the live filespace.
    std::int32_t snapshotId = -1;
    // Not owned; must outlive the path manager.
    FileSystemManagerBase* fileSystemManager = nullptr;
    // The user's shares, read during construction.
    ShareAccessList shares;
};

// The path manager of a file-system actor: builds FsEntry records over its PathResolver (which
// walks the metadata, keeps the path cache and the directory provider), turns failed lookups into
// the errors callers see, and adds the ancestry test, the emptiness check before a deletion and
// the walks of children. Every path is normalised (FsUtils::NormalizePath) and lower-cased
// (ToLowerUtf8) before it reaches the resolver, so that lookups and cache keys ignore letter
// case alike.
class PathManager : public PathManagerBase
{
public:
    // With disablePathCache nothing is cached (the file-system actor passes false).
    PathManager(const PathManagerParams& params, bool disablePathCache);

    FileId GetEntryParentId(const FileId id) override;
    boost::filesystem::path GetEntryPath(const FileId id) override;
    bool IsInSubtree(const FileId subtreeRoot, const FileId entry) override;
    FileId GetParentId(const FileId id) override;
    ShareAccessList GetVisibleShares() override;
    ShareAccessList GetShares() override;
    bool IsShareOnlyView() override;
    bool IsVirtualDir(const FileId id) override;
    bool IsShareRoot(const FileId id) override;
    FsEntry GetEntryById(const FileId id) override;
    FsEntry GetEntry(const boost::filesystem::path path, QueryPathFlags::Type flags) override;
    boost::filesystem::path ReadLink(const FsPath::EntryKey& key) override;
    LinkId PrepareCreatePath(const boost::filesystem::path path, bool allowExisting) override;
    LinkId PrepareCreateIn(const FsEntry& holder, const boost::filesystem::path path,
                           bool allowExisting) override;
    void DeleteEntry(const FsEntry& entry, const boost::filesystem::path path) override;
    void MoveEntry(const FsEntry& entry, const boost::filesystem::path source,
                   const boost::filesystem::path destination, bool replace) override;
    bool IsDirEmpty(const FsEntry& entry) const override;
    void VisitChildren(const boost::filesystem::path path, bool recursive,
                       const Visitor& visitor) override;
    void VisitChildren(const FileId id, bool recursive,
                       std::function<void(FsEntry*)> visitor) override;
    void InvalidatePathCache() override;
    bool ResetSharesVisibility(const ShareAccessList& shares) override;
    bool RefreshSharesVisibility() override;
    bool GetSharedTo(const FileId id, std::vector<boost::uuids::uuid>* principals) override;
    PathCacheStats GetCacheStats() override;

    // GetEntryById and GetEntry that also bring the records of the attributes `named` names,
    // read in the same store call as the entry itself (see NamedAttributeRecords).
    FsEntry GetEntryById(const FileId id, NamedAttributeRecords* named);
    FsEntry GetEntry(const boost::filesystem::path path, QueryPathFlags::Type flags,
                     NamedAttributeRecords* named);
    std::optional<FsEntry> FindEntry(const boost::filesystem::path path,
                                     QueryPathFlags::Type flags) override;
    std::optional<FsEntry> FindEntry(const boost::filesystem::path path, QueryPathFlags::Type flags,
                                     NamedAttributeRecords* named);

    // The form in which paths reach the resolver: normalised, then lower-cased.
    static boost::filesystem::path CacheKeyPath(const boost::filesystem::path& path);

private:
    FsEntry MakeEntry(const FsPath::EntryKey& key, std::string name) const;

    PathResolver resolver;
    std::int32_t snapshotId;
};
