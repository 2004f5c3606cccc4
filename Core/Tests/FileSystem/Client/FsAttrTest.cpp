/*
 * Tests extended attributes, update times, Unix owner and mode, and byte-range locks, mostly by
 * path and by id alike. Each test starts a fresh world, creates entries in it, sends FileSystem
 * messages with w.world.Call and compares the answers or the exceptions thrown. Where a test needs
 * the actor's own state, w.Do runs a lambda inside the actor, for instance to swap the tracker or
 * the platform helper. Such swaps and narrowed grants come after the entries and attributes they
 * act on exist.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/UnixFsPlatformHelper.h"
#include "FileSystem/Client/UserActivityTracker.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace FsAttrTestLocal {

using FsEntriesTest::FsEntriesWorld;
using FsEntriesTest::ProbedFileSystemActor;
using path = boost::filesystem::path;

const Permissions Read{Permissions::Read};
const Permissions Write{Permissions::Write};

// A platform helper whose owner and mode records cannot be written: their key is damaged.
class DamagedKeyPlatformHelper : public UnixFsPlatformHelper
{
public:
    using UnixFsPlatformHelper::UnixFsPlatformHelper;
    // Throws for every mode, so the caller's handling of a bad key can be tested while the real
    // key stays intact.
    void SetUnixMode(const LinkId&, const FileId& fileId, std::uint32_t) const override
    {
        THROW_EXCEPTION(InvalidKeyException(), fileId);
    }
    void SetUnixOwner(const LinkId&, const FileId& fileId,
                      const UnixPermissions::Owner&) const override
    {
        THROW_EXCEPTION(InvalidKeyException(), fileId);
    }
};

SetAttrParams Named(const std::string& name)
{
    SetAttrParams params;
    params.name = name;
    return params;
}

// The range is just a pointer and a length, so the string must outlive the call that uses it. A
// temporary, as in Bytes("1"), lives until the end of the full expression, which covers the whole
// Call.
MemRange Bytes(const std::string& text)
{
    return MemRange(text.data(), text.size());
}

class FsAttrTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on a world that did
    // not start.
    void SetUp() override { ASSERT_TRUE(w.Start()); }

    ListAttrResult List(const std::string& entryPath)
    {
        return w.world.Call(&FileSystem::ListAttributes, path(entryPath));
    }

    // Read inside the actor, which owns the tracker. The tests take 0 to mean that nothing has
    // been noted yet.
    std::int64_t LastActivity()
    {
        return w.Do(
            [](ProbedFileSystemActor& actor) { return actor.userActivity->GetLastUpdate(); });
    }

    FsEntriesWorld w;
};

TEST_F(FsAttrTest, AttributesAreSetReadListedAndRemovedByPathAndById)
{
    const FsManager::EntryKey f = w.File("f");
    const std::string value = "blue";
    // The entry was created as "f" but is addressed as "F": getting the same id back shows that
    // the lookup ignores case.
    const SetAttrResult set =
        w.world.Call(&FileSystem::SetAttribute, path("F"), Named("user.colour"), Bytes(value));
    EXPECT_EQ(set.fileId, f.fileId);
    EXPECT_FALSE(set.existed);

    // The listing gives names with sizes, not values: 4 is the length of "blue".
    EXPECT_EQ(List("f"), (ListAttrResult{{"user.colour", 4}}));
    EXPECT_EQ(w.world.Call(&FileSystem::ListAttributesById, FileContext(f.linkId, f.fileId, -1)),
              List("f"));

    MutableBuffer read;
    GetAttrParams params;
    params.name = "user.colour";
    // The value arrives through the buffer argument, while the outcome carries only the id and
    // whether the attribute was found.
    const GetAttrOutcome found = w.world.Call(&FileSystem::GetAttribute, path("f"), params, &read);
    EXPECT_EQ(found.fileId, f.fileId);
    EXPECT_TRUE(found.found);
    EXPECT_EQ(std::string(read.GetData(), read.GetSize()), value);

    EXPECT_TRUE(
        w.world.Call(&FileSystem::RemoveAttribute, path("f"), std::string("user.colour")).removed);
    EXPECT_TRUE(List("f").empty());
    params.name = "user.colour";
    EXPECT_FALSE(w.world.Call(&FileSystem::GetAttribute, path("f"), params, &read).found);
}

TEST_F(FsAttrTest, AReadOnlyUserChangesNothingYetHisActivityIsNoted)
{
    w.File("f");
    w.world.Call(&FileSystem::SetAttribute, path("f"), Named("user.kept"), Bytes("1"));
    // Narrowed only now, because setting "user.kept" above needs write access.
    w.Grant({FsEntriesWorld::RootShare(Read)});
    // A fresh tracker, whose first note is always written.
    w.Do([&](ProbedFileSystemActor& actor) {
        actor.userActivity =
            std::make_unique<UserActivityTracker>(w.world.metaStore, "user", "provider", 1, 1);
    });
    // Starting from 0 gives the later comparisons their meaning: still 0 after the validation,
    // different from 0 after the refused change.
    ASSERT_EQ(LastActivity(), 0);

    // Checking a removal notes nothing and needs write access.
    EXPECT_THROW(w.world.Call(&FileSystem::ValidateRemoveAttribute, path("f")),
                 AuthorizationException);
    EXPECT_EQ(LastActivity(), 0);

    EXPECT_EQ(ThrownMessage<AuthorizationException>([&] {
                  w.world.Call(&FileSystem::SetAttribute, path("f"), Named("user.new"), Bytes("2"));
              }),
              "Authorization exception.");
    // The call threw, yet the activity was noted, so the note does not depend on the change being
    // allowed.
    EXPECT_NE(LastActivity(), 0);
    EXPECT_THROW(w.world.Call(&FileSystem::RemoveAttribute, path("f"), std::string("user.kept")),
                 AuthorizationException);
    EXPECT_THROW(w.world.Call(&FileSystem::SetUnixMode, path("f"), std::uint32_t{0100600}),
                 AuthorizationException);
    // Only fileId is filled in, which is all that SetUnixModeById takes; the other fields of the
    // key keep their defaults.
    const FsManager::EntryKey f = w.Do([](ProbedFileSystemActor& actor) {
        FsManager::EntryKey key;
        key.fileId = actor.pathManager->GetEntry("f", 0).fileId;
        return key;
    });
    EXPECT_THROW(w.world.Call(&FileSystem::SetUnixModeById, f.fileId, std::uint32_t{0100600}),
                 AuthorizationException);
    // The refused calls left no trace: "user.new" was not added and "user.kept" still has its one
    // byte.
    EXPECT_EQ(List("f"), (ListAttrResult{{"user.kept", 1}}));

    // Reading needs only read access.
    w.Grant({FsEntriesWorld::RootShare(Write)});
    // The new grant replaces the old one. With write access alone the validation passes and the
    // listing is refused, so neither right implies the other.
    EXPECT_NO_THROW(w.world.Call(&FileSystem::ValidateRemoveAttribute, path("f")));
    EXPECT_THROW(List("f"), AuthorizationException);
}

TEST_F(FsAttrTest, AttributeSizesAgainstTheHostLimit)
{
    // The limit is inclusive: with 524288, a value of 524288 bytes passes and one of 524289 is
    // refused. The last two rows pass because there is no limit, or because validation is switched
    // off.
    const struct
    {
        bool setting;
        std::optional<std::uint32_t> limit;
        std::size_t size;
        bool accepted;
    } cases[] = {
        {true, 524288, 524288, true},        {true, 524288, 524289, false},
        {true, 4194304, 4194304, true},      {true, 4194304, 4194305, false},
        {true, std::nullopt, 8000000, true}, {false, 524288, 524289, true},
    };
    for (const auto& c : cases)
    {
        // The small attribute comes first, so the check has to go on past an acceptable one to
        // find the big one.
        const std::vector<FsEntry::Attrib> attributes = {
            FsEntry::Attrib("user.small", std::string_view("x")),
            FsEntry::Attrib("user.big", std::string(c.size, 'v'))};
        const auto validate = [&] {
            // The actor lives through all the cases, so each run sets all three fields again and
            // inherits nothing from the row before.
            w.Do([&](ProbedFileSystemActor& actor) {
                actor.validateExtendedAttributes = c.setting;
                // A missing limit is passed as a cleared flag with a maximum of 0. That 0 must not
                // count as a limit, or the row with 8000000 bytes would be refused.
                actor.attributeSizeLimited = c.limit.has_value();
                actor.maxAttributeSize = c.limit.value_or(0);
                actor.ValidateExtendedAttributes(attributes);
            });
        };
        if (c.accepted)
        {
            EXPECT_NO_THROW(validate()) << c.size;
        }
        else
        {
            EXPECT_EQ(ThrownMessage<MaxAttributeSizeExceededException>(validate),
                      "Exceeded maximum allowed attribute size")
                << c.size;
        }
    }
}

TEST_F(FsAttrTest, UpdateTimeReachesTheFileStoreWithTheEntrysKey)
{
    const FsManager::EntryKey f = w.File("f");
    w.world.Call(&FileSystem::SetUpdateTime, path("f"), std::uint64_t{777});
    EXPECT_EQ(w.world.Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0}).updateTime, 777u);
    w.world.Call(&FileSystem::SetUpdateTimeById, FileContext(f.linkId, f.fileId, -1),
                 std::uint64_t{888});
    EXPECT_EQ(w.world.Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0}).updateTime, 888u);
    // Fetched inside the store's own actor. It is a single value, so it tells of the latest key
    // recorded, not of one key per call.
    const SecureString key = ActorsTest::RunInActor<RecordingFileStore>(
        w.world.system, w.world.fileStore, [](RecordingFileStore& store) { return store.lastKey; });
    EXPECT_EQ(key, f.fwdKey);
}

TEST_F(FsAttrTest, OwnerAndModeAreKeptAndADamagedKeyIsAnInvalidPathByPathOnly)
{
    const FsManager::EntryKey f = w.File("f");
    // The mode is octal and includes the file type: 0100000 marks a regular file and 0600 lets the
    // owner read and write.
    w.world.Call(&FileSystem::SetUnixMode, path("f"), std::uint32_t{0100600});
    w.world.Call(&FileSystem::SetUnixOwner, path("f"), UnixPermissions::Owner{501, 20});
    FsEntry entry = w.world.Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0});
    EXPECT_EQ(entry.unixMode, 0100600u);
    EXPECT_EQ(entry.unixUserId, 501u);
    EXPECT_EQ(entry.unixGroupId, 20u);
    w.world.Call(&FileSystem::SetUnixModeById, f.fileId, std::uint32_t{0100640});
    entry = w.world.Call(&FileSystem::GetEntry, path("f"), GetFlags::Type{0});
    EXPECT_EQ(entry.unixMode, 0100640u);

    // Swapped in only after the successful changes above, since every later owner or mode change
    // through this helper throws. It gets a plain pointer to the attribute manager, which the
    // actor goes on owning.
    w.Do([](ProbedFileSystemActor& actor) {
        actor.platformHelper =
            std::make_unique<DamagedKeyPlatformHelper>(actor.attributeManager.get());
    });
    // The helper throws InvalidKeyException, and the calls by path turn it into
    // InvalidPathException.
    EXPECT_THROW(w.world.Call(&FileSystem::SetUnixMode, path("f"), std::uint32_t{0100600}),
                 InvalidPathException);
    EXPECT_THROW(
        w.world.Call(&FileSystem::SetUnixOwner, path("f"), UnixPermissions::Owner{501, 20}),
        InvalidPathException);
    // By id there is no path to blame, and the helper's own exception comes through unchanged.
    EXPECT_THROW(w.world.Call(&FileSystem::SetUnixModeById, f.fileId, std::uint32_t{0100600}),
                 InvalidKeyException);
}

TEST_F(FsAttrTest, ByteRangeLockAnswersComeBackUnchanged)
{
    w.Dir("d");
    const FsManager::EntryKey f = w.File("d/f");
    LockFileParams params;
    params.handle.linkId = f.linkId;
    params.handle.fileId = f.fileId;
    params.offset = 10;
    params.length = 5;
    // Both answers are tried, so a call that returned a fixed value would fail one of the rounds.
    for (const bool granted : {true, false})
    {
        w.world.lockingLog->answer = granted;
        EXPECT_EQ(w.world.Call(&FileSystem::LockByteRange, params), granted);
    }
    UnlockFileParams unlock;
    unlock.handle = params.handle;
    w.world.Call(&FileSystem::UnlockByteRange, unlock);
    // Two lock calls from the loop, at 0 and 1, then the unlock at 2. Below, rfind with position 0
    // matches only at the start of the string, so it tests for a prefix and leaves the arguments
    // open.
    ASSERT_EQ(w.world.lockingLog->calls.size(), 3u);
    EXPECT_EQ(w.world.lockingLog->calls[0].rfind("LockByteRange(", 0), 0u);
    EXPECT_EQ(w.world.lockingLog->calls[2].rfind("UnlockByteRange(", 0), 0u);
    // No activity is noted for locks.
    EXPECT_EQ(LastActivity(), 0);
}

} // namespace FsAttrTestLocal
