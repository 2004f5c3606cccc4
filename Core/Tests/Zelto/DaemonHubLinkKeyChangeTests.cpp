// Two daemons, each with its own actor system and filespace client, link one S3 filespace through
// the stand-in hub process over a version 10 seed on moto_server, which checks every signature
// against the keys it issued. A sets a new key pair for the object store; once the old key is
// deleted at moto only the new pair opens the bucket, so B's data reaching A, and A's reaching B,
// shows that the pair A set took effect on both.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <map>
#include <string>
#include <vector>

namespace DaemonHubLinkKeyChangeTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkStock;
using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;

// A moto user for the filespace's keys, new each run (IAM allows a user two keys): one of its own,
// so that deleting its first key leaves the peer's own pair, which lists the bucket, valid.
std::string FreshFilespaceUser()
{
    static std::atomic<int> runs{0};
    return "hub-link-filespace-" + std::to_string(++runs);
}

FileSystemClientBase& LinkedClient(TestDaemon& daemon)
{
    Client* client = daemon.GetClient();
    if (client == nullptr || client->GetFileSystemClient() == nullptr)
    {
        throw std::logic_error("no filespace client is linked");
    }
    return *client->GetFileSystemClient();
}

void WriteFile(FileSystemClientBase& client, const std::string& path, const std::string& data)
{
    ChainWalk::Model model;
    ChainWalk::WriteInPieces(*client.GetFileSystem(), path, model, data, 0, data.size());
}

// Whether the file reads `expected` on the client; a refusal (an entry not there yet) is a no.
bool Reads(FileSystemClientBase& client, const std::string& path, const std::string& expected)
{
    try
    {
        return ChainWalk::ReadAll(*client.GetFileSystem(), path) == expected;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Writes the file, again while the other client's directory lock refuses the create, then
// pushes the client's data cache down to the object store; true once both went through.
bool WriteAndFlush(FileSystemClientBase& client, const std::string& path, const std::string& data)
{
    std::string last;
    const bool written = WaitFor(
        [&] {
            try
            {
                WriteFile(client, path, data);
                return true;
            }
            catch (const std::exception& error)
            {
                last = error.what();
                return false;
            }
        },
        std::chrono::seconds(90));
    if (!written)
    {
        ADD_FAILURE() << "the write of " << path << " was refused: " << last;
        return false;
    }
    const bool flushed = WaitFor(
        [&] {
            try
            {
                ExternalQuery<>::AwaitCall(0, client.GetActorRefs().dataCache,
                                           &BlockStore::CacheControl::ForceFlushAll);
                return true;
            }
            catch (const std::exception& error)
            {
                last = error.what();
                return false;
            }
        },
        std::chrono::seconds(90));
    if (!flushed)
    {
        ADD_FAILURE() << "the flush after " << path << " failed: " << last;
    }
    return flushed;
}

std::size_t BucketObjectCount(const MotoPeer& moto, const std::string& bucket)
{
    return Boto3(moto.Url(), moto.AccessKeyId(), moto.SecretKey()).ListKeys(bucket).size();
}

TEST(DaemonHubLinkKeyChangeTest, NewObjectStoreKeysSetOnAReachBWhoseWorkGoesOn)
{
    MotoPeer* moto = MotoPeer::Shared();
    if (moto == nullptr)
    {
        GTEST_SKIP() << MotoPeer::NotFoundMessage();
    }
    const std::string user = FreshFilespaceUser();
    const MotoPeer::Keys first = moto->CreateAccessKey(user);
    const std::string bucket = S3rverPeer::FreshBucketName("hub-link-keys");
    Boto3(moto->Url(), moto->AccessKeyId(), moto->SecretKey()).CreateBucket(bucket);
    const std::filesystem::path seedFolder = HubLinkStock::Get().Seed(
        {"--store-type", "s3", "--endpoint", moto->Url(), "--bucket", bucket, "--prefix", "linked",
         "--access-key", first.accessKeyId, "--secret-key", first.secretKey},
        bucket);
    const std::size_t seedObjects = BucketObjectCount(*moto, bucket);

    HubLinkWorld world(seedFolder, bucket);
    world.keys->setString("rootPath", (world.folder / "root").string());
    // The shares' group, and the administrator's right the key change asks of the token.
    world.service->Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
    world.Link();
    // B: a daemon of its own (folders, actor system, node), on the same hub and web service.
    DaemonTestWorld other("zt-hub-link-b");
    other.keys->setString("tls.caFile", world.certificates.CaFile().string());
    other.keys->setString("rootPath", (other.folder / "root").string());
    other.Make().Start();
    other.daemon->SetLinkPassword("");
    other.daemon->LinkToFS(world.LinkParams()).get();
    FileSystemClientBase& a = world.FilespaceClient();
    FileSystemClientBase& b = LinkedClient(*other.daemon);
    ASSERT_NE(a.GetNodeIdentity().nodeIndex, b.GetNodeIdentity().nodeIndex);

    ASSERT_TRUE(WriteAndFlush(a, "before", "under the first keys"));
    EXPECT_TRUE(WaitFor([&] { return Reads(b, "before", "under the first keys"); },
                        std::chrono::seconds(90)));
    for (FileSystemClientBase* client : {&a, &b})
    {
        const FilespaceClientInfo info = client->GetFilespaceInfo();
        EXPECT_EQ(info.filespaceId, world.seed.filespaceId);
        EXPECT_EQ(info.initInfo.objectStore, "s3");
        EXPECT_TRUE(info.initInfo.initialized);
        EXPECT_EQ(info.initInfo.bucketName, bucket);
        EXPECT_EQ(info.webService, world.service->BaseUrl());
    }

    const MotoPeer::Keys second = moto->CreateAccessKey(user);
    a.ChangeObjectStoreParams({{"workspaceAccessToken", world.service->WorkspaceToken("admin")},
                               {"accessKeyId", second.accessKeyId},
                               {"secretKey", second.secretKey}});
    moto->DeleteAccessKey(user, first.accessKeyId);

    // From here only the new pair opens the bucket: each side's new data must go out under the
    // keys A set and come back on the other side, which has never held it.
    ASSERT_TRUE(WriteAndFlush(b, "after-b", "B under the new keys"));
    EXPECT_TRUE(WaitFor([&] { return Reads(a, "after-b", "B under the new keys"); },
                        std::chrono::seconds(120)));
    ASSERT_TRUE(WriteAndFlush(a, "after-a", "A under the new keys"));
    EXPECT_TRUE(WaitFor([&] { return Reads(b, "after-a", "A under the new keys"); },
                        std::chrono::seconds(120)));
    EXPECT_TRUE(Reads(b, "before", "under the first keys"));
    EXPECT_GT(BucketObjectCount(*moto, bucket), seedObjects);
    for (FileSystemClientBase* client : {&a, &b})
    {
        EXPECT_EQ(client->GetFilespaceInfo().initInfo.bucketName, bucket);
    }

    other.daemon->UnlinkFromFS().get();
    world.Unlink();
}

} // namespace
} // namespace DaemonHubLinkKeyChangeTestsLocal
