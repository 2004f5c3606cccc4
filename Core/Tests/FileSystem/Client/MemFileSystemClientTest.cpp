// The in-memory filespace client driven as the daemon drives it: from a plain thread, on an
// actor system of its own, through start, the facade and stop, again and again.

#include "FileSystem/Client/MemFileSystemClient.h"

#include "Actors/ActorHostBase.h"
#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/MessageInvoker.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Eventually.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Auth/V6/PasswordComplexity.h"
#include "FileSystem/Client/FileSystemAudit.h"
#include "FileSystem/Client/FileSystemChangedArgs.h"
#include "FileSystem/Client/FileSystemObservable.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemControl.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "Support/Crypto/ReusedRsaKeys.h"

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace MemFileSystemClientTestLocal {

using path = boost::filesystem::path;

// Every actor the client makes under a name.
const std::vector<std::string> namedActors = {
    "FileStore",        "OSXHost",      "ClientConfigManager",       "EmptyFileLockingClient",
    "IdServiceActor",   "DummyService", "PrincipalManagerProxyMock", "AuthInitializer",
    "UserSessionActor", "FileSystem"};

// The system's two-thread dispatcher, except that the actor named `heldName` gets no thread
// until a second message arrives for it: its start waits, so it stays in its initial state,
// until its stop is sent.
class HoldingDispatcher : public Dispatcher
{
public:
    explicit HoldingDispatcher(std::string heldName)
        : heldName(std::move(heldName))
    {}

    void Schedule(const std::shared_ptr<MessageInvoker>& host, ActorHostBase* sender) override
    {
        if (Holds(host))
        {
            return;
        }
        inner.Schedule(host, sender);
    }

    void RunNow(const std::shared_ptr<MessageInvoker>& host) override
    {
        if (Holds(host))
        {
            return;
        }
        inner.RunNow(host);
    }

    std::unique_ptr<Mailbox> CreateMailbox() override { return inner.CreateMailbox(); }

private:
    bool Holds(const std::shared_ptr<MessageInvoker>& host)
    {
        const auto* named = dynamic_cast<const ActorHostBase*>(host.get());
        if (named == nullptr || named->GetName() != heldName)
        {
            return false;
        }
        std::lock_guard lock(mutex);
        return ++scheduled < 2;
    }

    ClientDispatcher inner{2};
    std::string heldName;
    std::mutex mutex;
    int scheduled = 0;
};

// Takes a name so that the client's own actor of that name cannot be made.
class Squatter : public CallableActor<>
{};

// Counts the pauses of the wait for the "FileSystem" actor instead of sleeping.
class CountingClient : public MemFileSystemClient
{
public:
    using MemFileSystemClient::MemFileSystemClient;

    std::vector<std::int32_t> pauses;

protected:
    void SleepBetweenPolls(std::int32_t milliseconds) override { pauses.push_back(milliseconds); }
};

class RecordingObserver : public FileSystemObserver
{
public:
    void OnFileSystemChanged(const FileSystemChangedArgs&) override { ++calls; }
    std::atomic<int> calls{0};
};

std::string ReadAll(FileSystem& fs, const path& filePath)
{
    const FileHandle handle = fs.Open(filePath, DesiredAccess::Read, {}, false);
    std::string data(64, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    data.resize(fs.Read(FileContext(handle), &buffer, 0));
    fs.Close(handle);
    return data;
}

std::vector<std::string> Names(const std::vector<FsEntry>& entries)
{
    std::vector<std::string> names;
    for (const FsEntry& entry : entries)
    {
        names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class MemFileSystemClientTest : public ::testing::Test
{
protected:
    explicit MemFileSystemClientTest(
        std::unique_ptr<Dispatcher> dispatcher = std::make_unique<ClientDispatcher>(2))
        : system(std::move(dispatcher))
    {}

    ~MemFileSystemClientTest() override { system.Stop(30); }

    MemFileSystemClientParams Params(FilespaceVersion version = FilespaceVersion::V10)
    {
        MemFileSystemClientParams params;
        params.actorSystem = &system;
        params.fileSystemName = "Memory.zelto";
        params.filespaceVersion = version;
        return params;
    }

    static void Start(MemFileSystemClient& client)
    {
        client.Start(Auth::UserCredentials(), StartOptions());
    }

    // The named actors of the client that the system still holds.
    std::vector<std::string> RemainingActors()
    {
        std::vector<std::string> remaining;
        for (const std::string& name : namedActors)
        {
            if (system.GetActor(name))
            {
                remaining.push_back(name);
            }
        }
        return remaining;
    }

    // Every start makes the root's keys; their making is the crypto tests' to check. A loop of
    // starts, each stopped before the next, gives each its pairs in a round of its own.
    const ReusedRsaKeys reusedKeys;
    // The process-wide versions are restored after each test.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    ActorSystem system;
};

class MemFileSystemClientHeldTest : public MemFileSystemClientTest
{
protected:
    MemFileSystemClientHeldTest()
        : MemFileSystemClientTest(std::make_unique<HoldingDispatcher>("FileSystem"))
    {}
};

} // namespace MemFileSystemClientTestLocal

using MemFileSystemClientTestLocal::MemFileSystemClientHeldTest;
using MemFileSystemClientTestLocal::MemFileSystemClientTest;

// A whole file's life through the facade from a plain thread, then stop, start again (the
// stopped client made all its actors anew) and the filespace is empty again.
TEST_F(MemFileSystemClientTest, FullCycleThenStartsAgainAfterStop)
{
    using namespace MemFileSystemClientTestLocal;
    MemFileSystemClient client(Params());
    LogCapture log("MemFileSystemClient", LogLevel::Info);
    Start(client);
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Starting filespace in memory..."));
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "In-memory filespace started."));
    ASSERT_NE(client.GetFileSystem(), nullptr);
    FileSystem& fs = *client.GetFileSystem();

    fs.Close(fs.CreateDir("docs"));
    // A new file opened for writing with the lock on open takes the folder lock: granted.
    FileSystem::LockingOptions lockOnOpen;
    lockOnOpen.lockOnOpen = true;
    lockOnOpen.lockType = KeyRangeLocking::LockType::Exclusive;
    const FileHandle created =
        fs.Open("docs/a.txt", DesiredAccess::Write, lockOnOpen, /*createIfMissing*/ true);
    const std::string text = "hello, memory";
    fs.Write(FileContext(created), MemRange(text.data(), text.size()), 0);
    fs.Close(created);
    EXPECT_EQ(ReadAll(fs, "docs/a.txt"), text);
    fs.Close(fs.Create("docs/b.txt", {}));
    EXPECT_EQ(Names(fs.ReadDir("docs")), (std::vector<std::string>{"a.txt", "b.txt"}));

    fs.Move("docs/a.txt", "docs/c.txt", false);
    EXPECT_FALSE(fs.FileExists("docs/a.txt"));
    fs.SetEndOfFile("docs/c.txt", 5);
    EXPECT_EQ(ReadAll(fs, "docs/c.txt"), "hello");
    fs.Close(fs.CreateLink("c.txt", "docs/l"));
    EXPECT_EQ(fs.ReadLink("docs/l").string(), "c.txt");

    const FileHandle locked =
        fs.Open("docs/c.txt", DesiredAccess::Read | DesiredAccess::Write, {}, false);
    LockFileParams lock;
    lock.handle = locked;
    lock.offset = 1;
    lock.length = 3;
    lock.waitType = LockFileParams::WaitType::NonBlocking;
    lock.lockType = KeyRangeLocking::LockType::Exclusive;
    EXPECT_TRUE(fs.LockByteRange(lock));
    fs.Close(locked);

    for (const char* entry : {"docs/l", "docs/c.txt", "docs/b.txt"})
    {
        fs.Delete(entry);
    }
    fs.DeleteDir("docs");
    EXPECT_FALSE(fs.DirExists("docs"));
    fs.Close(fs.Create("left.txt", {}));

    client.Stop();
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Stopping filespace."));
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Filespace stopped."));
    EXPECT_EQ(client.GetFileSystem(), nullptr);
    EXPECT_EQ(RemainingActors(), std::vector<std::string>{});

    Start(client);
    ASSERT_NE(client.GetFileSystem(), nullptr);
    FileSystem& again = *client.GetFileSystem();
    EXPECT_FALSE(again.FileExists("left.txt")) << "nothing outlives a stop";
    again.Close(again.Create("new.txt", {}));
    EXPECT_TRUE(again.FileExists("new.txt"));
    client.Stop();
    EXPECT_EQ(RemainingActors(), std::vector<std::string>{});
}

// A second start while started makes nothing and logs nothing; the destructor of a started
// client stops it and leaves no actor behind.
TEST_F(MemFileSystemClientTest, SecondStartDoesNothingAndDestructionStops)
{
    using namespace MemFileSystemClientTestLocal;
    {
        MemFileSystemClient client(Params());
        Start(client);
        FileSystem* first = client.GetFileSystem();
        LogCapture log("MemFileSystemClient", LogLevel::Trace);
        Start(client);
        EXPECT_EQ(client.GetFileSystem(), first);
        EXPECT_TRUE(log.GetRecords().empty());
    }
    EXPECT_EQ(RemainingActors(), std::vector<std::string>{});
}

// The queries answer from the client before the start, from the running filespace after it,
// and as before once it stopped.
TEST_F(MemFileSystemClientTest, QueriesBeforeDuringAndAfterTheFilespace)
{
    MemFileSystemClient client(Params());
    const auto expectIdle = [&client](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(client.GetFileSystem(), nullptr);
        EXPECT_EQ(client.GetFileSystemExtended(), nullptr);
        EXPECT_EQ(client.GetObjectStoreState(), FileSystemState::Deactivated);
        EXPECT_EQ(client.GetServiceState(), FileSystemState::Deactivated);
        EXPECT_FALSE(client.GetActorRefs().fileSystem);
    };
    expectIdle("before the start");
    EXPECT_TRUE(client.GetNodeIdentity().nodeUuid.is_nil());
    // Without a host actor the notifications go nowhere; the file system's own queries fail
    // clearly.
    client.OnMounted(MountOptions(), MountSettings());
    client.OnUnmounted(std::nullopt);
    EXPECT_THROW(client.GetMountOptions(), ActorStoppedException);

    Start(client);
    EXPECT_EQ(client.GetServiceState(), FileSystemState::Connected);
    EXPECT_EQ(client.GetSyncPercentage(), 100);
    EXPECT_TRUE(client.IsAdminUser());
    EXPECT_EQ(client.GetLoggedInUser(), nullptr);
    EXPECT_FALSE(client.IsPasswordChangeRequired());
    EXPECT_NE(client.GetFileSystemExtended(), nullptr);
    // One facade behind every interface; its external files are the file system's, which
    // answers for itself (the in-memory settings leave the feature off).
    EXPECT_EQ(dynamic_cast<FileSystem*>(client.GetFileSystemAudit()), client.GetFileSystem());
    ASSERT_EQ(dynamic_cast<FileSystem*>(client.GetExternalFiles()), client.GetFileSystem());
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  client.GetExternalFiles()->CreateHttpFile("/link.bin", "http://127.0.0.1:9/x", 5);
              }),
              "External files feature is not enabled");
    EXPECT_FALSE(client.GetFileSystem()->FileExists("/link.bin"));
    const NodeInfo node = client.GetNodeIdentity();
    EXPECT_EQ(boost::uuids::to_string(node.nodeUuid), "b773ef88-5712-4d75-b7af-409400edcb7a");
    EXPECT_EQ(static_cast<std::uint32_t>(node.nodeIndex), 0u);

    const FileSystemParams params = client.GetFileSystem()->GetParams();
    EXPECT_EQ(params.filespaceId, MemFileSystemClient::FixedIdentity);
    EXPECT_EQ(params.filespaceName, "Memory.zelto");
    EXPECT_EQ(params.blockSize, 262144u);
    EXPECT_EQ(params.fileSizeLimit, std::uint64_t{1125899906842624});
    const FilespaceClientInfo info = client.GetFilespaceInfo();
    EXPECT_EQ(info.fileSizeLimit, std::uint64_t{1} << 50);
    EXPECT_EQ(info.initInfo.blockSize, 262144u);
    EXPECT_EQ(client.GetFilespaceProperties().blockSize, 262144u);
    EXPECT_EQ(client.GetStartOptions().snapshotId, StartOptions::NoSnapshot);

    const FilespaceActorRefs refs = client.GetActorRefs();
    EXPECT_TRUE(refs.metaStore && refs.metaStore == refs.keyStore);
    EXPECT_EQ(refs.configManager, system.GetActor("ClientConfigManager"));
    EXPECT_EQ(refs.fileSystem, system.GetActor("FileSystem"));
    EXPECT_FALSE(refs.userSession);

    client.ApplyRootPoint(std::string("Projects"));
    EXPECT_EQ(client.GetMountOptions().rootPoint, "Projects");
    client.ApplyRootPoint(std::nullopt);
    EXPECT_EQ(client.GetMountOptions().rootPoint, "");
    {
        LogCapture log("FileSystem", LogLevel::Info);
        client.OnUnmounted(MountError{1, "gone"});
        EXPECT_TRUE(log.Contains(LogLevel::Info, "Disabling filesystem notifications"));
    }

    client.Stop();
    expectIdle("after the stop");
}

// The client can make no new filespace: refused before and after the start, and the running one
// goes on.
TEST_F(MemFileSystemClientTest, InitializeFileSystemIsRefused)
{
    using namespace MemFileSystemClientTestLocal;
    MemFileSystemClient client(Params());
    const auto initialize = [&client] { client.InitializeFileSystem({{"password", "x"}}); };
    EXPECT_EQ(ThrownMessage<InvalidStateException>(initialize),
              "The filespace is already initialized!");
    Start(client);
    EXPECT_EQ(ThrownMessage<InvalidStateException>(initialize),
              "The filespace is already initialized!");
    client.GetFileSystem()->Close(client.GetFileSystem()->Create("still.txt", {}));
    EXPECT_TRUE(client.GetFileSystem()->FileExists("still.txt"));
}

// Versions 3, 4, 6, 10 and 11 run; 2 (below the oldest), 5 (whose metadata managers the client
// lacks) and 12 (above the newest) fail before any actor exists or the process-wide versions
// change.
TEST_F(MemFileSystemClientTest, RunsVersionsThreeFourAndSixToElevenAndRefusesOthersBeforeAnyActor)
{
    using namespace MemFileSystemClientTestLocal;
    for (const FilespaceVersion version :
         {FilespaceVersion::V3, FilespaceVersion::V4, FilespaceVersion::V6, FilespaceVersion::V10,
          FilespaceVersion::V11})
    {
        SCOPED_TRACE(version.ToString());
        const ReusedRsaKeys::Round round;
        MemFileSystemClient client(Params(version));
        Start(client);
        EXPECT_EQ(CurrentFilespaceContext().GetFilespaceVersion(), version);
        EXPECT_EQ(CurrentKeyStackVersion(), MakeKeyStackVersion(version));
        FileSystem& fs = *client.GetFileSystem();
        fs.Close(fs.Create("v.txt", {}));
        EXPECT_TRUE(fs.FileExists("v.txt"));
    }
    CurrentFilespaceContext().SetFilespaceVersion(FilespaceVersion::V10);
    SetCurrentKeyStackVersion(KeyStackVersion::V3);
    for (const FilespaceVersion version :
         {FilespaceVersion(2), FilespaceVersion(5), FilespaceVersion::V12})
    {
        SCOPED_TRACE(version.ToString());
        const ReusedRsaKeys::Round round;
        MemFileSystemClient client(Params(version));
        LogCapture log("MemFileSystemClient", LogLevel::Info);
        EXPECT_THROW(Start(client), FilespaceVersionException);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot set up the filespace: "));
        EXPECT_EQ(RemainingActors(), std::vector<std::string>{});
        EXPECT_EQ(client.GetFileSystem(), nullptr);
        EXPECT_EQ(CurrentFilespaceContext().GetFilespaceVersion(), FilespaceVersion::V10);
        EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    }
}

// A start that fails half-way (an actor name already taken) logs why, stops what it made and
// rethrows; once the name is free the same client starts.
TEST_F(MemFileSystemClientTest, FailedStartStopsWhatItMadeAndRethrows)
{
    using namespace MemFileSystemClientTestLocal;
    for (const char* taken : {"OSXHost", "PrincipalManagerProxyMock", "AuthInitializer",
                              "UserSessionActor", "FileSystem"})
    {
        SCOPED_TRACE(taken);
        const ReusedRsaKeys::Round round;
        const ActorRef squatter = system.CreateActorOf(system.GetDefaultDispatcher(), taken,
                                                       [] { return std::make_unique<Squatter>(); });
        MemFileSystemClient client(Params());
        LogCapture log("MemFileSystemClient", LogLevel::Info);
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&client] { Start(client); }),
                  std::string("Actor '") + taken + "' already exists in the actor system.");
        EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot set up the filespace: "));
        EXPECT_TRUE(log.Contains(LogLevel::Info, "Filespace stopped."));
        EXPECT_EQ(client.GetFileSystem(), nullptr);
        EXPECT_EQ(RemainingActors(), std::vector<std::string>{taken});
        EXPECT_EQ(system.GetActor(taken), squatter) << "another's actor is not stopped";

        system.StopActor(squatter, 30);
        Start(client);
        EXPECT_NE(client.GetFileSystem(), nullptr);
        client.Stop();
    }
}

// A "FileSystem" actor that never leaves its initial state fails the start with "Timeout" after
// 2000 pauses of 10 ms; the client is stopped again.
TEST_F(MemFileSystemClientHeldTest, FileSystemThatNeverStartsTimesOut)
{
    using namespace MemFileSystemClientTestLocal;
    CountingClient client(Params());
    LogCapture log("MemFileSystemClient", LogLevel::Info);
    EXPECT_EQ(ThrownMessage<std::runtime_error>([&client] { Start(client); }), "Timeout");
    EXPECT_EQ(client.pauses, std::vector<std::int32_t>(2000, 10));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Cannot set up the filespace: "));
    EXPECT_EQ(client.GetFileSystem(), nullptr);
    EXPECT_EQ(RemainingActors(), std::vector<std::string>{});
}

// Without a password every start draws one that the root user's default rules accept; a given
// password is used as it is, and one the rules refuse fails the start and leaves nothing.
TEST_F(MemFileSystemClientTest, RootPasswordDrawnPerStartOrGiven)
{
    using namespace MemFileSystemClientTestLocal;
    MemFileSystemClient drawn(Params());
    for (int i = 0; i < 8; ++i)
    {
        const ReusedRsaKeys::Round round;
        Start(drawn);
        drawn.Stop();
    }
    MemFileSystemClientParams given = Params();
    given.rootPassword = SecureString("Given-Passw0rd");
    MemFileSystemClient withPassword(std::move(given));
    Start(withPassword);
    withPassword.Stop();

    MemFileSystemClientParams weak = Params();
    weak.rootPassword = SecureString("weak");
    MemFileSystemClient refused(std::move(weak));
    EXPECT_THROW(Start(refused), InvalidArgumentException);
    EXPECT_EQ(RemainingActors(), std::vector<std::string>{});
}

// Thousands of drawn passwords: 14 characters of A-Z, a-z and 0-9, every one accepted by the
// default rules for the user "root" (so none holds "root" in any case), and not all the same.
TEST(MemFileSystemClientPasswordTest, DrawnPasswordsMeetTheDefaultRules)
{
    const Auth::V6::PasswordComplexity rules;
    std::vector<std::string> seen;
    for (int i = 0; i < 5000; ++i)
    {
        const SecureString password = MemFileSystemClient::MakeRootPassword();
        ASSERT_EQ(password.size(), 14u);
        ASSERT_TRUE(std::all_of(password.begin(), password.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }));
        ASSERT_NO_THROW(rules.ValidatePasswordComplexity("root", password));
        if (i < 100)
        {
            seen.emplace_back(password.begin(), password.end());
        }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

// Keys compare without regard to letter case: an entry is found under any case of its name, and
// a second entry whose name differs only in case is refused.
TEST_F(MemFileSystemClientTest, NamesCompareCaseInsensitively)
{
    MemFileSystemClient client(Params());
    Start(client);
    FileSystem& fs = *client.GetFileSystem();
    fs.Close(fs.CreateDir("Reports"));
    fs.Close(fs.Create("Reports/Q1.txt", {}));
    EXPECT_TRUE(fs.DirExists("REPORTS"));
    EXPECT_TRUE(fs.FileExists("reports/q1.TXT"));
    EXPECT_ANY_THROW(fs.Close(fs.Create("reports/q1.txt", {})));
    EXPECT_EQ(fs.ReadDir("reports").size(), 1u);
}

// An observer hears the host's change records while registered; once deregistration returns
// the host has dropped it, so it may be freed while records go on. The object-store state query
// follows the file-system actor's connection flag.
TEST_F(MemFileSystemClientTest, ObserverIsCalledUntilDeregistered)
{
    using namespace MemFileSystemClientTestLocal;
    MemFileSystemClient client(Params());
    auto observer = std::make_unique<RecordingObserver>();
    client.RegisterFileSystemObserver(observer.get()); // before the start: no host, nothing
    Start(client);
    const ActorRef fileSystem = client.GetActorRefs().fileSystem;
    // A change of the connection makes the file system ask the host to refresh the root.
    const auto setConnected = [&fileSystem](bool connected) {
        ExternalQuery<>::AwaitCall(0, fileSystem, &FileSystemControl::SetObjectStoreConnected,
                                   connected);
    };
    client.RegisterFileSystemObserver(observer.get());
    setConnected(true);
    EXPECT_EQ(client.GetObjectStoreState(), FileSystemState::Connected);
    EXPECT_TRUE(Eventually([&observer] { return observer->calls.load() > 0; }));

    client.DeregisterFileSystemObserver(observer.get());
    observer.reset();
    for (int i = 0; i < 20; ++i)
    {
        setConnected(i % 2 == 0);
    }
    EXPECT_EQ(client.GetObjectStoreState(), FileSystemState::NotConnected);
    client.Stop();
}
