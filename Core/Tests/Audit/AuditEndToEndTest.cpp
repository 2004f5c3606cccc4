// The audit trail across two client nodes of one filespace on the stand-in hub: each node is a
// real file-system actor on the in-memory file store whose client store is linked to the hub,
// with the file-system facade in front of it. A's administrator switches Audit.FsEvents on: the
// audit directory is made and its key published with the global settings; B takes the audit
// share once it has pulled the directory and the settings; members who are not administrators
// are kept out of the directory.

#include "Audit/Utils/AuditDirAccess.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"
#include "FileSystem/Client/FileSystemAspects.h"
#include "FileSystem/Client/FileSystemControl.h"
#include "FileSystem/Client/PathManager.h"
#include "FileSystem/Locking/TwoFsNodesWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace AuditEndToEndTestLocal {

using LockingClientTest::FsNode;
using path = boost::filesystem::path;

Config::Setting FsEvents(bool on)
{
    return Config::Setting("Audit.FsEvents", std::uint32_t{on ? 1u : 0u});
}

class AuditEndToEndTest : public ::testing::Test
{
protected:
    ~AuditEndToEndTest() override
    {
        // Facades first: each holds its node's actor.
        facades.clear();
    }

    // Runs `function` on a thread of its own, as a caller outside the actor system does, while
    // the test thread runs every node; returns its value or rethrows its exception.
    template <typename Function>
    auto Outside(Function function) -> decltype(function())
    {
        auto future = std::async(std::launch::async, std::move(function));
        world.Await([&] { return Ready(future); });
        while (!Ready(future))
        {
            std::this_thread::yield();
            world.RunAll();
        }
        return future.get();
    }

    // The node's facade for a user who is an administrator or not.
    FileSystemAspects& Facade(FsNode& node, bool isAdmin)
    {
        FileSystemAspectsParams params;
        params.fileSystem = node.fs.actor;
        params.isAdmin = isAdmin;
        params.filespaceVersion = FilespaceVersion::V10;
        params.clockFactory = CreateMonotonicClock;
        facades.push_back(Outside([&] { return std::make_unique<FileSystemAspects>(params); }));
        return *facades.back();
    }

    // What the filespace's configuration entry point does on an administrator's node: the
    // list gains the audit directory's key, and is stored as global settings.
    Config::SettingList SwitchOn(FsNode& node)
    {
        const Config::SettingList stored =
            Outside([&] { return AddAuditDirCryptoKeySetting(node.fs.actor, {FsEvents(true)}); });
        StoreGlobal(node, stored);
        return stored;
    }

    // The global settings as the node's configuration manager takes them: from its
    // administrator, or pulled from the filespace's global store.
    void StoreGlobal(FsNode& node, const Config::SettingList& settings)
    {
        world.Call(node.fs.configManager, &ConfigManagerBase::SetGlobalConfig, settings,
                   ConfigManagerBase::CallerKind::Administrator);
        world.RunAll();
    }

    ShareAccessList Shares(FsNode& node)
    {
        return node.fs.Inside([](FsActorTest::ProbedFileSystemActor& actor) {
            return actor.pathManager->GetShares();
        });
    }

    static bool HasAuditShare(const ShareAccessList& shares)
    {
        for (const ShareAccess& share : shares)
        {
            if (share.id == FileId::AuditDir())
            {
                return true;
            }
        }
        return false;
    }

    template <typename T>
    static bool Ready(const std::future<T>& future)
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    LockingClientTest::TwoFsNodesWorld world;
    std::vector<std::unique_ptr<FileSystemAspects>> facades;
};

} // namespace AuditEndToEndTestLocal

using AuditEndToEndTestLocal::AuditEndToEndTest;

TEST_F(AuditEndToEndTest, TheDirectoryMadeOnOneNodeIsSharedWithTheOtherAndKeptFromMembers)
{
    using namespace AuditEndToEndTestLocal;
    FsNode& a = world.A();
    FsNode& b = world.B();
    const Config::SettingList stored = SwitchOn(a);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored.back().GetFullName(), "FileSystem.AuditDirCryptoKey");
    EXPECT_EQ(world.OnFs(a, &FileSystem::GetEntry, AuditDirPath, GetFlags::Type{0}).fileId,
              FileId::AuditDir());
    EXPECT_TRUE(HasAuditShare(Shares(a)));

    // B has neither the directory nor the share until it has pulled both.
    EXPECT_FALSE(world.OnFs(b, &FileSystem::DirExists, AuditDirPath));
    EXPECT_FALSE(HasAuditShare(Shares(b)));
    world.Synchronize(a);
    world.Synchronize(b);
    StoreGlobal(b, stored);
    EXPECT_TRUE(world.OnFs(b, &FileSystem::DirExists, AuditDirPath));
    const ShareAccessList shares = Shares(b);
    ASSERT_TRUE(HasAuditShare(shares));
    EXPECT_EQ(world.OnFs(b, &FileSystemControl::GetAccessData, FileId::AuditDir()).key,
              world.OnFs(a, &FileSystemControl::GetAccessData, FileId::AuditDir()).key);

    // An administrator lists the directory; a member can neither list nor open anything in it.
    FileSystemAspects& administrator = Facade(b, true);
    EXPECT_NO_THROW(Outside([&] { return administrator.ReadDir(AuditDirPath); }));
    FileSystemAspects& member = Facade(b, false);
    EXPECT_THROW(Outside([&] { return member.ReadDir(AuditDirPath); }), AuthorizationException);
    EXPECT_THROW(Outside([&] {
                     return member.Open(AuditDirPath / "2/2024/03/x.log", DesiredAccess::Read, {},
                                        false);
                 }),
                 AuthorizationException);
    EXPECT_THROW(Outside([&] { return member.CreateDir(AuditDirPath / "mine"); }),
                 AuthorizationException);
}
