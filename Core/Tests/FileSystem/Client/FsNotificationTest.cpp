/*
 * Checks the change records of the file system: the type code and entry id that each kind carries,
 * the values a default record starts with, and when a record is destroyed. Records are held
 * through owning pointers to their base class, so the tests read ids back with casts, and a
 * watched record reports its end through a flag outside itself. The last test hands such a record
 * to a dispatcher that is switched off.
 */
#include "Metadata/FsNotification.h"

#include "Metadata/FileAttributeRecords.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace FsNotificationTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

const FileId Entry(NodeId(3u), 77);
const FileId Parent(NodeId(3u), 5);

// A path-changed record that tells when it is destroyed.
class WatchedNotification : public PathChangedNotification
{
public:
    explicit WatchedNotification(bool& destroyed)
        : PathChangedNotification(Entry, 1)
        , destroyed(destroyed)
    {}
    ~WatchedNotification() override { destroyed = true; }

private:
    // The flag is read after the record is gone, so it has to live outside the record and outlast
    // it.
    bool& destroyed;
};

// The id a record of the entry kinds carries; nullopt for the figures.
std::optional<FileId> IdOf(const FsNotification& notification)
{
    // A record that matches neither cast yields nullopt, which the table below expects for codes
    // 5, 6, 8, 9 and 10.
    if (const auto* file = dynamic_cast<const FileNotification*>(&notification))
    {
        return file->fileId;
    }
    if (const auto* attribute = dynamic_cast<const AttrNotification*>(&notification))
    {
        return attribute->fileId;
    }
    return std::nullopt;
}

} // namespace FsNotificationTestLocal

using namespace FsNotificationTestLocal;

TEST(FsNotificationRecordTest, EachRecordCarriesItsFixedCode)
{
    struct Case
    {
        std::function<std::unique_ptr<FsNotification>()> make;
        std::uint8_t code;
        bool aboutAnEntry;
    };
    // The codes are plain numbers rather than enumerators, so renumbering the enum makes this
    // table fail.
    const std::vector<Case> cases = {
        {[] { return std::make_unique<MetadataNotification>(Entry); }, 0, true},
        {[] { return std::make_unique<PathChangedNotification>(Entry, 2); }, 1, true},
        {[] { return std::make_unique<PathMovedNotification>(Entry, "n", 1, Parent, Parent); }, 2,
         true},
        {[] { return std::make_unique<PathDelNotification>(Entry, Parent, "n", 1); }, 3, true},
        {[] { return std::make_unique<AttrNotification>(Entry, "user.tag"); }, 4, true},
        {[] { return std::make_unique<DataSizeChangedNotification>(1); }, 5, false},
        {[] { return std::make_unique<EntriesNumberChangedNotification>(1); }, 6, false},
        {[] { return std::make_unique<FileIdDeletedNotification>(Entry); }, 7, true},
        {[] { return std::make_unique<UsedStorageChangedNotification>(1); }, 8, false},
        {[] { return std::make_unique<ExternalFilesSizeChangedNotification>(1); }, 9, false},
        {[] { return std::make_unique<ExternalFilesCountChangedNotification>(1); }, 10, false},
    };
    for (const Case& c : cases)
    {
        const std::unique_ptr<FsNotification> record = c.make();
        EXPECT_EQ(static_cast<int>(record->type), c.code);
        // The code is cast for the message because a std::uint8_t would be streamed as a
        // character.
        EXPECT_EQ(IdOf(*record), c.aboutAnEntry ? std::optional<FileId>(Entry) : std::nullopt)
            << "code " << static_cast<int>(c.code);
    }
    EXPECT_EQ(sizeof(FsNotificationType), 1u);
}

TEST(FsNotificationRecordTest, AFreshPathChangedRecordNamesTheZeroIdUntilAssigned)
{
    PathChangedNotification record;
    EXPECT_EQ(record.type, FsNotificationType::PathChanged);
    EXPECT_EQ(record.fileId, FileId(NodeId(0u), 0));
    EXPECT_EQ(record.value, 0);
    record.fileId = Entry;
    record.value = 1;
    EXPECT_EQ(record.fileId, Entry);

    const FileNotification bare(FsNotificationType::Metadata);
    EXPECT_EQ(bare.fileId, FileId(NodeId(0u), 0));
}

TEST(FsNotificationRecordTest, DestroyingThroughTheBaseDestroysTheWholeRecord)
{
    static_assert(std::has_virtual_destructor_v<FsNotification>);
    bool destroyed = false;
    // The owner knows just the base type, so reset() deletes through a base pointer. Without a
    // virtual destructor that would be undefined behaviour, which the static_assert above rules
    // out at compile time.
    std::unique_ptr<FsNotification> record = std::make_unique<WatchedNotification>(destroyed);
    record.reset();
    EXPECT_TRUE(destroyed);
}

TEST(FsNotificationDispatchTest, ADisabledDispatcherDestroysTheRecordWithoutCountingIt)
{
    FsActorWorld world;
    ASSERT_TRUE(world.Start());
    world.Inside([](ProbedFileSystemActor& actor) {
        // The actor starts with its notifications off until a root point is set.
        ASSERT_FALSE(actor.notifications->IsEnabled());
        bool destroyed = false;
        // Notify takes over the record. The flag is read as soon as the call returns, so a record
        // kept for later destruction would fail the test.
        actor.notifications->Notify(std::make_unique<WatchedNotification>(destroyed));
        EXPECT_TRUE(destroyed);
        const OsNotificationStatistics statistics = actor.notifications->GetStatistics();
        // The braces make an array of zeros, so a count under any type fails the comparison.
        EXPECT_EQ(statistics.queued,
                  (std::array<std::int32_t, OsNotificationStatistics::TypeCount>{}));
        EXPECT_EQ(statistics.inFlight, 0);
    });
}
