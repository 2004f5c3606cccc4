#pragma once

// A started file-system actor for the tests of deletes and moves: the real metadata store, the
// recording in-memory file store, the recording file-locking actor (which asks a stand-in file
// system for its pre-lock lists) and "indd" (the one this platform keeps) as the locking extension.
// The actor can be made to fail every metadata commit, so that a test can stop an operation at its
// metadata step.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "Metadata/FileAttributeManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace FsMutationTest {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;

// Throws InvalidStateException "Commit refused" from every commit while failCommits is set.
class CommitFailingActor : public ProbedFileSystemActor
{
public:
    using ProbedFileSystemActor::ProbedFileSystemActor;

    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        if (failCommits)
        {
            THROW_EXCEPTION(InvalidStateException("Commit refused"));
        }
        ProbedFileSystemActor::Commit(std::move(batch));
    }

    bool failCommits = false;
};

class MutationRig
{
public:
    explicit MutationRig(FilespaceVersion version = FilespaceVersion::V10)
        : w(version)
    {
        w.world.options.shares = {FsEntriesWorld::RootShare(Permissions{Permissions::Full})};
        EXPECT_TRUE(w.world.Start<CommitFailingActor>());
        auto fsLog = std::make_shared<LockingTest::FileSystemLog>();
        w.world.lockingLog->fileSystem = w.world.system.CreateActorOf(
            w.world.system.GetDefaultDispatcher(), "LockingFileSystem",
            [fsLog] { return std::make_unique<LockingTest::FakeFileSystem>(fsLog); });
        w.Do([](ProbedFileSystemActor& actor) {
            actor.lockingExtensions.SetExtensions("indd", false);
        });
    }

    void FailCommits(bool fail) { w.world.ActorOfHost<CommitFailingActor>().failCommits = fail; }

    // The id of the entry at the path (a final link not followed); nil when there is none.
    FileId IdAt(const std::string& entryPath)
    {
        return w.Do([&](ProbedFileSystemActor& actor) {
            try
            {
                return actor.pathManager->GetEntry(entryPath, QueryPathFlags::Type{0}).fileId;
            }
            catch (const InvalidPathException&)
            {
                return FileId();
            }
        });
    }
    bool Exists(const std::string& entryPath) { return !IdAt(entryPath).IsNil(); }

    bool HasData(const FileId& id)
    {
        FileMetadata metadata;
        return ActorsTest::Call(w.world.system, w.world.fileStore,
                                &FileStore::FileNodeManagerBase::GetFileMetadata, id, &metadata);
    }

    std::size_t AttributeCount(const FileId& id)
    {
        return w.Do([&](ProbedFileSystemActor& actor) {
            return actor.attributeManager->ListAttributes(id).size();
        });
    }

    void SetColour(const std::string& entryPath)
    {
        SetAttrParams params;
        params.name = "user.colour";
        const std::string value = "blue";
        w.world.Call(&FileSystem::SetAttribute, boost::filesystem::path(entryPath), params,
                     MemRange(value.data(), value.size()));
    }

    // Marks the entry as a share root, by the link id that keys its record.
    void Share(const FsManager::EntryKey& key)
    {
        w.Do([&](ProbedFileSystemActor& actor) {
            actor.fileSystemManager->ShareGranted(key.linkId, PathManagerTest::PathWorld::User());
        });
    }

    std::vector<std::pair<FileId, std::optional<std::vector<boost::uuids::uuid>>>> Revoked()
    {
        return ActorsTest::RunInActor<RecordingUserSession>(
            w.world.system, w.world.userSession,
            [](RecordingUserSession& session) { return session.revoked; });
    }

    std::vector<std::string> LockCalls() const { return w.world.lockingLog->calls; }

    // The locking stand-in's record of an exclusive client lock, with the pre-lock list it was
    // given: "8x100" (future ids) or "8x100 9x2" (and the file's siblings).
    static std::string Acquired(const FileId& id, const std::string& prelock)
    {
        return "AcquireClientLockExclusive(" + LockingTest::Text(id) + ", " + prelock + ")";
    }
    static std::string Released(const FileId& id)
    {
        return "ReleaseClientLockExclusive(" + LockingTest::Text(id) + ")";
    }

    // The plain message of what the call throws; empty when it returns.
    template <typename Action>
    static std::string ErrorOf(Action&& action)
    {
        try
        {
            action();
        }
        catch (const std::exception& thrown)
        {
            const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&thrown);
            return wrapper != nullptr ? wrapper->GetWhat() : thrown.what();
        }
        return "";
    }

    FsEntriesWorld w;
};

} // namespace FsMutationTest
