#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FileSystemClientTestAccess.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace FileSystemClientVersionsTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientHubFixture;
using FileSystemClientTesting::NextUnnamedActorNumber;
using FileSystemClientTesting::UnnamedActorsLeft;

class FileSystemClientVersionsTest : public FileSystemClientHubFixture
{
protected:
    KeyStackVersion Probe(std::uint16_t filespaceVersion)
    {
        return Client().GetRemoteKeyStackVersion(&system, FilespaceVersion(filespaceVersion));
    }
};

TEST_F(FileSystemClientVersionsTest, ValidationAcceptsMatchingOrUnsetVersionsOnly)
{
    struct Case
    {
        std::uint16_t filespace;
        std::uint16_t remote;
    };
    for (const Case accepted :
         {Case{0, 1}, Case{0, 2}, Case{0, 3}, Case{8, 3}, Case{11, 3}, Case{4, 2}, Case{3, 1}})
    {
        EXPECT_NO_THROW(Client().ValidateKeyStackVersion(FilespaceVersion(accepted.filespace),
                                                         KeyStackVersion(accepted.remote)))
            << accepted.filespace << " against " << accepted.remote;
    }

    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  Client().ValidateKeyStackVersion(FilespaceVersion(0), KeyStackVersion::V0);
              }),
              "Unknown remote key stack version!");
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] {
                  Client().ValidateKeyStackVersion(FilespaceVersion(12), KeyStackVersion::V3);
              }),
              "Unable to construct keystack from filespace version");

    const LogCapture capture("FileSystemClient");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  Client().ValidateKeyStackVersion(FilespaceVersion(3), KeyStackVersion::V2);
              }),
              "Cannot initialize filespace with version 3");
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error,
        "Cannot initialize V3 filespace version. The server is currently started with (or "
        "supports only) key stack version 2. Key stack version 1 supports V1-V3 filespaces, while "
        "version 2 supports V4+ filespaces. "));
}

TEST_F(FileSystemClientVersionsTest, FilespaceVersionCheckRefusesUnservedVersions)
{
    for (const std::uint16_t served : {3, 4, 6, 7, 10, 11})
    {
        EXPECT_NO_THROW(Client().CheckFilespaceVersion(FilespaceVersion(served))) << served;
    }
    const LogCapture capture("FileSystemClient");
    for (const std::uint16_t refused : {0, 5, 12})
    {
        EXPECT_EQ(ThrownMessage<FilespaceVersionException>(
                      [&] { Client().CheckFilespaceVersion(FilespaceVersion(refused)); }),
                  "Incompatible filespace version.")
            << refused;
    }
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error,
        "Incompatible filespace version! Client supported version: 11, filespace version: 5"));
}

TEST_F(FileSystemClientVersionsTest, ProbeReadsTheHubKeyStackAndLeavesNoProxy)
{
    const std::uint64_t first = NextUnnamedActorNumber(system);
    const LogCapture capture("FileSystemClient", LogLevel::Notice);
    EXPECT_EQ(Probe(11), KeyStackVersion::V3);
    EXPECT_EQ(Probe(0), KeyStackVersion::V3);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Using key stack version 3"));

    // Two probes, two proxies under their own numbers, both gone.
    const std::uint64_t next = NextUnnamedActorNumber(system);
    EXPECT_EQ(next, first + 3);
    EXPECT_TRUE(UnnamedActorsLeft(system, first, next).empty());
}

TEST_F(FileSystemClientVersionsTest, ProbeRefusalsStopTheProxyToo)
{
    const std::uint64_t first = NextUnnamedActorNumber(system);

    hub->VersionAnswer().RunKeyStackCommand("4");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Probe(11); }),
              "Unsupported keystack version!");
    hub->VersionAnswer().RunKeyStackCommand("0");
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { Probe(11); }),
              "Unknown remote key stack version!");
    hub->VersionAnswer().RunKeyStackCommand("3");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] { Probe(6); }),
              "Cannot initialize filespace with version 6");
    // The filespace's own key stack is refused before any comparison.
    EXPECT_EQ(ThrownMessage<FilespaceVersionException>([&] { Probe(12); }),
              "Unable to construct keystack from filespace version");
    // Another hub error passes unchanged.
    hub->Faults().Add("fail KeyStoreService.InvokeProc*1 2 store down");
    EXPECT_THROW(Probe(11), IoException);

    // A refused answer is not left as the process's key stack, so the next probe reads the hub.
    EXPECT_EQ(CurrentKeyStackVersion(), KeyStackVersion::V3);
    EXPECT_EQ(Probe(11), KeyStackVersion::V3);

    const std::uint64_t next = NextUnnamedActorNumber(system);
    EXPECT_EQ(next, first + 7);
    EXPECT_TRUE(UnnamedActorsLeft(system, first, next).empty());
}

TEST_F(FileSystemClientVersionsTest, HubWithoutTheProcedureRunsKeyStackOneUnchecked)
{
    const LogCapture capture("FileSystemClient", LogLevel::Notice);
    hub->Faults().Add("fail KeyStoreService.InvokeProc*2 4");
    EXPECT_EQ(Probe(11), KeyStackVersion::V1);
    EXPECT_EQ(Probe(4), KeyStackVersion::V1);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Using key stack version 1!"));
}

TEST_F(FileSystemClientVersionsTest, VersionRecordOfTheHubStore)
{
    const ActorRef store = system.GetActor(hub->DirectAddress("KeyStoreService"));
    const ActorRef proxy = system.CreateActorOf(system.GetDefaultDispatcher(), "", [&] {
        return std::make_unique<MetaStoreProxy>(store, ActorRef(), ActorRef(), 5);
    });
    const Tuple record = FileSystemClient::ReadRemoteVersionRecord(KeyStackVersion::V3, proxy);
    EXPECT_EQ(ParseKeyStackVersionRecord(record).keyStackVersion, KeyStackVersion::V3);
    system.StopActor(proxy, 30);
}

// A version-3 filespace over the stand-in hub of key stack 1: its metadata services reach the
// hub through the version-3 key-store proxy, which is what the discoverer's version source asks.
class FileSystemClientV3VersionsTest : public FileSystemClientTesting::FileSystemClientV3HubFixture
{};

TEST_F(FileSystemClientV3VersionsTest, VersionRecordOfTheOldestLayoutComesFromTheHub)
{
    CreateMetadataEnvironment();
    const ActorRef store = FileSystemClientTestAccess::Host(Client())->GetRemoteKeyStoreProxy();
    ASSERT_TRUE(store);
    for (const KeyStackVersion keyStack : {KeyStackVersion::V1, KeyStackVersion::V0})
    {
        EXPECT_EQ(
            ParseKeyStackVersionRecord(FileSystemClient::ReadRemoteVersionRecord(keyStack, store))
                .keyStackVersion,
            KeyStackVersion::V1)
            << keyStack.GetValue();
    }
    // The hub's own answer, not a record made up on this side.
    hub->VersionAnswer().RunKeyStackCommand("2");
    EXPECT_EQ(ParseKeyStackVersionRecord(
                  FileSystemClient::ReadRemoteVersionRecord(KeyStackVersion::V1, store))
                  .keyStackVersion,
              KeyStackVersion::V2);
    // A failing hub call reaches the caller as it is.
    hub->Faults().Add("fail KeyStoreService.STORED_PROC_REQUEST*1 2 store down");
    EXPECT_THROW(FileSystemClient::ReadRemoteVersionRecord(KeyStackVersion::V1, store),
                 IoException);
}

} // namespace
} // namespace FileSystemClientVersionsTestLocal
