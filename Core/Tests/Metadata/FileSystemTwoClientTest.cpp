#include "Common/FileSpace/FilespaceVersion.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Metadata/FileSystemConflicts.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/FsNotification.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/TwoClientTestSupport.h"
#include "Support/Actors/RunInActor.h"

#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemTwoClientTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using Names = std::vector<std::string>;

// Two file-system managers, each over its own client store, on one stand-in hub. Each client has
// the file-system conflict strategy registered as its file-system actor registers it (the
// strategy's key filter, reading the store through the actor's own view), and the second client
// records the remote updates its store hands to the file-system actor.
class FileSystemTwoClientTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    FileSystemTwoClientTest()
    {
        first.store.RegisterPathIndex(*hub);
        for (FsManagerWorld* world : {&first, &second})
        {
            ClientStoreTest::ClientStore& client = world->store.client;
            client.Call(&SynchronizerControl::ResumeSync);
            std::unique_ptr<FileSystemConflictsBase> strategy = MakeFileSystemConflicts(
                GetParam(), world->context.get(), world->store.helper.get(), &world->store.Store());
            const auto filter = strategy->GetConflictFilter();
            actors.push_back(ServeStrategy(system, client, client.name + "Strategy", filter,
                                           std::move(strategy)));
        }
        observer = RecordRemoteUpdates(system, second.store.client, "SecondObserver",
                                       second.manager->GetNotificationFilter());
        actors.push_back(observer);
    }

    ~FileSystemTwoClientTest() override
    {
        for (const ActorRef& actor : actors)
        {
            system.StopActor(actor, 10);
        }
    }

    // Both clients exchange their changes: the second's meet the first's on the hub.
    void Sync()
    {
        for (FsManagerWorld* world : {&first, &second, &first})
        {
            world->store.client.Call(&SynchronizerControl::Synchronize);
        }
    }

    std::optional<FileId> FileOf(FsManagerWorld& world, const std::string& name)
    {
        return world.OnOwner([&]() -> std::optional<FileId> {
            FileId file;
            if (!world.manager->TryGetEntryInfoByName(Root, name, nullptr, nullptr, &file, nullptr,
                                                      nullptr))
            {
                return std::nullopt;
            }
            return file;
        });
    }

    // The notifications the second client's file-system manager makes of the remote updates
    // recorded since the last call, one transaction at a time.
    std::vector<std::unique_ptr<FsNotification>> SecondsNotifications()
    {
        std::vector<std::unique_ptr<FsNotification>> notifications;
        std::set<LinkId> inFlight;
        std::vector<MetaStoreTransaction> received =
            ActorsTest::RunInActor<RecordingMetaStoreObserver>(
                system, observer, [](RecordingMetaStoreObserver& actor) {
                    return std::exchange(actor.received, {});
                });
        for (MetaStoreTransaction& transaction : received)
        {
            for (auto& notification : second.OnOwner(
                     [&] { return second.manager->GetNotifications(transaction, &inFlight); }))
            {
                notifications.push_back(std::move(notification));
            }
        }
        return notifications;
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{GetParam()};
    const FileId Root = FileId::Root();
    TestActorSystem system;
    std::unique_ptr<StandInHub> hub = MakeSharedHub(system);
    FsManagerWorld first{system, GetParam(), 1, "First"};
    FsManagerWorld second{system, GetParam(), 2, "Second"};
    ActorRef observer;
    std::vector<ActorRef> actors;
};

INSTANTIATE_TEST_SUITE_P(Versions, FileSystemTwoClientTest,
                         ::testing::Values(FilespaceVersion::V4, FilespaceVersion::V10,
                                           FilespaceVersion::V11),
                         [](const auto& info) {
                             return "V" + std::to_string(info.param.GetValue());
                         });

TEST_P(FileSystemTwoClientTest, ANameCreatedOnBothKeepsTheFirstUnderItAndTheOtherConflictedOnBoth)
{
    const FsManager::EntryKey firsts = first.Create(Type::File, Root, "report");
    const FsManager::EntryKey seconds = second.Create(Type::File, Root, "report");
    Sync();

    for (FsManagerWorld* world : {&first, &second})
    {
        SCOPED_TRACE(world == &first ? "first" : "second");
        EXPECT_EQ(world->Names(Root), (Names{"report", "report_conflicted"}));
        EXPECT_EQ(FileOf(*world, "report"), firsts.fileId);
        EXPECT_EQ(FileOf(*world, "report_conflicted"), seconds.fileId);
        if (GetParam() >= FilespaceVersion::V11)
        {
            // Each entry's link record travels with it, the renamed one's too.
            const auto records = world->Records();
            for (const FsManager::EntryKey& entry : {firsts, seconds})
            {
                EXPECT_EQ(records.count(TupleBytes(
                              NodeKvHelper::NodeRefHelper::MakeKey(entry.fileId, entry.linkId))),
                          1u);
            }
        }
    }
}

// Ours is a shared link: renamed, it keeps its id, its key, its flag and a target that still
// decrypts, on both clients, read through cold key chains.
TEST_P(FileSystemTwoClientTest, OurConflictedLinkKeepsItsIdKeyFlagAndTargetOnBoth)
{
    const FsManager::EntryKey firsts = first.Create(Type::File, Root, "shortcut");
    const FsManager::EntryKey seconds = second.Create(Type::Link, Root, "shortcut", "../a/b");
    second.OnOwner([&] { second.manager->ShareGranted(seconds.linkId, boost::uuids::nil_uuid()); });
    Sync();

    for (FsManagerWorld* world : {&first, &second})
    {
        SCOPED_TRACE(world == &first ? "first" : "second");
        world->ForgetKeys();
        EXPECT_EQ(FileOf(*world, "shortcut"), firsts.fileId);
        EXPECT_EQ(FileOf(*world, "shortcut_conflicted"), seconds.fileId);
        world->OnOwner([&] {
            std::string target;
            EXPECT_TRUE(world->manager->TryGetLinkTarget(seconds.linkId, &target));
            EXPECT_EQ(target, "../a/b");
            EXPECT_TRUE(world->manager->GetSharedTo(seconds.linkId, nullptr));
            EXPECT_FALSE(world->manager->GetSharedTo(firsts.linkId, nullptr));
            EXPECT_EQ(world->context->GetFwdCryptoKey(seconds.linkId), seconds.fwdKey);
        });
    }
}

TEST_P(FileSystemTwoClientTest, ARenameOnOneGivesTheOtherOnePathMovedNotification)
{
    const FsManager::EntryKey dir = first.Create(Type::Directory, Root, "docs");
    const FsManager::EntryKey file = first.Create(Type::File, Root, "draft");
    Sync();
    // The second client has listed the root, so its store keeps the records it then observes.
    ASSERT_EQ(second.Names(Root), (Names{"docs", "draft"}));
    SecondsNotifications();

    first.Move(Root, "draft", dir.linkId, "final");
    Sync();

    const auto notifications = SecondsNotifications();
    ASSERT_EQ(notifications.size(), 1u);
    ASSERT_EQ(notifications[0]->type, FsNotificationType::PathMoved);
    const auto& moved = static_cast<const PathMovedNotification&>(*notifications[0]);
    EXPECT_EQ(moved.fileId, file.fileId);
    EXPECT_EQ(moved.name, "draft");
    EXPECT_EQ(moved.oldParentId, Root);
    EXPECT_EQ(moved.newParentId, dir.linkId);
    EXPECT_EQ(second.Names(Root), (Names{"docs"}));
    EXPECT_EQ(second.Names(dir.linkId), (Names{"final"}));
}

// The deletion wins whichever side syncs first: the moved entry is gone on both clients.
TEST_P(FileSystemTwoClientTest, ADeleteMeetingARenameRemovesTheEntryOnBoth)
{
    for (const bool renameFirst : {true, false})
    {
        SCOPED_TRACE(renameFirst ? "rename reaches the hub first" : "delete reaches the hub first");
        const std::string name = renameFirst ? "a" : "b";
        const FsManager::EntryKey file = first.Create(Type::File, Root, name);
        first.Create(Type::File, Root, "keep" + name);
        Sync();
        ASSERT_EQ(FileOf(second, name), file.fileId);

        FsManagerWorld& renaming = renameFirst ? first : second;
        FsManagerWorld& deleting = renameFirst ? second : first;
        renaming.Move(Root, name, Root, name + "-renamed");
        deleting.OnOwner([&] { deleting.manager->DeleteEntry(file.linkId, Type::File); });
        Sync();

        for (FsManagerWorld* world : {&first, &second})
        {
            SCOPED_TRACE(world == &first ? "first" : "second");
            EXPECT_EQ(FileOf(*world, name), std::nullopt);
            EXPECT_EQ(FileOf(*world, name + "-renamed"), std::nullopt);
            EXPECT_EQ(FileOf(*world, "keep" + name).has_value(), true);
        }
    }
}

} // namespace
} // namespace FileSystemTwoClientTestLocal
