#pragma once

// A started file-system actor whose user holds the root share with full access, over the real
// client metadata store, the recording file store and the recording file-locking actor, and
// entries made by path through the actor's own entry-record step. A file is known to the file
// store only when File gives it metadata; Grant narrows the user's shares afterwards.

#include "FileSystem/Client/FileSystemHelper.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Client/PathManagerTestSupport.h"
#include "Metadata/FileNodeManagerBase.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "ObjectLayout/BasePointer.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <string>
#include <utility>

namespace FsEntriesTest {

using FsActorTest::ProbedFileSystemActor;

class FsEntriesWorld
{
public:
    explicit FsEntriesWorld(FilespaceVersion version = FilespaceVersion::V10)
        : world(Options(version))
    {}
    explicit FsEntriesWorld(FsActorTest::FsActorWorldOptions options)
        : world(std::move(options))
    {}

    // Starts the actor with the user holding the root share; returns whether it runs.
    bool Start()
    {
        // The root's reserved id depends on the key stack of the world: made only now.
        world.options.shares = {RootShare(Permissions{Permissions::Full})};
        return world.Start();
    }

    static FsActorTest::FsActorWorldOptions Options(FilespaceVersion version)
    {
        FsActorTest::FsActorWorldOptions options;
        options.version = version;
        options.fileLocking = true;
        options.recordingFileStore = true;
        return options;
    }

    // Size 5, created at 11 ns and updated at 22 ns past the epoch.
    static FileMetadata SomeMetadata()
    {
        FileMetadata metadata;
        metadata.size = 5;
        metadata.creationTime = 11;
        metadata.updateTime = 22;
        return metadata;
    }

    // Runs `work(actor)` inside the actor as one of its calls.
    template <typename Work>
    auto Do(Work work)
    {
        return world.Inside(std::move(work));
    }

    FsManager::EntryKey Make(FsEntry::Type type, const std::string& path,
                             const std::string& linkTarget = "")
    {
        return Do([&](ProbedFileSystemActor& actor) {
            return actor.CreateEntryRecord(type, path, linkTarget);
        });
    }

    // An entry with its file-store metadata, as every created entry has one.
    FsManager::EntryKey Known(FsEntry::Type type, const std::string& path,
                              const FileMetadata& metadata = SomeMetadata(),
                              const std::string& linkTarget = "")
    {
        const FsManager::EntryKey key = Make(type, path, linkTarget);
        ActorsTest::Call(world.system, world.fileStore,
                         &FileStore::FileNodeManagerBase::CreateFromMetadata, key.fileId, metadata,
                         ObjectLayout::BasePointer(ObjectLayout::NoBasePointer()));
        return key;
    }

    FsManager::EntryKey File(const std::string& path, const FileMetadata& metadata = SomeMetadata())
    {
        return Known(FsEntry::Type::File, path, metadata);
    }

    FsManager::EntryKey Dir(const std::string& path)
    {
        return Known(FsEntry::Type::Directory, path);
    }

    FsManager::EntryKey Link(const std::string& path, const std::string& target)
    {
        return Known(FsEntry::Type::Link, path, SomeMetadata(), target);
    }

    // The user's shares become these.
    void Grant(const ShareAccessList& shares)
    {
        Do([&](ProbedFileSystemActor& actor) { actor.pathManager->ResetSharesVisibility(shares); });
    }

    static ShareAccess RootShare(const Permissions& permissions)
    {
        return PathManagerTest::PathWorld::RootShare(permissions);
    }

    // A share of the entry with its current keys.
    ShareAccess ShareOf(const FsManager::EntryKey& key, const Permissions& permissions)
    {
        ShareAccess share;
        share.id = key.fileId;
        share.access = Do([&](ProbedFileSystemActor& actor) {
            return actor.fileSystemHelper->GetAccessData(key.linkId);
        });
        share.access.permissions = permissions;
        share.principals = {{PathManagerTest::PathWorld::User(), permissions}};
        return share;
    }

    FsActorTest::FsActorWorld world;
};

} // namespace FsEntriesTest
