// A daemon links one S3 filespace through the stand-in hub process over a version 10 seed on
// moto_server, which checks every signature against the keys it issued. An administrator leaves a
// new key pair as a pending re-key; the next start of the filespace switches to it on its own.
// Once the old key is deleted at moto only the new pair opens the bucket, so writes that reach the
// bucket afterwards show that the start took the new pair up.

#include "Actors/ExternalQuery.h"
#include "BlockStore/Cache/Interfaces/CacheControl.h"
#include "Common/Utils/MaskSecret.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Zelto/DaemonHubLinkWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <string>

namespace DaemonHubLinkRekeyTestsLocal {
namespace {

using DaemonHubLinkTesting::HubLinkStock;
using DaemonHubLinkTesting::HubLinkWorld;
using DaemonHubLinkTesting::WaitFor;

// A moto user of its own each run (IAM allows a user two keys), so that deleting its first key
// leaves the peer's own pair, which lists the bucket, valid.
std::string FreshFilespaceUser()
{
    static std::atomic<int> runs{0};
    return "hub-link-rekey-" + std::to_string(++runs);
}

// The value stored filespace-wide, "" when none is.
std::string Global(FileSystemClientBase& client, const std::string& section,
                   const std::string& name)
{
    Config::Setting setting;
    Config::Setting* out = &setting;
    const bool found = ExternalQuery<>::AwaitCall(0, client.GetActorRefs().configManager,
                                                  &ConfigManagerBase::GetSetting, section, name,
                                                  ConfigManagerBase::GetSettingScope::Global, out);
    return found ? setting.ValueToString() : std::string();
}

// Writes the file, then pushes the data cache down to the object store; true once both went
// through (the first tries may meet the directory lock of the start).
bool WriteAndFlush(FileSystemClientBase& client, const std::string& path, const std::string& data)
{
    std::string last;
    const bool done = WaitFor(
        [&] {
            try
            {
                ChainWalk::Model model;
                ChainWalk::WriteInPieces(*client.GetFileSystem(), path, model, data, 0,
                                         data.size());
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
    if (!done)
    {
        ADD_FAILURE() << "the write and flush of " << path << " failed: " << last;
    }
    return done;
}

std::size_t Count(const LogCapture& capture, LogLevel level, const std::string& fragment)
{
    std::size_t count = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        count += record.level == level && record.text.find(fragment) != std::string::npos;
    }
    return count;
}

TEST(DaemonHubLinkRekeyTest, TheStartAfterAPendingReKeyAdoptsTheNewPairOnce)
{
    MotoPeer* moto = MotoPeer::Shared();
    if (moto == nullptr)
    {
        GTEST_SKIP() << MotoPeer::NotFoundMessage();
    }
    const std::string user = FreshFilespaceUser();
    const MotoPeer::Keys first = moto->CreateAccessKey(user);
    const std::string bucket = S3rverPeer::FreshBucketName("hub-link-rekey");
    const Boto3 boto(moto->Url(), moto->AccessKeyId(), moto->SecretKey());
    boto.CreateBucket(bucket);
    const std::filesystem::path seedFolder = HubLinkStock::Get().Seed(
        {"--store-type", "s3", "--endpoint", moto->Url(), "--bucket", bucket, "--prefix", "rekey",
         "--access-key", first.accessKeyId, "--secret-key", first.secretKey},
        bucket);

    HubLinkWorld world(seedFolder, bucket);
    world.keys->setString("rootPath", (world.folder / "root").string());
    world.service->Switch(R"({"isAdmin": true, "groups": ["team", "admins"]})");
    world.Link();
    ASSERT_TRUE(WriteAndFlush(world.FilespaceClient(), "before", "under the first keys"));

    // What an administrator's re-key request leaves in the filespace's settings.
    const MotoPeer::Keys second = moto->CreateAccessKey(user);
    ExternalQuery<>::AwaitCall(
        0, world.FilespaceClient().GetActorRefs().configManager,
        &ConfigManagerBase::SetGlobalConfig,
        Config::SettingList{Config::Setting("RemoteRekey.pendingAccessKeyId", second.accessKeyId),
                            Config::Setting("RemoteRekey.pendingSecretKey", second.secretKey)},
        ConfigManagerBase::CallerKind::Administrator);
    const std::string adopting =
        "Re-configuring object store with new access key " + MaskSecret(second.accessKeyId);
    EXPECT_EQ(Count(*world.capture, LogLevel::Notice, adopting), 0u);
    world.Unlink();

    world.Link();
    EXPECT_EQ(Count(*world.capture, LogLevel::Notice, adopting), 1u);
    EXPECT_EQ(Count(*world.capture, LogLevel::Notice, "Re-configuration completed."), 1u);
    EXPECT_FALSE(world.capture->Contains(LogLevel::Error, "Remote rekey error: "));
    FileSystemClientBase& client = world.FilespaceClient();
    EXPECT_EQ(Global(client, "FilespaceConfig", "accessKeyId"), second.accessKeyId);
    EXPECT_EQ(Global(client, "FilespaceConfig", "secretKey"), second.secretKey);
    EXPECT_EQ(Global(client, "RemoteRekey", "pendingAccessKeyId"), "");
    EXPECT_EQ(Global(client, "RemoteRekey", "pendingSecretKey"), "");
    EXPECT_EQ(Global(client, "RemoteRekey", "rotatedAccessKeyId"), first.accessKeyId);
    EXPECT_EQ(Global(client, "RemoteRekey", "rotatedSecretKey"), first.secretKey);

    // The administrator revokes the rotated pair: from here only the new pair opens the bucket.
    moto->DeleteAccessKey(user, first.accessKeyId);
    const std::size_t objectsBefore = boto.ListKeys(bucket).size();
    ASSERT_TRUE(WriteAndFlush(client, "after", "under the new keys"));
    EXPECT_GT(boto.ListKeys(bucket).size(), objectsBefore);
    EXPECT_EQ(ChainWalk::ReadAll(*client.GetFileSystem(), "before"), "under the first keys");
    EXPECT_EQ(ChainWalk::ReadAll(*client.GetFileSystem(), "after"), "under the new keys");
    world.Unlink();

    // The rotation is done: the next start leaves it alone.
    world.Link();
    EXPECT_EQ(Count(*world.capture, LogLevel::Notice, adopting), 1u);
    EXPECT_EQ(Global(world.FilespaceClient(), "FilespaceConfig", "accessKeyId"),
              second.accessKeyId);
    EXPECT_EQ(Global(world.FilespaceClient(), "RemoteRekey", "rotatedAccessKeyId"),
              first.accessKeyId);
    ASSERT_TRUE(WriteAndFlush(world.FilespaceClient(), "later", "still the new keys"));
    for (const LogCapture::Record& record : world.capture->GetRecords())
    {
        for (const std::string& secret : {first.secretKey, second.secretKey})
        {
            EXPECT_EQ(record.text.find(secret), std::string::npos)
                << record.source << ": " << record.text;
        }
    }
    world.Unlink();
}

} // namespace
} // namespace DaemonHubLinkRekeyTestsLocal
