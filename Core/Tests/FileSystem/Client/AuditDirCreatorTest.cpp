/*
 * Exercises switching audit events on: the reserved audit directory gets created, its key is
 * appended to the settings list, and the stored key later becomes an extra share on the running
 * actor. Most tests use one fixture, where the test thread runs the actor system while the code
 * under test waits on a second thread for replies. The list returned by one call can be fed into
 * the next, or stored through the configuration manager to reach the actor. The last test needs no
 * actors and runs the share-adding function over a table of share lists, keys and filespace
 * versions.
 */
#include "FileSystem/Client/Audit/AuditDirCreator.h"

#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/InvalidAuditDirId.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"
#include "FileSystem/Client/Audit/AddAuditDirShare.h"
#include "FileSystem/Client/FsEntriesTestSupport.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/PathManager.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <boost/uuid/nil_generator.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace AuditDirCreatorTestLocal {

using FsActorTest::FsActorWorld;
using FsActorTest::ProbedFileSystemActor;

Config::Setting FsEvents(bool on)
{
    return Config::Setting("Audit.FsEvents", std::uint32_t{on ? 1u : 0u});
}

// Order and duplicates are kept, so a test can check both where the key was appended and that it
// appears twice.
std::vector<std::string> Names(const Config::SettingList& settings)
{
    std::vector<std::string> names;
    for (const Config::Setting& setting : settings)
    {
        names.push_back(setting.GetFullName());
    }
    return names;
}

// A real file-system actor over the in-memory file store, holding the whole filespace; the code
// under test calls it from another thread, as the configuration entry point does, while the test
// thread runs the actors.
class AuditDirCreatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed start is a fatal failure here: gtest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(entries.Start());
        // The locking actor's pre-lock lists ask the file system.
        world.lockingLog->fileSystem = world.actor;
    }

    // Undoes the link made in SetUp while the world is still whole, since the fixture's members
    // are destroyed only after this returns.
    void TearDown() override { world.lockingLog->fileSystem = nullptr; }

    // Static because the initialiser of entries calls it while the fixture is still being built.
    static FsActorTest::FsActorWorldOptions Options()
    {
        FsActorTest::FsActorWorldOptions options;
        options.fileLocking = true;
        return options;
    }

    // Runs the function on a second thread while this one keeps the actors going. Called directly
    // on the test thread, a blocking function would wait for a reply that only this thread can
    // produce. An exception thrown by the function is kept in the future and rethrown by get(),
    // which the tests that expect a failure rely on.
    template <typename Function>
    auto Blocking(Function function) -> decltype(function())
    {
        // The launch policy matters: a deferred task would report deferred and not ready on each
        // poll, and the loop below would never end. Lambdas may capture locals by reference,
        // because this method does not return before the task has finished.
        auto future = std::async(std::launch::async, function);
        while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            // Idle does not mean done: the other thread may send its next request at any moment,
            // so the loop runs the actors again until the result is there.
            world.system.RunUntilIdle();
            std::this_thread::yield();
        }
        return future.get();
    }

    bool AuditDirExists() { return world.Call(&FileSystem::DirExists, AuditDirPath); }

    ShareAccessList ActorShares()
    {
        // The path manager is read inside the actor that owns it, and the lambda returns by value,
        // so the test holds a copy that later share changes do not touch.
        return world.Inside(
            [](ProbedFileSystemActor& actor) { return actor.pathManager->GetShares(); });
    }

    // The user holds the root share with full rights, over the in-memory file store.
    FsEntriesTest::FsEntriesWorld entries{Options()};
    // Refers into entries, so it must stay declared after it: members are initialised in
    // declaration order.
    FsActorWorld& world = entries.world;
};

TEST_F(AuditDirCreatorTest, AListThatDoesNotSwitchAuditingOnComesBackUnchanged)
{
    // No setting at all, the switch present but 0, and a 1 under a different prefix: the full name
    // has to match, not just its last part.
    const Config::SettingList lists[] = {
        {},
        {FsEvents(false)},
        {Config::Setting("FileSystem.FsEvents", std::uint32_t{1})},
    };
    for (const Config::SettingList& list : lists)
    {
        EXPECT_EQ(Blocking([&] { return AddAuditDirCryptoKeySetting(world.actor, list); }), list);
    }
    // One check after the loop covers all three lists, since a directory made by an earlier call
    // would still be there.
    EXPECT_FALSE(AuditDirExists());
}

TEST_F(AuditDirCreatorTest, SwitchingOnMakesTheDirectoryAndPublishesItsKeyEveryTime)
{
    // The unrelated setting in front shows that existing entries keep their places and the key
    // goes to the end.
    const Config::SettingList list = {Config::Setting("Audit.Other", std::uint32_t{3}),
                                      FsEvents(true)};
    LogCapture capture("AuditDirCreator", LogLevel::Debug);
    const Config::SettingList first =
        Blocking([&] { return AddAuditDirCryptoKeySetting(world.actor, list); });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Creating audit directory"));
    EXPECT_EQ(Names(first), (std::vector<std::string>{"Audit.Other", "Audit.FsEvents",
                                                      "FileSystem.AuditDirCryptoKey"}));
    EXPECT_EQ(world.Call(&FileSystem::GetEntry, AuditDirPath, GetFlags::Type{0}).fileId,
              FileId::AuditDir());

    const ShareAccess::Access access =
        world.Call(&FileSystemControl::GetAccessData, FileId::AuditDir());
    // With an empty key the expected text could be empty too, and the comparison below would prove
    // little.
    ASSERT_FALSE(access.key.empty());
    // The published value is the two keys' bytes joined with no separator: keys "ab" and "cd"
    // would give "abcd", and without the second key just "ab".
    std::string expected(access.key.begin(), access.key.end());
    if (access.bwdKey.has_value())
    {
        expected.append(access.bwdKey->begin(), access.bwdKey->end());
    }
    EXPECT_EQ(first.back().AsString(), expected);

    // The second time the directory is found, and the key is appended after the one there.
    const Config::SettingList second =
        Blocking([&] { return AddAuditDirCryptoKeySetting(world.actor, first); });
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Audit directory already exists"));
    EXPECT_EQ(Names(second), (std::vector<std::string>{"Audit.Other", "Audit.FsEvents",
                                                       "FileSystem.AuditDirCryptoKey",
                                                       "FileSystem.AuditDirCryptoKey"}));
    // Finding the directory again yields the same key, so the repeated setting carries an equal
    // value.
    EXPECT_EQ(second.back().AsString(), expected);
}

TEST_F(AuditDirCreatorTest, AUsersOwnFolderOfThatNameRefusesAuditing)
{
    // A folder made before the audit trail existed has an ordinary id; here it is made under
    // another name and moved, which keeps its id.
    const FileHandle handle = world.Call(&FileSystem::CreateDir, boost::filesystem::path("mine"));
    world.Call(&FileSystem::Close, handle);
    world.Call(&FileSystem::Move, boost::filesystem::path("mine"), AuditDirPath, false);
    // Guards the premise: if the moved folder had the reserved id, the refusal below would not be
    // tested.
    ASSERT_NE(world.Call(&FileSystem::GetEntry, AuditDirPath, GetFlags::Type{0}).fileId,
              FileId::AuditDir());

    LogCapture capture("AuditDirCreator", LogLevel::Debug);
    EXPECT_EQ(ThrownMessage<InvalidAuditDirId>([&] {
                  Blocking(
                      [&] { return AddAuditDirCryptoKeySetting(world.actor, {FsEvents(true)}); });
              }),
              "Directory .zelto_audit has invalid id.");
    EXPECT_TRUE(capture.Contains(
        LogLevel::Warning, "Reserved audit directory already exists. Cannot enable feature!"));
    // The refusal leaves the user's folder in place and puts nothing into it.
    EXPECT_EQ(world.Call(&FileSystem::ReadDir, AuditDirPath).size(), 0u);
}

TEST_F(AuditDirCreatorTest, APublishedKeyGivesTheRunningActorTheAuditShare)
{
    const Config::SettingList stored =
        Blocking([&] { return AddAuditDirCryptoKeySetting(world.actor, {FsEvents(true)}); });
    // Making the directory and returning its key does not yet change the actor's shares: only the
    // root share is there until the setting is stored.
    ASSERT_EQ(ActorShares().size(), 1u);

    // Stored as the entry point will store it; the manager hands the key to the actor.
    ActorsTest::Call(world.system, world.configManager, &ConfigManagerBase::SetGlobalConfig, stored,
                     ConfigManagerBase::CallerKind::Administrator);
    world.system.RunUntilIdle();
    ShareAccessList shares = ActorShares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[1].id, FileId::AuditDir());
    EXPECT_FALSE(shares[1].name.has_value());

    // New shares from the identity layer get the audit share added once.
    world.Call(
        &Auth::AccessChangeObserver::OnAccessChanged,
        ShareAccessList{FsEntriesTest::FsEntriesWorld::RootShare(Permissions{Permissions::Full})});
    // The list passed in holds one share, so a count of two means the audit share was added to it
    // again, and not twice.
    world.system.RunUntilIdle();
    shares = ActorShares();
    ASSERT_EQ(shares.size(), 2u);
    EXPECT_EQ(shares[1].id, FileId::AuditDir());
}

TEST_F(AuditDirCreatorTest, TheAuditFsEventsQueryIsAwaitedOnTheCallersFiber)
{
    // On the single test thread a blocking query from inside an actor would never be answered.
    EXPECT_FALSE(world.Inside([this](ProbedFileSystemActor&) {
        // Nothing has been stored yet, and a missing setting reads as off.
        return AwaitGetAuditFsEventsSetting(world.configManager);
    }));
    ActorsTest::Call(world.system, world.configManager, &ConfigManagerBase::SetGlobalConfig,
                     Config::SettingList{FsEvents(true)},
                     ConfigManagerBase::CallerKind::Administrator);
    EXPECT_TRUE(world.Inside([this](ProbedFileSystemActor&) {
        return AwaitGetAuditFsEventsSetting(world.configManager);
    }));
}

TEST_F(AuditDirCreatorTest, CreatingDirectoriesAndSortedListings)
{
    Blocking([&] {
        AwaitCreateDirectory(world.actor, AuditDirPath);
        // The levels 1, 2024 and 05 are all missing at this point and are made in one call; the
        // loop then adds siblings of 2024.
        AwaitCreateDirectories(world.actor, ".zelto_audit/1/2024/05");
        // The names pin down the comparison: "2024" is a prefix of "2024-01" and sorts before it,
        // and "B" (66) sorts before "a" (97), which an order ignoring case would turn round.
        for (const char* year : {"2025", "2023", "2024-01", "B", "a"})
        {
            AwaitCreateDirectory(world.actor, boost::filesystem::path(".zelto_audit/1") / year);
        }
        return 0;
    });
    const auto names = [&](ReadDirOrder order) {
        return Blocking([&] {
            std::vector<std::string> result;
            for (const FsEntry& entry : AwaitReadDirSorted(world.actor, ".zelto_audit/1", order))
            {
                result.push_back(entry.name);
            }
            return result;
        });
    };
    EXPECT_EQ(names(ReadDirOrder::Ascending),
              (std::vector<std::string>{"2023", "2024", "2024-01", "2025", "B", "a"}));
    const std::vector<std::string> descending = {"a", "B", "2025", "2024-01", "2024", "2023"};
    EXPECT_EQ(names(ReadDirOrder::Descending), descending);
    // An order given as the bare number 7 lists the same way as Descending.
    EXPECT_EQ(names(static_cast<ReadDirOrder>(7)), descending);
    EXPECT_TRUE(
        world.Call(&FileSystem::DirExists, boost::filesystem::path(".zelto_audit/1/2024/05")));

    // A file in the way: its CreateDir fails, the line is written and nothing deeper is tried.
    const FileHandle file =
        world.Call(&FileSystem::Create, boost::filesystem::path(".zelto_audit/f"),
                   FileSystem::LockingOptions{});
    world.Call(&FileSystem::Close, file);
    LogCapture capture("", LogLevel::Fatal);
    EXPECT_ANY_THROW(Blocking([&] {
        AwaitCreateDirectories(world.actor, ".zelto_audit/f/g");
        return 0;
    }));
    // The message names the level that failed, f, and not the whole path that was asked for. The
    // cause after the colon is left unchecked.
    EXPECT_TRUE(
        capture.Contains(LogLevel::Fatal, "Failed to create directory \".zelto_audit/f\": "));
    EXPECT_FALSE(world.Call(&FileSystem::DirExists, boost::filesystem::path(".zelto_audit/f/g")));
}

// One row of the table below: version, shares and key go in; the share count and the log line are
// what must come out.
struct ShareCase
{
    const char* what;
    std::uint16_t version;
    ShareAccessList shares;
    std::string key;
    // The number of shares afterwards; the last one is the added audit share when it grew.
    std::size_t count;
    std::string debugLine;
};

// The key of 'x' bytes differs from the 'K' bytes used in the table, so an added share cannot be
// mistaken for one that was passed in.
ShareAccess ShareOnAuditDir(std::vector<ShareAccess::PrincipalPermissions> principals)
{
    ShareAccess share;
    share.id = FileId::AuditDir();
    share.principals = std::move(principals);
    share.access.key = SecureString(32, 'x');
    return share;
}

TEST(AddAuditDirShareTest, TheShareIsAddedWhenMissingAndTheKeyKnown)
{
    const boost::uuids::uuid nil = boost::uuids::nil_uuid();
    boost::uuids::uuid other = nil;
    other.data[0] = 9;
    // This is the form that counts as present: a single principal with the nil id and exactly
    // Full. The next three differ from it in one respect each, and even the extra Read right
    // beside Full is enough for another share to be added.
    const ShareAccess proper = ShareOnAuditDir({{nil, Permissions{Permissions::Full}}});
    const ShareAccess twoPrincipals = ShareOnAuditDir(
        {{nil, Permissions{Permissions::Full}}, {other, Permissions{Permissions::Full}}});
    const ShareAccess readOnly = ShareOnAuditDir({{nil, Permissions{Permissions::Read}}});
    const ShareAccess fullAndRead =
        ShareOnAuditDir({{nil, Permissions{Permissions::Full, Permissions::Read}}});
    const std::string key(32, 'K');
    // The read-only share shows how the key decides: with a key the list grows from 1 to 2, with
    // an empty one it stays at 1. The last row fixes the order of the checks, since a share
    // already present is reported as such even when the key is missing.
    const ShareCase cases[] = {
        {"none yet, version 10", 10, {}, key, 1, "Added audit share."},
        {"none yet, version 6", 6, {}, key, 1, "Added audit share."},
        {"none yet, version 4", 4, {}, key, 1, "Added audit share."},
        {"present", 10, {proper}, key, 1, "Audit directory is already present as a share"},
        {"second principal", 10, {twoPrincipals}, key, 2, "Added audit share."},
        {"read only", 10, {readOnly}, key, 2, "Added audit share."},
        {"full and read", 10, {fullAndRead}, key, 2, "Added audit share."},
        {"empty key", 10, {readOnly}, "", 1, "Missing audit crypto keys on shares update"},
        {"present, empty key",
         10,
         {proper},
         "",
         1,
         "Audit directory is already present as a share"},
    };
    const Logger log("AddAuditDirShareTest");
    for (const ShareCase& entry : cases)
    {
        ScopedFilespaceVersion version(FilespaceVersion(entry.version));
        ShareAccess::Access access;
        access.key = SecureString(entry.key.begin(), entry.key.end());
        // Set in the empty-key rows as well, so an empty first key alone is enough for the keys to
        // count as missing.
        access.bwdKey = SecureString(32, 'S');
        // Made anew for each row: "Added audit share." is expected several times, and a line from
        // an earlier row must not satisfy a later one.
        LogCapture capture("AddAuditDirShareTest", LogLevel::Debug);
        const ShareAccessList result = AddAuditDirShare(log, access, entry.shares);
        EXPECT_TRUE(capture.Contains(LogLevel::Debug, entry.debugLine)) << entry.what;
        ASSERT_EQ(result.size(), entry.count) << entry.what;
        // Nothing was added, so the last share is one that was passed in and the checks below do
        // not apply to it.
        if (result.size() == entry.shares.size())
        {
            continue;
        }
        const ShareAccess& added = result.back();
        EXPECT_EQ(added.id, FileId::AuditDir()) << entry.what;
        ASSERT_EQ(added.principals.size(), 1u);
        EXPECT_TRUE(added.principals[0].principalId.is_nil());
        EXPECT_EQ(added.principals[0].permissions, Permissions{Permissions::Full});
        // Only the version 4 row expects the directory's name on the share; from 6 on it is left
        // unset.
        EXPECT_EQ(added.name,
                  entry.version < 6 ? std::optional<std::string>(".zelto_audit") : std::nullopt)
            << entry.what;
        EXPECT_EQ(added.access.key, access.key);
        EXPECT_EQ(added.access.bwdKey, access.bwdKey);
        EXPECT_EQ(added.access.permissions, Permissions{Permissions::Full});
        EXPECT_EQ(added.access.furtherValue, 0u);
    }
}

} // namespace AuditDirCreatorTestLocal
