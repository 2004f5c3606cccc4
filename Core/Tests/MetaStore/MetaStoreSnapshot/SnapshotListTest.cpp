#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/SnapshotManager/SnapshotKeys.h"
#include "KeyStore/SnapshotManager/SnapshotKvHelper.h"
#include "MetaStore/MetaStoreSnapshot/ClientSnapshot.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotStageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SnapshotListTestLocal {

namespace {

using namespace SnapshotStageTest;

std::vector<std::uint32_t> Ids(const SnapshotList& list)
{
    std::vector<std::uint32_t> ids;
    for (const SnapshotInfo& info : list)
    {
        ids.push_back(info.id);
    }
    return ids;
}

TEST(SnapshotListTest, LoadedOnceAndSortedByTheHubCounter)
{
    StageOverLower<MetaStoreSnapshot> fixture(
        {{Snapshot(1, 30), Snapshot(2, 10), Snapshot(3, 20)}, {Snapshot(9, 1)}});

    fixture.stage.LoadSnapshots();
    fixture.stage.LoadSnapshots();

    EXPECT_EQ(fixture.listCount, 1);
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{2, 3, 1}));
    // Added later: last, whatever its counter.
    fixture.stage.AddOrUpdateSnapshot(Snapshot(4, 5));
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{2, 3, 1, 4}));
}

TEST(SnapshotListTest, AFailedLoadIsTriedAgain)
{
    // A configuration that fails once, then lists one snapshot.
    class FailingOnce final : public SnapshotListingDouble
    {
    public:
        SnapshotList ListSnapshots() override
        {
            if (calls++ == 0)
            {
                THROW_EXCEPTION(InvalidStateException("hub unreachable"));
            }
            return {Snapshot(1, 1)};
        }

        int calls = 0;
    };
    MetaStoreSnapshot stage(Logger("SnapshotTest"), std::make_unique<FailingOnce>(),
                            MetaStoreSnapshotParams());
    EXPECT_THROW(stage.LoadSnapshots(), ExceptionWrapper<InvalidStateException>);
    stage.LoadSnapshots();
    EXPECT_EQ(Ids(stage.GetSnapshots()), (std::vector<std::uint32_t>{1}));
}

TEST(SnapshotListTest, ConstructionWithoutAConfigurationIsRefused)
{
    EXPECT_THROW(MetaStoreSnapshot(Logger("SnapshotTest"), nullptr, MetaStoreSnapshotParams()),
                 ExceptionWrapper<InvalidArgumentException>);
}

TEST(SnapshotListTest, UpdateReplacesAndRemoveMarksTheCopyDeleted)
{
    StageOverLower<MetaStoreSnapshot> fixture({{Snapshot(1, 1), Snapshot(2, 2), Snapshot(3, 3)}});
    fixture.stage.LoadSnapshots();
    SnapshotInfo renamed = Snapshot(2, 2, SnapshotState::Deleting);
    renamed.name = "renamed";
    fixture.stage.AddOrUpdateSnapshot(renamed);

    const auto position = FindSnapshotById(2, fixture.stage.GetSnapshots());
    EXPECT_EQ(position->name, "renamed");
    const SnapshotInfo removed = fixture.stage.RemoveSnapshot(position);
    EXPECT_EQ(removed.id, 2u);
    EXPECT_EQ(removed.state, SnapshotState::Deleted);
    EXPECT_EQ(removed.name, "renamed");
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{1, 3}));
}

TEST(SnapshotListTest, RegisteringAnswersTheListAndKeepsOneOfEachHandler)
{
    StageOverLower<ClientSnapshot> fixture({{Snapshot(1, 2), Snapshot(2, 1)}});
    std::vector<std::string> journal;
    // Before the list is loaded a handler gets what the list holds: nothing.
    EXPECT_TRUE(
        fixture.stage.RegisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&journal))
            .empty());
    fixture.stage.LoadSnapshots();

    const auto entries =
        fixture.stage.RegisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&journal));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, 2u);
    EXPECT_TRUE(entries[0].synced);
    EXPECT_EQ(entries[1].id, 1u);
    EXPECT_TRUE(entries[1].synced);

    fixture.stage.RefreshSnapshots();
    EXPECT_EQ(journal, (std::vector<std::string>{"2:1:exists", "1:1:exists"}));

    journal.clear();
    fixture.stage.DeregisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&journal));
    fixture.stage.RefreshSnapshots();
    EXPECT_TRUE(journal.empty());
}

std::shared_ptr<MetaStoreUpdate> PutSnapshot(const SnapshotInfo& info)
{
    return std::make_shared<MetaStoreUpdate>(MetaStoreUpdate::MakePut(
        BoxedKey(KeySpaces::App, MakeSnapshotKey(info.id)),
        BoxedValue::FromValue(SnapshotKvHelper().MakeSnapshotInfoValue(info))));
}

std::shared_ptr<MetaStoreUpdate> DeleteSnapshot(std::uint32_t id)
{
    return std::make_shared<MetaStoreUpdate>(
        MetaStoreUpdate::MakeDelete(BoxedKey(KeySpaces::App, MakeSnapshotKey(id)), BoxedValue()));
}

std::shared_ptr<MetaStoreUpdate> PutRecord(const std::string& key)
{
    return std::make_shared<MetaStoreUpdate>(
        MetaStoreUpdate::MakePut(Plain(key), BoxedValue::FromValue(MakeTuple(key))));
}

struct ClientSnapshotFixture : StageOverLower<ClientSnapshot>
{
    explicit ClientSnapshotFixture(std::vector<SnapshotList> listings)
        : StageOverLower<ClientSnapshot>(std::move(listings))
    {
        stage.LoadSnapshots();
        stage.RegisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&journal, 1));
        stage.RegisterSnapshotHandler(std::make_shared<SnapshotEventJournal>(&second, 2));
    }

    std::vector<std::string> journal;
    std::vector<std::string> second;
};

TEST(ClientSnapshotTest, PutThenDeleteInOneBatchGivesTwoNotifications)
{
    ClientSnapshotFixture fixture({{Snapshot(1, 1)}});

    fixture.stage.OnAppliedUpdates({PutSnapshot(Snapshot(12, 5)), DeleteSnapshot(12)});

    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(fixture.journal, (std::vector<std::string>{"12:1:exists", "12:3:gone"}));
    EXPECT_EQ(fixture.second, fixture.journal);
}

TEST(ClientSnapshotTest, OnlySnapshotRecordsOfKnownSnapshotsChangeTheList)
{
    ClientSnapshotFixture fixture({{Snapshot(1, 1), Snapshot(2, 2)}});

    fixture.stage.OnAppliedUpdates({PutRecord("a"), DeleteSnapshot(7)});
    EXPECT_TRUE(fixture.journal.empty());
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{1, 2}));

    SnapshotInfo deleting = Snapshot(1, 1, SnapshotState::Deleting);
    fixture.stage.OnAppliedUpdates({PutRecord("b"), PutSnapshot(deleting), DeleteSnapshot(2)});
    EXPECT_EQ(fixture.journal, (std::vector<std::string>{"1:2:exists", "2:3:gone"}));
    ASSERT_EQ(fixture.stage.GetSnapshots().size(), 1u);
    EXPECT_EQ(fixture.stage.GetSnapshots().front().state, SnapshotState::Deleting);
}

TEST(ClientSnapshotTest, AnUnreadableRecordKeepsTheUpdatesBeforeIt)
{
    ClientSnapshotFixture fixture({SnapshotList()});
    const auto unreadable = std::make_shared<MetaStoreUpdate>(
        MetaStoreUpdate::MakePut(BoxedKey(KeySpaces::App, MakeSnapshotKey(8)),
                                 BoxedValue::FromValue(MakeTuple(std::uint8_t(1)))));

    EXPECT_ANY_THROW(fixture.stage.OnAppliedUpdates(
        {PutSnapshot(Snapshot(7, 1)), unreadable, DeleteSnapshot(7)}));
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{7}));
    EXPECT_EQ(fixture.journal, (std::vector<std::string>{"7:1:exists"}));
}

TEST(ClientSnapshotTest, RefreshNotifiesVanishedSnapshotsFirst)
{
    ClientSnapshotFixture fixture(
        {{Snapshot(5, 1), Snapshot(6, 2)}, {Snapshot(6, 2), Snapshot(7, 3)}});

    fixture.stage.OnStaleMetadata();

    EXPECT_EQ(fixture.journal, (std::vector<std::string>{"5:3:gone", "6:1:exists", "7:1:exists"}));
    EXPECT_EQ(Ids(fixture.stage.GetSnapshots()), (std::vector<std::uint32_t>{6, 7}));
    // The notice goes on to the next listener below.
    EXPECT_EQ(fixture.lower->staleNotices, 1);
}

} // namespace

} // namespace SnapshotListTestLocal
