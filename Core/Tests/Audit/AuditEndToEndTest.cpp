// The audit trail across two client nodes of one filespace on the stand-in hub: each node is a
// real file-system actor whose client store is linked to the hub, both on one in-memory file
// store, with a client configuration manager on the client store and the file-system facade in
// front of it. A's administrator switches Audit.FsEvents on: the audit directory is made and its
// key stored with the global settings; B takes the audit share and starts auditing with its next
// pull of A's changes, which brings both; members who are not administrators
// are kept out of the directory. Each node's auditor (on its node's virtual clock) takes the
// operations of its facade (stamped by an injected hub clock), writes them into its own log
// files and reads them back.

#include "Audit/Actors/Auditor.h"
#include "Audit/Stores/AuditorPipelineBuilder.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Audit/Utils/Json/AuditRecordJson.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/MonotonicClock.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "FileSystem/Client/Audit/AddAuditDirCryptoKeySetting.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/PathManager.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/Audit/AuditNodesWorld.h"
#include "Support/Audit/AwaitReadWholeFile.h"
#include "Support/Audit/FacadeAuditSwitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace AuditEndToEndTestLocal {

using LockingClientTest::FsNode;
using path = boost::filesystem::path;

using Type = AuditOperation::Type;

constexpr std::int64_t Second = 1000000;

Config::Setting FsEvents(bool on)
{
    return Config::Setting("Audit.FsEvents", std::uint32_t{on ? 1u : 0u});
}

// The steady clock under the facades' hub time, moved by the test.
class InjectedClock : public MonotonicClockBase
{
public:
    explicit InjectedClock(std::shared_ptr<std::atomic<std::int64_t>> now)
        : now(std::move(now))
    {}

    // A microsecond passes with every reading, as on a real clock.
    std::int64_t Now() override { return now->fetch_add(1); }
    std::int64_t GetSyncTime() override { return syncTime; }
    void SetSyncTime(std::int64_t time) override { syncTime = time; }

private:
    std::shared_ptr<std::atomic<std::int64_t>> now;
    std::int64_t syncTime = 0;
};

// What a record says, for comparing a node's trail with what its users did.
struct Seen
{
    Type type;
    std::string path;
    std::string nodeId;

    friend bool operator==(const Seen&, const Seen&) = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& seen)
{
    return out << static_cast<int>(seen.type) << " " << seen.path << " node " << seen.nodeId;
}

class AuditEndToEndTest : public ::testing::Test
{
protected:
    ~AuditEndToEndTest() override
    {
        try
        {
            StopAuditors();
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "stopping the auditors failed: " << error.what();
        }
        // Facades next: each holds its node's actor.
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

    // The node's facade for a user who is an administrator or not, reporting to `auditor` when
    // one is given; its hub time runs on the injected clock from the end of March 2024 on.
    FileSystemAspects& Facade(FsNode& node, bool isAdmin, ActorRef auditor = nullptr)
    {
        FileSystemAspectsParams params;
        params.fileSystem = node.fs.actor;
        params.auditor = std::move(auditor);
        params.isAdmin = isAdmin;
        params.filespaceVersion = FilespaceVersion::V10;
        params.clockFactory = [this](const std::string&) {
            return std::make_unique<InjectedClock>(steadyNow);
        };
        facades.push_back(Outside([&] { return std::make_unique<FileSystemAspects>(params); }));
        facades.back()->SyncHubTime(HubTimeInfo{HubStart, 0});
        return *facades.back();
    }

    // The node's auditor as the filespace client starts it: after the file-system actor, its
    // stores on the node's virtual clock, with the product's buffer, absorb window and rotation.
    ActorRef StartAuditor(FsNode& node)
    {
        AuditorPipelineBuilderParams pipeline;
        pipeline.configManager = node.fs.configManager;
        pipeline.fileSystem = node.fs.actor;
        pipeline.pathParams.nodeId = node.id;
        pipeline.readChunkSize = 4096;
        pipeline.enrichment = {"6f1c2a9e-3b7d-4c1e-9a2f-0d5e8b7c4a31",
                               "maria.keller",
                               "host-" + std::to_string(node.id),
                               "Linux",
                               "6.1.0",
                               "Projects.zelto",
                               "0b6d9f3e-57a4-4e2c-8d1b-9c7e2f4a6b05",
                               std::to_string(node.id)};
        AuditorParams params;
        params.configManager = node.fs.configManager;
        params.fileSystem = node.fs.actor;
        TestActorSystem& system = node.system();
        const ActorRef auditor =
            system.CreateActorOf(system.GetDefaultDispatcher(), "Auditor", [=, &system] {
                return std::make_unique<Auditor>(params,
                                                 std::make_unique<AuditorPipelineBuilder>(pipeline),
                                                 std::make_unique<VirtualTimeProvider>(system));
            });
        world.RunAll();
        auditors.emplace_back(&node, auditor);
        return auditor;
    }

    void Subscribe(const ActorRef& auditor, FileSystemAspects& facade)
    {
        switches.push_back(std::make_shared<FacadeAuditSwitch>(facade));
        world.Call(auditor, &AuditorBase::SubscribeSettingChanges,
                   std::shared_ptr<AuditSettingChangesHandler>(switches.back()));
    }

    // As the filespace client stops: the facades unsubscribed, Shutdown, then the actor.
    void StopAuditors()
    {
        for (auto& [node, auditor] : auditors)
        {
            for (const auto& handler : switches)
            {
                world.Call(auditor, &AuditorBase::UnsubscribeSettingChanges,
                           std::shared_ptr<AuditSettingChangesHandler>(handler));
            }
            world.Call(auditor, &AuditorBase::Shutdown);
            node->system().StopActor(auditor, 10);
        }
        auditors.clear();
    }

    // Moves the hub clock and every node's clock on together.
    void Advance(std::int64_t ms)
    {
        steadyNow->fetch_add(ms * 1000);
        world.AdvanceTime(ms);
    }

    // The node's records as its auditor reads them back, checked to be in time order.
    std::vector<Seen> Trail(const ActorRef& auditor)
    {
        const AuditRecords records =
            world.Call(auditor, &AuditorBase::Get, AuditQuery{0, ~std::uint64_t{0}},
                       AuditQueryLimiter{~std::uint64_t{0}});
        std::vector<Seen> seen;
        for (std::size_t i = 0; i < records.size(); ++i)
        {
            seen.push_back(Seen{records[i].operation.type, records[i].operation.entryPath,
                                records[i].event.nodeId});
            if (i > 0)
            {
                EXPECT_LT(records[i - 1].timestamp, records[i].timestamp) << "out of order";
            }
        }
        return seen;
    }

    // The names in one of the node's month folders, ascending.
    std::vector<std::string> MonthFiles(FsNode& node, const std::string& year,
                                        const std::string& month)
    {
        std::vector<std::string> names;
        for (const FsEntry& entry : world.OnFs(
                 node, &FileSystem::ReadDir, AuditDirPath / std::to_string(node.id) / year / month))
        {
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A log file's lines, each parsed as a record; the text ends with its last line's newline.
    std::vector<AuditRecord> Lines(FsNode& node, const path& file)
    {
        const std::string text =
            Outside([&] { return AwaitReadWholeFile(node.fs.actor, file, 4096); });
        EXPECT_TRUE(!text.empty() && text.back() == '\n') << file;
        std::vector<AuditRecord> records;
        for (std::size_t start = 0; start < text.size();)
        {
            const std::size_t end = text.find('\n', start);
            records.push_back(AuditRecordFromJsonLine(text.substr(start, end - start)));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return records;
    }

    // What the filespace's configuration entry point does on an administrator's node: the
    // list gains the audit directory's key, and is stored as global settings, the key (which
    // no user may edit) by the system itself and first, so that auditing finds it.
    Config::SettingList SwitchOn(FsNode& node)
    {
        const Config::SettingList stored =
            Outside([&] { return AddAuditDirCryptoKeySetting(node.fs.actor, {FsEvents(true)}); });
        Config::SettingList byAdministrator;
        Config::SettingList bySystem;
        for (const Config::Setting& setting : stored)
        {
            (setting.GetFullName() == "FileSystem.AuditDirCryptoKey" ? bySystem : byAdministrator)
                .push_back(setting);
        }
        StoreGlobal(node, bySystem, ConfigManagerBase::CallerKind::Internal);
        StoreGlobal(node, byAdministrator, ConfigManagerBase::CallerKind::Administrator);
        return stored;
    }

    void StoreGlobal(FsNode& node, const Config::SettingList& settings,
                     ConfigManagerBase::CallerKind caller)
    {
        world.Call(node.fs.configManager, &ConfigManagerBase::SetGlobalConfig, settings, caller);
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

    // 2024-03-31T23:50:00Z.
    const std::int64_t HubStart =
        static_cast<std::int64_t>(DateToTimestamp(2024, 3, 31)) + (23 * 3600 + 50 * 60) * Second;
    std::shared_ptr<std::atomic<std::int64_t>> steadyNow =
        std::make_shared<std::atomic<std::int64_t>>(1000 * Second);
    AuditTest::AuditNodesWorld world;
    std::vector<std::unique_ptr<FileSystemAspects>> facades;
    std::vector<std::shared_ptr<FacadeAuditSwitch>> switches;
    std::vector<std::pair<FsNode*, ActorRef>> auditors;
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

// Operations on both nodes become records of each node's own auditor, read back in order, and
// JSON lines in the node's own month folders: a repeat within the absorb window is dropped, the
// window's end lets it through again, a month change starts a new file. B writes under the audit
// directory A made, and A reads B's lines once it has pulled them.
TEST_F(AuditEndToEndTest, EachNodeAuditsItsOwnOperations)
{
    using namespace AuditEndToEndTestLocal;
    FsNode& a = world.A();
    FsNode& b = world.B();
    const ActorRef auditorA = StartAuditor(a);
    const ActorRef auditorB = StartAuditor(b);
    FileSystemAspects& onA = Facade(a, true, auditorA);
    FileSystemAspects& onB = Facade(b, true, auditorB);
    Subscribe(auditorA, onA);
    Subscribe(auditorB, onB);
    EXPECT_FALSE(onA.IsAuditEnabled());

    SwitchOn(a);
    EXPECT_TRUE(onA.IsAuditEnabled());
    EXPECT_FALSE(onB.IsAuditEnabled());
    world.Synchronize(a);
    world.Synchronize(b);
    EXPECT_TRUE(onB.IsAuditEnabled());

    const auto read = [&](FileSystemAspects& facade, const path& file) {
        FileHandle handle =
            Outside([&] { return facade.Open(file, DesiredAccess::Read, {}, false); });
        handle.clientValue = FacadeAuditReporter::HandleReadFlag;
        handle.clientText = file.string();
        // A caller that read an open file reports it through the facade's audit interface.
        static_cast<FileSystemAudit&>(facade).ReportFileAccess(handle);
        Outside([&] { facade.Close(handle); });
    };
    const auto create = [&](FileSystemAspects& facade, const path& file) {
        const FileHandle handle = Outside([&] { return facade.Create(file, {}); });
        Outside([&] { facade.Close(handle); });
    };
    Outside([&] { onA.Close(onA.CreateDir("docs")); });
    create(onA, "docs/a.txt");
    Advance(1000);
    read(onA, "docs/a.txt");
    Advance(1000);
    read(onA, "docs/a.txt"); // absorbed
    Outside([&] { onB.Close(onB.CreateDir("notes")); });
    create(onB, "notes/b.txt");
    // B's records wait in its own buffer.
    EXPECT_EQ(Trail(auditorB), (std::vector<Seen>{{Type::DirectoryCreate, "/notes", "2"},
                                                  {Type::FileCreate, "/notes/b.txt", "2"}}));
    // The buffers' flush.
    Advance(5000);
    EXPECT_EQ(MonthFiles(a, "2024", "03"),
              std::vector<std::string>{"2024-03-31T23.50.00Z.log.active"});
    EXPECT_EQ(Lines(a, AuditDirPath / "1/2024/03/2024-03-31T23.50.00Z.log.active").size(), 3u);
    const std::vector<std::string> marchOfB = MonthFiles(b, "2024", "03");
    ASSERT_EQ(marchOfB.size(), 1u);
    EXPECT_TRUE(marchOfB[0].ends_with(".log.active")) << marchOfB[0];
    const path fileOfB = AuditDirPath / "2/2024/03" / marchOfB[0];
    std::vector<Seen> linesOfB;
    for (const AuditRecord& record : Lines(b, fileOfB))
    {
        linesOfB.push_back(
            Seen{record.operation.type, record.operation.entryPath, record.event.nodeId});
    }
    const std::vector<Seen> madeOnB{{Type::DirectoryCreate, "/notes", "2"},
                                    {Type::FileCreate, "/notes/b.txt", "2"}};
    EXPECT_EQ(linesOfB, madeOnB);
    EXPECT_EQ(Trail(auditorB), madeOnB);
    // B's trail is the filespace's: A's administrator reads it after both pulls.
    world.Synchronize(b);
    world.Synchronize(a);
    EXPECT_EQ(Lines(a, fileOfB).size(), 2u);

    // Within the window the repeat is still dropped; after it, it passes once more.
    Advance(200000);
    read(onA, "docs/a.txt");
    Advance(100000);
    read(onA, "docs/a.txt");
    // Past the month's end.
    Advance(300000);
    create(onA, "docs/april.txt");
    Advance(5000);
    ASSERT_EQ(MonthFiles(a, "2024", "04").size(), 1u);
    // March's file is closed once April's is there.
    EXPECT_EQ(MonthFiles(a, "2024", "03"), std::vector<std::string>{"2024-03-31T23.50.00Z.log"});
    EXPECT_EQ(Lines(a, AuditDirPath / "1/2024/03/2024-03-31T23.50.00Z.log").size(), 4u);
    const std::vector<AuditRecord> april =
        Lines(a, AuditDirPath / "1/2024/04" / MonthFiles(a, "2024", "04")[0]);
    ASSERT_EQ(april.size(), 1u);
    EXPECT_EQ(april[0].operation.entryPath, "/docs/april.txt");
    EXPECT_EQ(april[0].user.name, "maria.keller");
    // A member on the same node reaches neither the folders nor the files.
    FileSystemAspects& member = Facade(a, false);
    EXPECT_THROW(Outside([&] { return member.ReadDir(AuditDirPath / "1/2024/03"); }),
                 AuthorizationException);
    EXPECT_THROW(Outside([&] {
                     return member.Open(AuditDirPath / "1/2024/03/2024-03-31T23.50.00Z.log.active",
                                        DesiredAccess::Read, {}, false);
                 }),
                 AuthorizationException);

    EXPECT_EQ(Trail(auditorA), (std::vector<Seen>{{Type::DirectoryCreate, "/docs", "1"},
                                                  {Type::FileCreate, "/docs/a.txt", "1"},
                                                  {Type::FileRead, "/docs/a.txt", "1"},
                                                  {Type::FileRead, "/docs/a.txt", "1"},
                                                  {Type::FileCreate, "/docs/april.txt", "1"}}));
}
