#include "Metadata/V3/FileSystemNotifications.h"

#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperV3.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/KvHelpers/V3/FileMetadataKvHelper.h"
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"
#include "Metadata/MetadataTestSupport.h"
#include "Metadata/TestCryptoContext.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace V3FileSystemNotificationsTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using Notifications = std::vector<std::unique_ptr<FsNotification>>;

const FileId OldParent(NodeId(3u), 0x10);
const FileId NewParent(NodeId(3u), 0x11);
const FileId Entry(NodeId(4u), 0x20);
const FileId Other(NodeId(4u), 0x21);

std::shared_ptr<MetaStoreRemoteUpdate> Update(std::uint8_t kind, Tuple key,
                                              std::optional<Tuple> value,
                                              std::optional<Tuple> previous = std::nullopt)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = kind;
    update->key = std::move(key);
    update->value = std::move(value);
    update->previousValue = std::move(previous);
    return update;
}

std::vector<FsNotificationType> TypesOf(const Notifications& notifications)
{
    std::vector<FsNotificationType> types;
    for (const auto& notification : notifications)
    {
        types.push_back(notification->type);
    }
    return types;
}

// Key stack 1, filespace version 3; both parents have keys, the entries have their own.
class V3FileSystemNotificationsTest : public ::testing::Test
{
protected:
    V3FileSystemNotificationsTest()
    {
        context.fwdKeys[OldParent] = SecureString(32, 'o');
        context.fwdKeys[NewParent] = SecureString(32, 'n');
    }

    FsManager::EntryKey EntryOf(const FileId& id, Type type) const
    {
        FsManager::EntryKey entry;
        entry.fwdKey = SecureString(32, 'e');
        entry.fileId = id;
        entry.linkId = id;
        entry.type = type;
        return entry;
    }

    std::shared_ptr<MetaStoreRemoteUpdate> BwdPut(const FileId& id, const FileId& parent,
                                                  const std::string& name,
                                                  std::optional<Tuple> previous) const
    {
        return Update(1, wrapper.MakeBwdKey(id),
                      wrapper.MakeBwdValue(EntryOf(id, Type::File), parent, name, {}),
                      std::move(previous));
    }

    Tuple BwdValue(const FileId& id, const FileId& parent, const std::string& name) const
    {
        return wrapper.MakeBwdValue(EntryOf(id, Type::File), parent, name, {});
    }

    std::shared_ptr<MetaStoreRemoteUpdate>
    FwdDelete(const FileId& id, Type type, const FileId& parent, const std::string& name) const
    {
        return Update(2, wrapper.MakeFwdKey(parent, name), std::nullopt,
                      wrapper.MakeFwdValue(parent, name, EntryOf(id, type)));
    }

    std::shared_ptr<MetaStoreRemoteUpdate> FwdPut(const FileId& id, Type type, const FileId& parent,
                                                  const std::string& name) const
    {
        return Update(1, wrapper.MakeFwdKey(parent, name),
                      wrapper.MakeFwdValue(parent, name, EntryOf(id, type)));
    }

    // The three records a rename of Entry from OldParent/"old" to NewParent/"new" writes.
    MetaStoreTransaction Rename() const
    {
        return {BwdPut(Entry, NewParent, "new", BwdValue(Entry, OldParent, "old")),
                FwdDelete(Entry, Type::Directory, OldParent, "old"),
                FwdPut(Entry, Type::Directory, NewParent, "new")};
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V1};
    ScopedFilespaceVersion filespace{FilespaceVersion::V3};
    TestCryptoContext context;
    V3::PathKvHelperWrapper wrapper{&context};
    V3::FileMetadataKvHelper metadata;
    BasicTypesKvHelperV3 basicTypes;
    V3::FileSystemNotifications notifier{&wrapper, &metadata, &basicTypes};
};

TEST_F(V3FileSystemNotificationsTest, ThreeUpdateRenameIsOneMove)
{
    MetaStoreTransaction updates = Rename();
    const Notifications notifications = notifier.GetNotifications(updates);

    ASSERT_EQ(TypesOf(notifications), std::vector{FsNotificationType::PathMoved});
    const auto& moved = NotificationAs<PathMovedNotification>(*notifications[0]);
    EXPECT_EQ(moved.fileId, Entry);
    EXPECT_EQ(moved.name, "old");
    EXPECT_EQ(moved.entryType, static_cast<std::uint8_t>(Type::Directory));
    EXPECT_EQ(moved.newParentId, NewParent);
    EXPECT_EQ(moved.oldParentId, OldParent);
    EXPECT_TRUE(updates.empty());
}

// The move comes first, every deleted entry next, then the rest in their order; records of
// other entries among the rename's stay where they are.
TEST_F(V3FileSystemNotificationsTest, OrderMoveDeletionsThenTheRest)
{
    const Tuple metadataKey = metadata.MakeGlobalMetadataKey(Other);
    MetaStoreTransaction rename = Rename();
    MetaStoreTransaction updates{Update(1, metadataKey, metadata.MakeMetadataValue({})),
                                 rename[1],
                                 Update(2, wrapper.MakeBwdKey(Other), std::nullopt),
                                 FwdPut(Other, Type::File, NewParent, "other"),
                                 rename[0],
                                 rename[2]};
    const Notifications notifications = notifier.GetNotifications(updates);

    ASSERT_EQ(TypesOf(notifications),
              (std::vector{FsNotificationType::PathMoved, FsNotificationType::FileIdDeleted,
                           FsNotificationType::Metadata, FsNotificationType::PathChanged}));
    EXPECT_EQ(NotificationAs<PathMovedNotification>(*notifications[0]).name, "old");
    EXPECT_EQ(NotificationAs<FileIdDeletedNotification>(*notifications[1]).fileId, Other);
    EXPECT_EQ(NotificationAs<MetadataNotification>(*notifications[2]).fileId, Other);
    const auto& changed = NotificationAs<PathChangedNotification>(*notifications[3]);
    EXPECT_EQ(changed.fileId, Other);
    EXPECT_EQ(changed.value, static_cast<std::uint8_t>(Type::File));
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0]->key.Compare(metadataKey), 0);
}

// Two records are no rename: the backward put tells nothing, the forward delete is a deletion.
// A backward put without its previous value is no move either.
TEST_F(V3FileSystemNotificationsTest, IncompleteRenamesAreNoMoves)
{
    MetaStoreTransaction twoUpdates = Rename();
    twoUpdates.pop_back();
    const Notifications fromTwo = notifier.GetNotifications(twoUpdates);
    ASSERT_EQ(TypesOf(fromTwo), std::vector{FsNotificationType::PathDeleted});
    const auto& deleted = NotificationAs<PathDelNotification>(*fromTwo[0]);
    EXPECT_EQ(deleted.fileId, Entry);
    EXPECT_EQ(deleted.parentId, OldParent);
    EXPECT_EQ(deleted.name, "old");
    EXPECT_EQ(deleted.entryType, static_cast<std::uint8_t>(Type::Directory));
    EXPECT_EQ(twoUpdates.size(), 2u);

    MetaStoreTransaction withoutPrevious = Rename();
    withoutPrevious[0]->previousValue.reset();
    const Notifications fromThree = notifier.GetNotifications(withoutPrevious);
    EXPECT_EQ(TypesOf(fromThree),
              (std::vector{FsNotificationType::PathDeleted, FsNotificationType::PathChanged}));
    EXPECT_EQ(withoutPrevious.size(), 3u);
}

TEST_F(V3FileSystemNotificationsTest, EveryBackwardDeleteTellsItsEntryIsGone)
{
    MetaStoreTransaction updates{Update(2, wrapper.MakeBwdKey(Entry), std::nullopt),
                                 Update(2, wrapper.MakeBwdKey(Other), std::nullopt)};
    const Notifications notifications = notifier.GetNotifications(updates);

    ASSERT_EQ(TypesOf(notifications),
              (std::vector{FsNotificationType::FileIdDeleted, FsNotificationType::FileIdDeleted}));
    EXPECT_EQ(NotificationAs<FileIdDeletedNotification>(*notifications[0]).fileId, Entry);
    EXPECT_EQ(NotificationAs<FileIdDeletedNotification>(*notifications[1]).fileId, Other);
    EXPECT_TRUE(updates.empty());
}

TEST_F(V3FileSystemNotificationsTest, StatisticsAndMetadata)
{
    const FileId Keyless(NodeId(3u), 0x12);
    context.fwdKeys[Keyless] = SecureString(32, 'k');
    const Tuple seven = basicTypes.MakeUint64Value(7);
    const Tuple nine = basicTypes.MakeUint64Value(9);
    struct Case
    {
        const char* what;
        std::shared_ptr<MetaStoreRemoteUpdate> update;
        std::optional<FsNotificationType> expected;
        std::uint64_t number;
    };
    const Case cases[] = {
        {"data size put", Update(1, StatsKvHelper::MakeDataSizeKey(), seven, nine),
         FsNotificationType::DataSizeChanged, 7},
        {"entries delete reads the previous value",
         Update(2, StatsKvHelper::MakeEntriesNumberKey(), std::nullopt, nine),
         FsNotificationType::EntriesNumberChanged, 9},
        {"used storage put", Update(1, StatsKvHelper::MakeUsedStorageKey(), seven),
         FsNotificationType::UsedStorageChanged, 7},
        {"delete without a previous value",
         Update(2, StatsKvHelper::MakeDataSizeKey(), std::nullopt), std::nullopt, 0},
        {"value too short", Update(1, StatsKvHelper::MakeDataSizeKey(), TupleFromHex("01 02 03")),
         std::nullopt, 0},
        {"other counter", Update(1, StatsKvHelper::MakeExternalFilesCountKey(), seven),
         std::nullopt, 0},
        {"metadata put", Update(1, metadata.MakeGlobalMetadataKey(Entry), std::nullopt),
         FsNotificationType::Metadata, 0},
        {"metadata delete", Update(2, metadata.MakeGlobalMetadataKey(Entry), std::nullopt),
         std::nullopt, 0},
        {"local metadata put",
         Update(1, metadata.MakeLocalMetadataKey(NodeId(4u), Entry), std::nullopt), std::nullopt,
         0},
        {"malformed forward put", Update(1, wrapper.MakeFwdKey(NewParent, "x"), MakeTuple("x")),
         std::nullopt, 0},
        {"forward put of a parent without its key",
         Update(1, wrapper.MakeFwdKey(Keyless, "x"),
                wrapper.MakeFwdValue(Keyless, "x", EntryOf(Entry, Type::File))),
         std::nullopt, 0},
    };
    context.fwdKeys.erase(Keyless);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.what);
        // Each unreadable update is skipped alone: the one after it is still told.
        MetaStoreTransaction updates{test.update,
                                     Update(1, metadata.MakeGlobalMetadataKey(Other), {})};
        const Notifications notifications = notifier.GetNotifications(updates);
        std::vector<FsNotificationType> expected;
        if (test.expected)
        {
            expected.push_back(*test.expected);
        }
        expected.push_back(FsNotificationType::Metadata);
        ASSERT_EQ(TypesOf(notifications), expected);
        if (!test.expected)
        {
            continue;
        }
        if (*test.expected == FsNotificationType::Metadata)
        {
            EXPECT_EQ(NotificationAs<MetadataNotification>(*notifications[0]).fileId, Entry);
        }
        else
        {
            EXPECT_EQ(NotificationAs<StatsNotification>(*notifications[0]).value, test.number);
        }
    }
}

// The deletion of a name that cannot be read is still told, with what the record gave before
// the failure and without a name that failed its hash.
TEST_F(V3FileSystemNotificationsTest, UndecryptableForwardDeleteIsStillADeletion)
{
    const auto deletion = FwdDelete(Entry, Type::Link, OldParent, "old");
    for (const bool wrongKey : {false, true})
    {
        SCOPED_TRACE(wrongKey ? "wrong key" : "missing key");
        if (wrongKey)
        {
            context.fwdKeys[OldParent] = SecureString(32, 'w');
        }
        else
        {
            context.fwdKeys.erase(OldParent);
        }
        MetaStoreTransaction updates{deletion};
        const Notifications notifications = notifier.GetNotifications(updates);
        ASSERT_EQ(TypesOf(notifications), std::vector{FsNotificationType::PathDeleted});
        const auto& deleted = NotificationAs<PathDelNotification>(*notifications[0]);
        EXPECT_EQ(deleted.fileId, Entry);
        EXPECT_EQ(deleted.parentId, OldParent);
        EXPECT_EQ(deleted.entryType, static_cast<std::uint8_t>(Type::Link));
        EXPECT_EQ(deleted.name, "");
    }

    // In a rename the old name stays unknown, the move is still one notification.
    context.fwdKeys[OldParent] = SecureString(32, 'w');
    MetaStoreTransaction rename = Rename();
    for (const auto& update : rename)
    {
        if (update->kind == 2)
        {
            update->previousValue = deletion->previousValue;
            update->key = deletion->key;
        }
    }
    const Notifications moved = notifier.GetNotifications(rename);
    ASSERT_EQ(TypesOf(moved), std::vector{FsNotificationType::PathMoved});
    EXPECT_EQ(NotificationAs<PathMovedNotification>(*moved[0]).name, "");
    EXPECT_TRUE(rename.empty());
}

// A malformed backward record ends the call before anything of the batch is consumed.
TEST_F(V3FileSystemNotificationsTest, MalformedBackwardPutLosesNothing)
{
    MetaStoreTransaction updates = Rename();
    updates[0]->value = Tuple();
    EXPECT_ANY_THROW(notifier.GetNotifications(updates));
    EXPECT_EQ(updates.size(), 3u);

    MetaStoreTransaction withNull{nullptr};
    EXPECT_THROW(notifier.GetNotifications(withNull), InvalidArgumentException);
    EXPECT_EQ(withNull.size(), 1u);
}

TEST_F(V3FileSystemNotificationsTest, FilterTable)
{
    const auto filter =
        std::make_unique<V3::FileSystemNotifications>(&wrapper, &metadata, &basicTypes)
            ->GetNotificationFilter();
    struct Case
    {
        const char* what;
        Tuple key;
        bool accepted;
    };
    const Case cases[] = {
        {"object record", MakeTuple(std::uint8_t{1}, Entry), true},
        {"statistics", StatsKvHelper::MakeDataSizeKey(), true},
        {"global metadata", metadata.MakeGlobalMetadataKey(Entry), true},
        {"attribute", MakeTuple(std::uint8_t{132}, Entry, "name"), true},
        {"forward", wrapper.MakeFwdKey(NewParent, "x"), true},
        {"backward", wrapper.MakeBwdKey(Entry), true},
        {"link", wrapper.MakeLinkKey(Entry), false},
        {"local metadata", metadata.MakeLocalMetadataKey(NodeId(4u), Entry), false},
        {"node record", MakeTuple(std::uint8_t{2}, Entry), false},
        {"user activity", MakeTuple(std::uint8_t{15}, Entry), false},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(filter(test.key), test.accepted) << test.what;
    }
}

} // namespace

} // namespace V3FileSystemNotificationsTestLocal
