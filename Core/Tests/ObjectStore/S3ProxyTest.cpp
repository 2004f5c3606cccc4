#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/LogCapture.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/S3SchedulerRig.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/TinyproxyPeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3ProxyTestLocal {

using S3SchedulerTest::S3SchedulerRig;
using State = ObjectStoreScheduler::ConnectionState;

const std::string ProxyPassword = "proxy-secret-7f3a";

// A resolver that found these proxies for every URL and hands them out in turn.
class ListedProxies : public ProxyResolverBase
{
public:
    explicit ListedProxies(std::vector<std::string> proxies)
        : proxies(std::move(proxies))
    {}

    void Resolve(const std::string&) override {}
    void ResolveAsync(const std::string&, const std::shared_ptr<ProxyObserverBase>&) override {}
    void ResolveAsync(const TcpEndpoint&,
                      const std::shared_ptr<ProxyObserverBase>&) override
    {}
    bool HasMoreProxies(const std::string&) override { return true; }
    TcpProxyConfig GetNextProxy(const std::string&) override
    {
        const std::lock_guard lock(mutex);
        return TcpProxyConfig(proxies.at(next++ % proxies.size()), "");
    }
    bool HasOverride() const override { return false; }
    std::string GetName() const override { return "listed-proxies"; }

private:
    std::mutex mutex;
    std::vector<std::string> proxies;
    std::size_t next = 0;
};

std::string ProxyUrl(const TinyproxyPeer& proxy, const std::string& credentials = {})
{
    return "http://" + credentials + "127.0.0.1:" + std::to_string(proxy.Port());
}

// How many connections the proxy has opened to the peer so far.
std::size_t Tunnels(const TinyproxyPeer& proxy, const S3rverPeer& s3)
{
    const std::string log = proxy.Log();
    const std::string line = "CONNECT 127.0.0.1:" + std::to_string(s3.Port());
    std::size_t count = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
    {
        ++count;
    }
    return count;
}

void ExpectNoRecordHolds(const LogCapture& capture, const std::string& secret)
{
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(secret), std::string::npos)
            << record.source << ": " << record.text;
    }
}

} // namespace S3ProxyTestLocal

// The store goes through the first of two proxies a resolver found; when that one stops, the
// scheduler loses the store, switches to the next proxy (this one asking for Basic credentials)
// and has it back, and so on round the list.
TEST(S3ProxyTest, ALostProxyIsSwitchedForTheNextAndTheStoreIsBack)
{
    using namespace S3ProxyTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("proxy-switch");
    boto.CreateBucket(bucket);
    TinyproxyPeer open;
    TinyproxyPeer guarded("zelto", ProxyPassword);

    ObjectStoreProviderConfig config =
        S3SchedulerRig::ConfigFor(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    config.proxy = TcpProxyConfig(ProxyUrl(open), "");
    S3SchedulerRig rig(config);
    rig.SetSetting("RetryTimeout", "1");
    LogCapture capture;
    rig.StartOver(bucket, 300,
                  std::make_unique<ListedProxies>(std::vector<std::string>{
                      ProxyUrl(open), ProxyUrl(guarded, "zelto:" + ProxyPassword + "@")}));

    const std::string data = "through one proxy or the other";
    auto write = rig.SendPut(bucket, "p/object", data, ObjectStoreRetryStrategy::Retry);
    rig.Pump(write);
    EXPECT_GT(Tunnels(open, s3), 0u) << open.Log();
    const auto readBack = [&] {
        std::vector<char> memory(data.size());
        BasicMutableBuffer buffer(memory.data(), memory.size());
        auto read = rig.SendGet(bucket, "p/object", buffer, ObjectStoreRetryStrategy::Retry);
        const MemRange placed = rig.Pump(read);
        return std::string(placed.GetData(), placed.GetSize());
    };

    struct Step
    {
        TinyproxyPeer* stopped;
        TinyproxyPeer* next;
        bool restartNext;
        std::string shown; // the proxy as the switch logs it
    };
    const Step steps[] = {
        {&open, &guarded, false, ProxyUrl(guarded, "zelto:*@")},
        {&guarded, &open, true, ProxyUrl(open)},
    };
    for (const Step& step : steps)
    {
        if (step.restartNext)
        {
            step.next->Restart();
        }
        const std::size_t tunnelsBefore = Tunnels(*step.next, s3);
        step.stopped->Stop();
        rig.PumpUntil([&] { return rig.State() == State::Lost; }, std::chrono::seconds(20));
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Connection to ObjectStore lost."));
        rig.PumpUntil([&] { return rig.State() == State::Established; }, std::chrono::seconds(20));
        EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Enabling proxy " + step.shown))
            << step.shown;
        EXPECT_EQ(readBack(), data) << step.shown;
        EXPECT_GT(Tunnels(*step.next, s3), tunnelsBefore) << step.shown;
        capture.Clear();
    }
    ExpectNoRecordHolds(capture, ProxyPassword);
}

// A proxy that refuses the password: the write fails at once with a message that names the proxy
// as the cause, and the password shows in no exception or log line.
TEST(S3ProxyTest, AWrongProxyPasswordFailsClearlyAndShowsNowhere)
{
    using namespace S3ProxyTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("proxy-password");
    boto.CreateBucket(bucket);
    TinyproxyPeer guarded("zelto", ProxyPassword);
    const std::string wrongPassword = "not-the-" + ProxyPassword;

    ObjectStoreProviderConfig config =
        S3SchedulerRig::ConfigFor(s3.Endpoint(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    config.proxy = TcpProxyConfig(ProxyUrl(guarded, "zelto:" + wrongPassword + "@"), "");
    LogCapture capture;
    S3SchedulerRig rig(config);
    rig.StartOver(bucket);
    const std::string data = "refused";
    auto write = rig.SendPut(bucket, "p/object", data, ObjectStoreRetryStrategy::None);
    try
    {
        rig.Pump(write);
        ADD_FAILURE() << "a wrong proxy password was accepted";
    }
    catch (const ObjectStoreException&)
    {
        const std::string text = CurrentExceptionToString();
        EXPECT_NE(text.find("Proxy"), std::string::npos) << text;
        EXPECT_EQ(text.find(wrongPassword), std::string::npos) << text;
    }
    EXPECT_TRUE(boto.ListKeys(bucket).empty());
    ExpectNoRecordHolds(capture, wrongPassword);
    ExpectNoRecordHolds(capture, ProxyPassword);
}

// The store starts direct while the machine's proxy for it is still being found (the helper
// answers late): its very first request waits for the answer and goes through the proxy. A
// "DIRECT" override or a missing helper leaves nothing to wait for: the first request goes direct.
TEST(S3ProxyTest, TheFirstRequestWaitsForTheProxyBeingResolved)
{
    using namespace S3ProxyTestLocal;
    S3rverPeer& s3 = S3rverPeer::Shared();
    const Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    const std::string bucket = S3rverPeer::FreshBucketName("proxy-first");
    boto.CreateBucket(bucket);
    TinyproxyPeer proxy;

    struct Case
    {
        const char* name;
        bool helper;
        std::string overrideText;
        bool throughProxy;
    };
    const std::vector<Case> cases{
        {"helper answering late", true, "", true},
        {"DIRECT override", true, "DIRECT", false},
        {"no helper", false, "", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScratchFolder folder;
        if (c.helper)
        {
            const std::filesystem::path helper = folder.Path() / "ProxyResolver";
            std::ofstream(helper) << "#!/bin/sh\nsleep 1\necho 'PROXY 127.0.0.1:" << proxy.Port()
                                  << "'\n";
            std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
        }
        const std::size_t tunnelsBefore = Tunnels(proxy, s3);
        S3SchedulerRig rig(S3SchedulerRig::ConfigFor(s3.Endpoint(), S3rverPeer::accessKeyId,
                                                     S3rverPeer::secretKey));
        LogCapture capture;
        rig.StartOver(bucket, 3600000,
                      std::make_unique<ProxyResolver>("s3", c.overrideText,
                                                      (folder.Path() / "host").string()));
        const std::string data = c.name;
        auto write = rig.SendPut(bucket, "first/object", data, ObjectStoreRetryStrategy::None);
        rig.Pump(write);
        EXPECT_EQ(Tunnels(proxy, s3) > tunnelsBefore, c.throughProxy) << proxy.Log();
        EXPECT_EQ(capture.Contains(LogLevel::Notice, "Enabling proxy " + ProxyUrl(proxy)),
                  c.throughProxy);
        EXPECT_EQ(boto.GetObject(bucket, "first/object"), data);
    }
}
