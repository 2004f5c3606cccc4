/*
 * Feeds hand-built lists of store updates to the manager's GetNotifications and checks three
 * results: the notifications returned, the updates left in the caller's list, and the records left
 * in the local store. Most forward records used in the lists come from real operations on the
 * fixture's world and are read back with FwdRecord, so their names are encrypted under keys the
 * manager holds. A record that an operation replaces or removes must therefore be read before that
 * operation. PutOf and DeleteOf wrap such records as updates, Notify passes them on, and As checks
 * the concrete type of each answer.
 */
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "Metadata/FileSystemManagerTestSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Metadata/MetadataTestSupport.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemManagerNotificationsTestLocal {

using namespace MetadataTest;

namespace {

using Type = FsEntry::Type;
using Notifications = std::vector<std::unique_ptr<FsNotification>>;

// Builds a put, which is kind 1. With an old value the previous state is 0, a live record; without
// one both previous fields stay unset, as for a key written for the first time.
std::shared_ptr<MetaStoreRemoteUpdate> PutOf(const ConstTuple& key, const ConstTuple& value,
                                             std::optional<ConstTuple> previous = std::nullopt)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 1;
    update->key.Assign(key);
    // The value is optional in the update, so it has to be created before Assign can fill it; the
    // same goes for the previous value below.
    update->value.emplace();
    update->value->Assign(value);
    if (previous)
    {
        update->previousValue.emplace();
        update->previousValue->Assign(*previous);
        update->previousState = 0;
    }
    return update;
}

// Builds a deletion, which is kind 2 and carries no value. Unlike PutOf, it sets the state
// independently of the old value, so a test can give one without the other: state 1 marks a record
// that was already a deletion, and nullopt leaves the flag out.
std::shared_ptr<MetaStoreRemoteUpdate> DeleteOf(const ConstTuple& key,
                                                std::optional<ConstTuple> previous,
                                                std::optional<std::uint8_t> state = 0)
{
    auto update = std::make_shared<MetaStoreRemoteUpdate>();
    update->kind = 2;
    update->key.Assign(key);
    if (previous)
    {
        update->previousValue.emplace();
        update->previousValue->Assign(*previous);
    }
    update->previousState = state;
    return update;
}

// Throws on a wrong type instead of returning null, so the test fails with the type's number in
// the message. A class derived from Record is accepted too. The reference points into the
// notification, so the list that owns it must outlive its use.
template <typename Record>
const Record& As(const std::unique_ptr<FsNotification>& notification)
{
    const auto* record = dynamic_cast<const Record*>(notification.get());
    if (record == nullptr)
    {
        throw std::runtime_error("unexpected notification type " +
                                 std::to_string(static_cast<int>(notification->type)));
    }
    return *record;
}

class FileSystemManagerNotificationsTest : public ::testing::TestWithParam<FilespaceVersion>
{
protected:
    // Takes the list by reference because the manager removes move pairs from it, and tests look
    // at what is left. A null inFlight means that no deletion is skipped on account of its parent.
    Notifications Notify(MetaStoreTransaction& updates, std::set<LinkId>* inFlight = nullptr)
    {
        return world.OnOwner([&] { return world.manager->GetNotifications(updates, inFlight); });
    }

    // Serves lists written in place as a braced argument. What the manager leaves in the list is
    // lost here, so a test that checks the remainder must pass a named list.
    Notifications Notify(MetaStoreTransaction&& updates)
    {
        MetaStoreTransaction list = std::move(updates);
        // The named list is an lvalue, so this picks the overload above; passing it on with
        // std::move would call this same method again without end.
        return Notify(list);
    }

    static FilespaceVersion Version() { return GetParam(); }
    bool V11() const { return Version() >= FilespaceVersion::V11; }

    // Members are built in declaration order and destroyed in reverse, so both scoped versions are
    // in place before the world is built and until it is gone. Keep world last.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{Version()};
    const FileId Root = FileId::Root();
    FsManagerWorld world{Version()};
};

// Runs each test on both sides of the version 11 boundary that V11() asks about.
INSTANTIATE_TEST_SUITE_P(Versions, FileSystemManagerNotificationsTest,
                         ::testing::Values(FilespaceVersion::V10, FilespaceVersion::V11),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // suffixes, hence the plain number after the V.
                             return "V" + std::to_string(info.param.GetValue());
                         });

TEST_P(FileSystemManagerNotificationsTest, MovePairGivesOneMovedNotificationAndLeavesTheList)
{
    const auto from = world.Create(Type::Directory, Root, "from");
    const auto to = world.Create(Type::Directory, Root, "to");
    const auto file = world.Create(Type::File, from.linkId, "old");
    const auto other = world.Create(Type::File, from.linkId, "other");
    struct Case
    {
        std::string srcName;
        LinkId dstParent;
        std::string dstName;
    };
    // The cases form a chain and cannot be reordered: the first renames "old" to "renamed" within
    // one directory, and the second moves "renamed" to the other directory as "moved".
    for (const Case& move :
         {Case{"old", from.linkId, "renamed"}, Case{"renamed", to.linkId, "moved"}})
    {
        SCOPED_TRACE(move.dstName);
        const std::string& srcName = move.srcName;
        // Holds for both passes, since the first one changes only the name.
        const LinkId oldParent = from.linkId;
        // Read before the move, because afterwards the entry is no longer listed under this parent
        // and name; the new record can only be read after it.
        const auto [oldKey, oldValue] = world.FwdRecord(oldParent, srcName);
        world.Move(oldParent, srcName, move.dstParent, move.dstName);
        const auto [newKey, newValue] = world.FwdRecord(move.dstParent, move.dstName);
        const auto attribute = PutOf(
            NodeKvHelper::AttrBase::MakeKey(FsEntryAttribute{file.fileId, "user.x"}), Tuple());
        // The pair is found around other updates; what is not the pair stays in the list.
        const auto [siblingKey, siblingValue] = world.FwdRecord(from.linkId, "other");
        // A put in the same directory as the deleted record, but of another entry, so sharing a
        // parent must not be enough to make a pair.
        const auto sibling = PutOf(siblingKey, siblingValue, siblingValue);
        MetaStoreTransaction updates{DeleteOf(oldKey, oldValue), attribute, PutOf(newKey, newValue),
                                     sibling};
        const Notifications notifications = Notify(updates);

        // Four updates give two notifications: the deletion and the put of the moved file merge
        // into one, the sibling gives its own, and the attribute gives none.
        ASSERT_EQ(notifications.size(), 2u);
        const auto& moved = As<PathMovedNotification>(notifications[0]);
        EXPECT_EQ(moved.type, FsNotificationType::PathMoved);
        EXPECT_EQ(moved.fileId, file.fileId);
        // The notification carries the name from before the move: "old" on the first pass,
        // "renamed" on the second.
        EXPECT_EQ(moved.name, srcName);
        EXPECT_EQ(moved.entryType, static_cast<std::uint8_t>(Type::File));
        EXPECT_EQ(moved.oldParentId, from.linkId);
        EXPECT_EQ(moved.newParentId, move.dstParent);
        EXPECT_EQ(As<PathChangedNotification>(notifications[1]).fileId, other.fileId);
        // Both halves of the pair are gone, and the other two updates keep their order.
        EXPECT_EQ(updates, (MetaStoreTransaction{attribute, sibling}));
    }
}

TEST_P(FileSystemManagerNotificationsTest, PutsOfForwardRecords)
{
    const auto dir = world.Create(Type::Directory, Root, "dir");
    const auto [key, value] = world.FwdRecord(Root, "dir");

    // Expects exactly one change notification for the directory. It is used for a put with no old
    // value, with an empty one and with one equal to the new value; all three count as a change.
    const auto changed = [&](MetaStoreTransaction updates) {
        const Notifications notifications = Notify(std::move(updates));
        EXPECT_EQ(notifications.size(), 1u);
        const auto& record = As<PathChangedNotification>(notifications.at(0));
        EXPECT_EQ(record.fileId, dir.fileId);
        EXPECT_EQ(record.value, static_cast<std::uint8_t>(Type::Directory));
    };
    changed({PutOf(key, value)});
    changed({PutOf(key, value, Tuple())});
    changed({PutOf(key, value, value)});

    // Granting a share rewrites the record with only the flag changed: other clients see nothing,
    // alone and as a pair of the same record under two keys.
    world.OnOwner([&] { world.manager->ShareGranted(dir.linkId, boost::uuids::uuid()); });
    const Tuple shared = world.FwdRecord(Root, "dir").second;
    // Makes sure the grant really altered the record; otherwise the checks below would compare a
    // record with itself.
    ASSERT_NE(shared.Compare(value), 0);
    // Silence depends on the flag being the difference, not on the values being equal: the put
    // above whose old and new values were identical did notify.
    EXPECT_TRUE(Notify({PutOf(key, shared, value)}).empty());
    MetaStoreTransaction pair{DeleteOf(key, value), PutOf(key, shared)};
    EXPECT_TRUE(Notify(pair).empty());
    // The pair is taken out of the list even though it produced no notification.
    EXPECT_TRUE(pair.empty());

    // The same key holding another entry now: the old one moved away from it.
    world.OnOwner([&] { world.manager->DeleteEntry(dir.linkId, Type::Directory); });
    // The same parent and name lead to the same key, so the key read at the start of the test
    // still fits the new file's record.
    const auto file = world.Create(Type::File, Root, "dir");
    const Tuple replaced = world.FwdRecord(Root, "dir").second;
    const Notifications moved = Notify({PutOf(key, replaced, value)});
    ASSERT_EQ(moved.size(), 1u);
    // The notification mixes both records: the id is that of the file now under the key, while the
    // type is that of the directory that was there before. A lone put names a single parent, so
    // the old and the new parent are both Root.
    const auto& record = As<PathMovedNotification>(moved[0]);
    EXPECT_EQ(record.fileId, file.fileId);
    EXPECT_EQ(record.name, "dir");
    EXPECT_EQ(record.entryType, static_cast<std::uint8_t>(Type::Directory));
    EXPECT_EQ(record.oldParentId, Root);
    EXPECT_EQ(record.newParentId, Root);
}

TEST_P(FileSystemManagerNotificationsTest, UnreadableOldRecordStillGivesItsNotification)
{
    // Names of several bytes: a one-byte name decrypted under the wrong IV folds back to the
    // right one about once in a hundred tries and would hash back.
    world.Create(Type::File, Root, "alpha.txt");
    const auto b = world.Create(Type::File, Root, "bravo.txt");
    const auto [keyA, valueA] = world.FwdRecord(Root, "alpha.txt");
    // Only the value is taken, to be placed under the key of the other file.
    const Tuple valueB = world.FwdRecord(Root, "bravo.txt").second;
    LogCapture capture("", LogLevel::Debug);

    // b's record under a's key does not hash back: described as far as it goes, and logged.
    const Notifications moved = Notify({PutOf(keyA, valueA, valueB)});
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(As<PathMovedNotification>(moved[0]).oldParentId, Root);
    const Notifications deleted = Notify({DeleteOf(keyA, valueB)});
    ASSERT_EQ(deleted.size(), 1u);
    const auto& record = As<PathDelNotification>(deleted[0]);
    // The id and the type can still be read from the value without decrypting the name, so they
    // are those of bravo.txt. The name itself is left unchecked.
    EXPECT_EQ(record.fileId, b.fileId);
    EXPECT_EQ(record.parentId, Root);
    EXPECT_EQ(record.entryType, static_cast<std::uint8_t>(Type::File));

    // A move pair whose deleted record cannot be read ends the call, losing nothing.
    MetaStoreTransaction pair{DeleteOf(keyA, valueB),
                              PutOf(world.FwdRecord(Root, "bravo.txt").first, valueB)};
    // Unlike the lone put and the lone deletion above, which still give a notification, a pair
    // lets the decryption error out to the caller.
    EXPECT_EQ(ThrownMessage<CryptoException>([&] { Notify(pair); }), "HMAC mismatch.");
    // Neither half was removed before the error, so the caller still holds the complete list.
    EXPECT_EQ(pair.size(), 2u);
}

TEST_P(FileSystemManagerNotificationsTest, DeletionsAndTheInFlightSet)
{
    const auto dir = world.Create(Type::Directory, Root, "dir");
    const auto child = world.Create(Type::File, dir.linkId, "child");
    // Nothing is deleted from the world in this test; the deletions exist only in the update
    // lists, so these records can be reused throughout.
    const auto [dirKey, dirValue] = world.FwdRecord(Root, "dir");
    const auto [childKey, childValue] = world.FwdRecord(dir.linkId, "child");

    // Without the set every deletion is told, with its name.
    const Notifications told = Notify({DeleteOf(childKey, childValue)});
    ASSERT_EQ(told.size(), 1u);
    const auto& record = As<PathDelNotification>(told[0]);
    EXPECT_EQ(record.fileId, child.fileId);
    EXPECT_EQ(record.parentId, dir.linkId);
    EXPECT_EQ(record.name, "child");
    EXPECT_EQ(record.entryType, static_cast<std::uint8_t>(Type::File));

    // The child deleted before its directory is skipped; the directory's own deletion is told
    // and takes its link id out of the set.
    std::set<LinkId> inFlight{dir.linkId, FileId(NodeId(9u), 99)};
    // The child's deletion stands on both sides of the directory's to show that order matters. The
    // first is skipped because its parent is in the set, the directory's removes that id, and the
    // last is then told: three updates, two notifications.
    MetaStoreTransaction updates{DeleteOf(childKey, childValue), DeleteOf(dirKey, dirValue),
                                 DeleteOf(childKey, childValue)};
    const Notifications notifications = Notify(updates, &inFlight);
    ASSERT_EQ(notifications.size(), 2u);
    const auto& dirRecord = As<PathDelNotification>(notifications[0]);
    EXPECT_EQ(dirRecord.fileId, dir.fileId);
    EXPECT_EQ(dirRecord.name, "dir");
    EXPECT_EQ(dirRecord.entryType, static_cast<std::uint8_t>(Type::Directory));
    EXPECT_EQ(As<PathDelNotification>(notifications[1]).name, "child");
    // Only the id of the directory whose deletion was seen is removed; an id that no update
    // mentions stays.
    EXPECT_EQ(inFlight, (std::set<LinkId>{FileId(NodeId(9u), 99)}));

    // No old value, or a record that was already a deletion: nothing.
    EXPECT_TRUE(Notify({DeleteOf(childKey, std::nullopt)}).empty());
    EXPECT_TRUE(Notify({DeleteOf(childKey, childValue, 1)}).empty());
}

TEST_P(FileSystemManagerNotificationsTest, MalformedUpdatesEndTheCallAndLoseNothing)
{
    world.Create(Type::File, Root, "a");
    const auto [key, value] = world.FwdRecord(Root, "a");
    // A well-formed update placed ahead of the malformed one in both lists, so the error comes
    // with a good update already in front of it.
    const auto stats =
        PutOf(StatsKvHelper::MakeDataSizeKey(), BasicTypesKvHelper().MakeUint64Value(1));

    // PutOf fills in the value in every case, so the malformed put is made by clearing it
    // afterwards.
    auto noValue = PutOf(key, value);
    noValue->value.reset();
    MetaStoreTransaction withoutValue{stats, noValue};
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Notify(withoutValue); }),
              "A forward put without a value");
    EXPECT_EQ(withoutValue.size(), 2u);

    // The flag comes with the old value from the store; a list without it is not the store's.
    MetaStoreTransaction withoutFlag{stats, DeleteOf(key, value, std::nullopt)};
    // The old value is present and only the state is missing. The reverse, a state without an old
    // value, is no error and simply gives nothing, as the deletions test shows.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Notify(withoutFlag); }),
              "A forward deletion without its state");
    EXPECT_EQ(withoutFlag.size(), 2u);
}

TEST_P(FileSystemManagerNotificationsTest, StatisticsKeysGiveTheirNotifications)
{
    const BasicTypesKvHelper numbers;
    struct Case
    {
        Tuple key;
        // Empty when the key must give no notification, neither for a put nor for a deletion.
        std::optional<FsNotificationType> type;
    };
    // The last four keys lie close to the ones that notify: the external file keys built with an
    // argument, an unlisted third element, and a key that ends before its third element. They must
    // be passed over without an error.
    const std::vector<Case> cases{
        {StatsKvHelper::MakeDataSizeKey(), FsNotificationType::DataSizeChanged},
        {StatsKvHelper::MakeEntriesNumberKey(), FsNotificationType::EntriesNumberChanged},
        {StatsKvHelper::MakeUsedStorageKey(), FsNotificationType::UsedStorageChanged},
        {StatsKvHelper::MakeExternalFilesCountKey(), FsNotificationType::ExternalFilesCountChanged},
        {StatsKvHelper::MakeExternalFilesSizeKey(), FsNotificationType::ExternalFilesSizeChanged},
        {StatsKvHelper::MakeExternalFilesCountKey(7), std::nullopt},
        {StatsKvHelper::MakeExternalFilesSizeKey(7), std::nullopt},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{2}, std::uint8_t{9}), std::nullopt},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{2}), std::nullopt},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.key.ToString());
        const Notifications put = Notify({PutOf(testCase.key, numbers.MakeUint64Value(1234))});
        // A deletion has no new value, so its notification reports the old one: 55 here, against
        // 1234 for the put.
        const Notifications deleted = Notify({DeleteOf(testCase.key, numbers.MakeUint64Value(55))});
        if (!testCase.type)
        {
            EXPECT_TRUE(put.empty());
            EXPECT_TRUE(deleted.empty());
            continue;
        }
        ASSERT_EQ(put.size(), 1u);
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(put[0]->type, *testCase.type);
        EXPECT_EQ(As<StatsNotification>(put[0]).value, 1234u);
        EXPECT_EQ(As<StatsNotification>(deleted[0]).value, 55u);
    }
    // Checks the concrete class, which the type field and the cast to StatsNotification above do
    // not establish. The pointer is only compared with null, since the list owning it dies with
    // the statement.
    EXPECT_NE(dynamic_cast<const EntriesNumberChangedNotification*>(
                  Notify({PutOf(StatsKvHelper::MakeEntriesNumberKey(), numbers.MakeUint64Value(1))})
                      .at(0)
                      .get()),
              nullptr);
}

TEST_P(FileSystemManagerNotificationsTest, MetadataPutsAndTheKeptBasePointer)
{
    const FileId file(NodeId(3u), 77);
    const Tuple key = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(file);
    const auto& meta = world.store.helper->GetMetaHelper();
    // The file metadata is the same for every value, so the old and new records of a case can
    // differ only in their base pointer.
    const auto value = [&](const ObjectLayout::BasePointer& pointer) {
        return meta.MakeExternalMetadataValue(pointer, ExternalFileMetadata{2, 5000});
    };
    const ObjectLayout::SingleObjectPointer single{"url", "object", "iv", "sum", {}};
    // Differs from the first pointer in the object id alone, which is enough to count as another
    // object.
    ObjectLayout::SingleObjectPointer otherObject = single;
    otherObject.encryptedObjectId = "other";
    struct Case
    {
        const char* name;
        ObjectLayout::BasePointer before;
        ObjectLayout::BasePointer after;
        // True where a put that keeps its base pointer gives nothing before version 11. From
        // version 11 on, every case notifies: five notifications over the table, against three for
        // version 10.
        bool quietBelow11;
    };
    const std::vector<Case> cases{
        {"same single object", single, single, true},
        {"both http", ObjectLayout::HttpPointer{"a"}, ObjectLayout::HttpPointer{"a"}, true},
        {"no base pointer", ObjectLayout::NoBasePointer(), ObjectLayout::NoBasePointer(), false},
        {"another object", single, otherObject, false},
        {"another kind", single, ObjectLayout::HttpPointer{"url"}, false},
    };
    for (const Case& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        const Notifications notifications =
            Notify({PutOf(key, value(testCase.after), value(testCase.before))});
        if (testCase.quietBelow11 && !V11())
        {
            EXPECT_TRUE(notifications.empty());
            continue;
        }
        ASSERT_EQ(notifications.size(), 1u);
        EXPECT_EQ(As<MetadataNotification>(notifications[0]).fileId, file);
    }
    // A first write has nothing to keep; a local record (four elements) gives nothing.
    EXPECT_EQ(Notify({PutOf(key, value(single))}).size(), 1u);
    // The value is the same as in the first write above, so the key alone decides that nothing is
    // told.
    EXPECT_TRUE(
        Notify({PutOf(NodeKvHelper::MetaBase::MakeLocalMetadataKey(file, 1), value(single))})
            .empty());
}

TEST_P(FileSystemManagerNotificationsTest, DeletedNodeIsCleanedUpLocally)
{
    const auto dir = world.Create(Type::Directory, Root, "dir");
    world.Create(Type::File, dir.linkId, "child");
    const auto keep = world.Create(Type::Directory, Root, "keep");
    world.Create(Type::File, keep.linkId, "kept");
    // Metadata is keyed by the file id, while children are stored under the link id. The cleanup
    // therefore has to get from the deleted file id to the links before it can find the children.
    const Tuple global = NodeKvHelper::MetaBase::MakeGlobalMetadataKey(dir.fileId);
    // Empty values will do, because the test only looks at whether the records are still there.
    world.Put(global, Tuple());
    world.Put(NodeKvHelper::MetaBase::MakeLocalMetadataKey(dir.fileId, 1), Tuple());
    // From version 11 a node may be named by more than one link; each one's children go.
    const LinkId secondLink(NodeId(4u), 4444);
    // Eight arbitrary bytes stand in for the part of the key that comes from a name; no entry is
    // created, so this child is a bare record.
    const Tuple secondChild = NodeKvHelper::FwdBase::MakeKey(secondLink, MemRange("12345678", 8));
    if (V11())
    {
        world.Put(NodeKvHelper::NodeRefHelper::MakeKey(dir.fileId, secondLink), Tuple());
        world.Put(secondChild, Tuple());
    }

    // The old value is present but empty, and that is enough for the deletion to be told.
    const Notifications notifications = Notify({DeleteOf(global, Tuple())});
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0]->type, FsNotificationType::FileIdDeleted);
    EXPECT_EQ(As<FileIdDeletedNotification>(notifications[0]).fileId, dir.fileId);

    // Read only after the call, since GetNotifications itself changes the local store when a
    // node's global metadata is deleted.
    const auto records = world.Records();
    const auto present = [&](const Tuple& key) { return records.count(TupleBytes(key)) != 0; };
    for (const auto& [keyBytes, valueBytes] : records)
    {
        const ConstTuple key = TupleOfBytes(keyBytes);
        const FileId owner = NodeKvHelper::GetNodeFileId(key);
        // The third element of a node key holds the record kind.
        const std::uint8_t kind = static_cast<std::uint8_t>(key.Get(2).GetWord());
        // No record of the node itself may remain, up to and including the link references. The
        // next check covers its children, whose forward records are owned by the link id.
        EXPECT_FALSE(owner == dir.fileId && kind <= NodeRecordKind::NodeReference)
            << key.ToString();
        EXPECT_FALSE(owner == dir.linkId && kind == NodeRecordKind::Forward) << key.ToString();
    }
    // Stored only from version 11; for version 10 the record was never written, so the check holds
    // there without any cleanup.
    EXPECT_FALSE(present(secondChild));
    // The neighbouring directory and its child show that the cleanup stays within the deleted
    // node.
    EXPECT_TRUE(present(world.FwdRecord(keep.linkId, "kept").first));
    EXPECT_TRUE(present(world.FwdRecord(Root, "keep").first));
}

TEST_P(FileSystemManagerNotificationsTest, FilterSelectsTheRecordsThatCanNotify)
{
    // The filter judges an update by its key alone, without seeing a value.
    const auto filter = world.manager->GetNotificationFilter();
    const FileId id(NodeId(2u), 5);
    struct Case
    {
        Tuple key;
        bool selected;
    };
    // Selection is broader than notification: the external files count key with argument 7 passes
    // here, although the statistics test shows that it gives nothing. Local metadata and link
    // records are refused, and so are keys too short to hold a kind, which must not cause an
    // error.
    const std::vector<Case> cases{
        {NodeKvHelper::FwdBase::MakeKey(id, MemRange("12345678", 8)), true},
        {NodeKvHelper::AttrBase::MakeKey(FsEntryAttribute{id, "user.x"}), true},
        {NodeKvHelper::MetaBase::MakeGlobalMetadataKey(id), true},
        {NodeKvHelper::MetaBase::MakeLocalMetadataKey(id, 1), false},
        {StatsKvHelper::MakeDataSizeKey(), true},
        {StatsKvHelper::MakeExternalFilesCountKey(7), true},
        {MakeTuple(std::uint8_t{4}, std::uint8_t{1}, 7u), true},
        {NodeKvHelper::NodeRefHelper::MakeKey(id, id), false},
        {MakeTuple(std::uint8_t{1}, std::uint8_t{2}), false},
        {MakeTuple(std::uint8_t{5}), false},
    };
    for (const Case& testCase : cases)
    {
        EXPECT_EQ(filter(testCase.key), testCase.selected) << testCase.key.ToString();
    }
}

} // namespace
} // namespace FileSystemManagerNotificationsTestLocal
