#pragma once

// A path manager over the real file-system metadata manager on the client metadata store (in
// memory), with the filespace's key chain started from a share of the root. Every call into the
// path manager runs on the store's owner fiber (Do); entries are made by path with Make.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/PathManager.h"
#include "Metadata/FileSystemManagerTestSupport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace PathManagerTest {

// Up to filespace version 10 an entry's link id is its file id, which the walks by id rely on.
class PathWorld
{
public:
    static constexpr std::int32_t Snapshot = 7;

    explicit PathWorld(FilespaceVersion version = FilespaceVersion::V10)
        : filespace(version)
        , world(version)
    {
        paths = world.OnOwner([this] {
            return std::make_unique<PathManager>(
                PathManagerParams{Snapshot, world.manager.get(), MetadataTest::RootShares()},
                false);
        });
    }

    ~PathWorld()
    {
        world.OnOwner([this] { paths.reset(); });
    }

    template <typename Work>
    auto Do(Work work) -> std::invoke_result_t<Work>
    {
        return world.OnOwner(std::move(work));
    }

    FsEntry Get(const std::string& path, QueryPathFlags::Type flags = 0)
    {
        return Do([&] { return paths->GetEntry(path, flags); });
    }

    // Makes the entry at the path (its parent must exist); returns the manager's key.
    FsManager::EntryKey Make(FsEntry::Type type, const std::string& path,
                             std::optional<std::string> linkTarget = std::nullopt)
    {
        const boost::filesystem::path full(path);
        const FsEntry parent = Get(full.parent_path().string());
        return world.Create(type, parent.linkId, full.filename().string(), std::move(linkTarget));
    }

    FsManager::EntryKey Dir(const std::string& path)
    {
        return Make(FsEntry::Type::Directory, path);
    }
    FsManager::EntryKey File(const std::string& path) { return Make(FsEntry::Type::File, path); }

    // The share of an entry made here, with its keys as the key chain knows them now and the
    // given rights.
    ShareAccess ShareOf(const FsManager::EntryKey& key, const Permissions& permissions)
    {
        ShareAccess share;
        share.id = key.fileId;
        Do([&] {
            share.access.key = world.context->GetFwdCryptoKey(key.linkId);
            share.access.bwdKey = world.context->GetBwdCryptoKey(key.linkId, FsEntryHints{});
        });
        share.access.permissions = permissions;
        share.principals = {{User(), permissions}};
        return share;
    }

    // The one principal of the tests' shares: the rights below a share are its principals'.
    static boost::uuids::uuid User()
    {
        boost::uuids::uuid user{};
        user.data[15] = 1;
        return user;
    }

    // The root's share with the given rights (the root's own keys).
    static ShareAccess RootShare(const Permissions& permissions)
    {
        ShareAccess share = MetadataTest::RootShares().front();
        share.access.permissions = permissions;
        share.principals = {{User(), permissions}};
        return share;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace;
    MetadataTest::FsManagerWorld world;
    std::unique_ptr<PathManager> paths;
};

} // namespace PathManagerTest
