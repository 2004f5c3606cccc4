#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/MaskSecret.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3SchedulerRig.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/MotoPeer.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3SchedulerPeerTestLocal {

using S3SchedulerTest::S3SchedulerRig;
using State = ObjectStoreScheduler::ConnectionState;

// Bytes that differ from object to object (by `seed`) and from place to place.
std::string Pattern(std::size_t size, std::size_t seed = 0)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>((i * 131 + i / 251 + seed * 977) & 0xff);
    }
    return bytes;
}

struct Read
{
    explicit Read(std::size_t size)
        : memory(size, '#')
        , buffer(memory.data(), memory.size())
    {}

    std::string Bytes(const MemRange& placed) const
    {
        return std::string(placed.GetData(), placed.GetSize());
    }

    std::vector<char> memory;
    BasicMutableBuffer buffer;
    std::future<MemRange> result;
};

} // namespace S3SchedulerPeerTestLocal

// s3rver stopped under a running scheduler and started again on the same port and folder: the
// scheduler loses the store, fails what was queued, and its probe brings the store back with
// every object written before.
TEST(S3SchedulerPeerTest, AStoreRestartedOnItsPortAndFolderIsLostThenBackWithItsObjects)
{
    using namespace S3SchedulerPeerTestLocal;
    S3rverPeer s3;
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("restart");
    boto.CreateBucket(bucket);
    S3SchedulerRig rig(
        S3SchedulerRig::ConfigFor(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey));
    rig.SetSetting("RetryTimeout", "1");
    rig.StartOver(bucket, 500);

    const std::string data = Pattern(64 * 1024);
    auto write = rig.SendPut(bucket, "kept/object", data, ObjectStoreRetryStrategy::Retry);
    rig.Pump(write);
    ASSERT_EQ(rig.State(), State::Established);

    // A download rate that lets one read through and keeps the others queued for a minute of the
    // rig's clock: longer than the loss can take however slowly the machine runs, so that the
    // queued reads meet the loss and never the stopped store.
    rig.SetSetting("MaxDownloadRate", "1KB");
    s3.Stop();
    LogCapture capture("", LogLevel::Notice);
    std::vector<std::unique_ptr<Read>> reads;
    for (int i = 0; i < 3; ++i)
    {
        reads.push_back(std::make_unique<Read>(data.size()));
        reads.back()->result = rig.SendGet(bucket, "kept/object", reads.back()->buffer,
                                           ObjectStoreRetryStrategy::None);
    }
    rig.PumpUntil([&] { return rig.State() == State::Lost; }, std::chrono::seconds(20));
    rig.system.RunUntilIdle();
    EXPECT_EQ(rig.State(), State::Lost);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Connection to ObjectStore lost."));
    EXPECT_THROW(reads[0]->result.get(), ObjectStoreException) << "the read on the wire";
    for (std::size_t i = 1; i < reads.size(); ++i)
    {
        ASSERT_EQ(reads[i]->result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(ThrownMessage<ObjectStoreInaccessibleException>([&] { reads[i]->result.get(); }),
                  "Object store is not accessible.")
            << "queued read " << i;
        EXPECT_EQ(std::string(reads[i]->memory.data(), 16), std::string(16, '#'));
    }

    // Refused at once while lost.
    Read refused(data.size());
    refused.result =
        rig.SendGet(bucket, "kept/object", refused.buffer, ObjectStoreRetryStrategy::Retry);
    rig.system.RunUntilIdle();
    EXPECT_EQ(refused.result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(refused.result.get(), ObjectStoreInaccessibleException);

    // The limit has done its part; the reads after the return need not wait for it.
    rig.SetSetting("MaxDownloadRate", "unlimited");
    s3.Restart();
    rig.PumpUntil([&] { return rig.State() == State::Established; }, std::chrono::seconds(20));
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Connection to ObjectStore established."));

    Read after(data.size());
    after.result =
        rig.SendGet(bucket, "kept/object", after.buffer, ObjectStoreRetryStrategy::Retry);
    EXPECT_EQ(after.Bytes(rig.Pump(after.result)), data);
    const std::string later = Pattern(1000);
    auto more = rig.SendPut(bucket, "kept/later", later, ObjectStoreRetryStrategy::Retry);
    rig.Pump(more);
    EXPECT_EQ(boto.GetObject(bucket, "kept/later"), later);
}

// Many writes and reads in flight at once through the scheduler, each with its own memory: every
// object and every range arrives whole, in its own buffer.
TEST(S3SchedulerPeerTest, ManyTransfersInFlightKeepTheirOwnBytes)
{
    using namespace S3SchedulerPeerTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("in-flight");
    boto.CreateBucket(bucket);
    S3SchedulerRig rig(
        S3SchedulerRig::ConfigFor(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey));
    rig.StartOver(bucket);

    constexpr std::size_t count = 32;
    std::vector<std::string> objects;
    std::vector<std::future<void>> writes;
    for (std::size_t i = 0; i < count; ++i)
    {
        objects.push_back(Pattern(1000 + i * 9973, i));
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        writes.push_back(rig.SendPut(bucket, "many/" + std::to_string(i), objects[i],
                                     ObjectStoreRetryStrategy::Retry));
    }
    for (auto& write : writes)
    {
        rig.Pump(write);
    }
    EXPECT_EQ(boto.GetObject(bucket, "many/31"), objects[31]);

    // Whole objects and, beside them, ranges from their middles.
    std::vector<std::unique_ptr<Read>> reads;
    for (std::size_t i = 0; i < count; ++i)
    {
        reads.push_back(std::make_unique<Read>(objects[i].size()));
        reads.back()->result = rig.SendGet(bucket, "many/" + std::to_string(i),
                                           reads.back()->buffer, ObjectStoreRetryStrategy::Retry);
        reads.push_back(std::make_unique<Read>(500));
        reads.back()->result =
            rig.SendGet(bucket, "many/" + std::to_string(i), reads.back()->buffer,
                        ObjectStoreRetryStrategy::Retry, objects[i].size() / 2);
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        Read& whole = *reads[2 * i];
        EXPECT_EQ(whole.Bytes(rig.Pump(whole.result)), objects[i]) << i;
        Read& middle = *reads[2 * i + 1];
        EXPECT_EQ(middle.Bytes(rig.Pump(middle.result)),
                  objects[i].substr(objects[i].size() / 2, 500))
            << i;
    }
}

// Keys rotated in the filespace's settings reach the store through the scheduler in the pairs the
// log store builds from those settings: the next request signs with the new key, the only one the
// peer still accepts, and the log marks the change without showing either key.
TEST(S3SchedulerPeerTest, RotatedKeysSignTheNextRequest)
{
    using namespace S3SchedulerPeerTestLocal;
    MotoPeer* moto = MotoPeer::Shared();
    if (moto == nullptr)
    {
        GTEST_SKIP() << MotoPeer::NotFoundMessage();
    }
    const std::string user = S3rverPeer::FreshBucketName("rotation");
    const MotoPeer::Keys first = moto->CreateAccessKey(user);
    const Boto3 boto(moto->Url(), moto->AccessKeyId(), moto->SecretKey());
    const std::string bucket = S3rverPeer::FreshBucketName("rotation");
    boto.CreateBucket(bucket);
    S3SchedulerRig rig(
        S3SchedulerRig::ConfigFor(moto->Endpoint(), first.accessKeyId, first.secretKey));
    rig.StartOver(bucket);
    const std::string firstData = "first key";
    const std::string secondData = "second key";
    auto before = rig.SendPut(bucket, "before", firstData, ObjectStoreRetryStrategy::None);
    rig.Pump(before);

    const MotoPeer::Keys second = moto->CreateAccessKey(user);
    moto->DeleteAccessKey(user, first.accessKeyId);
    using Config::Setting;
    const Config::SettingList settings = {
        Setting("FilespaceConfig.accessKeyId", second.accessKeyId),
        Setting("FilespaceConfig.secretKey", second.secretKey),
        Setting("FilespaceConfig.provider", std::string("aws")),
        Setting("FilespaceConfig.region", std::string("us-east-1")),
        Setting("FilespaceConfig.endpoint", moto->Endpoint()),
        Setting("FilespaceConfig.protocol", std::string("http")),
        Setting("FilespaceConfig.bucketName", bucket),
    };
    LogCapture capture;
    auto reconfigured = rig.Send(&ObjectStoreConfig::Reconfigure, MakeConnectionParams(settings));
    rig.Pump(reconfigured);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "serverAccessKeyId(" +
                                                     MaskSecret(second.accessKeyId) +
                                                     ") ***changed***, serverSecretKey(xxx) "
                                                     "***changed***"));
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(second.secretKey), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find(first.secretKey), std::string::npos) << record.text;
    }

    auto after = rig.SendPut(bucket, "after", secondData, ObjectStoreRetryStrategy::None);
    rig.Pump(after);
    EXPECT_EQ(boto.GetObject(bucket, "after"), secondData);
    EXPECT_EQ(rig.State(), State::Established);
}
