#pragma once

// A path resolver over the real metadata managers on the client metadata store (in memory), with
// helpers that build a tree by path. Every call into the resolver or the managers runs on the
// store's owner fiber (Run). The version is the filespace version of the process for the
// fixture's life.

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/PathResolver.h"
#include "Metadata/FileSystemManagerTestSupport.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace PathResolverTest {

class ResolverWorld
{
public:
    explicit ResolverWorld(FilespaceVersion version = FilespaceVersion::V11)
        : keyStack(KeyStackVersion::V3)
        , filespace(version)
        , world(version)
        , resolver(std::make_unique<PathResolver>(world.manager.get(), MetadataTest::RootShares()))
    {}

    template <typename Work>
    auto Run(Work work)
    {
        return world.OnOwner(std::move(work));
    }

    // Makes the entry at the path (its parent must exist) and answers its ids.
    FsManager::EntryKey Make(FsEntry::Type type, const std::string& path,
                             std::optional<std::string> linkTarget = std::nullopt)
    {
        const LinkId parent = Run([&] { return resolver->CreatePath(path, false); });
        return world.Create(type, parent, boost::filesystem::path(path).filename().string(),
                            std::move(linkTarget));
    }

    FsManager::EntryKey Dir(const std::string& path)
    {
        return Make(FsEntry::Type::Directory, path);
    }
    FsManager::EntryKey File(const std::string& path) { return Make(FsEntry::Type::File, path); }
    FsManager::EntryKey Link(const std::string& path, const std::string& target)
    {
        return Make(FsEntry::Type::Link, path, target);
    }

    // The key the path resolves to, nullopt when it names nothing; the stored name with it.
    std::optional<std::pair<FsPath::EntryKey, std::string>>
    Resolve(const std::string& path, QueryPathFlags::Type flags = QueryPathFlags::FollowLink)
    {
        return Run([&]() -> std::optional<std::pair<FsPath::EntryKey, std::string>> {
            FsPath::EntryKey key;
            std::string name;
            if (!resolver->ResolvePath(path, flags, &key, &name))
            {
                return std::nullopt;
            }
            return std::make_pair(key, name);
        });
    }

    // The id the path resolves to, nil when it names nothing.
    FileId IdOf(const std::string& path)
    {
        const auto found = Resolve(path);
        return found ? found->first.id : FileId();
    }

    // The link id the path resolves to (the id the by-id lookups take), nil when it names
    // nothing.
    LinkId LinkOf(const std::string& path)
    {
        const auto found = Resolve(path);
        return found ? found->first.linkId : LinkId();
    }

    // Deletes the entry as the path manager does: the resolver's checks, then the metadata.
    void Delete(const std::string& path, FsEntry::Type type)
    {
        Run([&] {
            const FileId id = IdOfOnOwner(path);
            resolver->DeletePath(path, type);
            world.manager->DeleteEntry(id, type);
        });
    }

    // Moves the entry as the path manager does.
    void Move(const std::string& source, const std::string& destination)
    {
        Run([&] {
            FsPath::EntryKey entry;
            ASSERT_TRUE(resolver->ResolvePath(source, 0, &entry));
            FsPath::EntryKey srcParent;
            ASSERT_TRUE(resolver->ResolvePath(boost::filesystem::path(source).parent_path(),
                                              QueryPathFlags::FollowLink, &srcParent));
            resolver->MovePath(entry.id, entry.type, source, destination, false);
            const LinkId dstParent = resolver->CreatePath(destination, true);
            FileSystemManagerBase::MoveEntryParams params;
            params.srcParentId = srcParent.linkId;
            params.dstParentId = dstParent;
            params.srcName = source;
            params.dstName = destination;
            world.manager->MoveEntry(params);
        });
    }

    ScopedKeyStackVersion keyStack;
    ScopedFilespaceVersion filespace;
    MetadataTest::FsManagerWorld world;
    std::unique_ptr<PathResolver> resolver;

private:
    FileId IdOfOnOwner(const std::string& path)
    {
        FsPath::EntryKey key;
        EXPECT_TRUE(resolver->ResolvePath(path, 0, &key)) << path;
        return key.linkId;
    }
};

} // namespace PathResolverTest
