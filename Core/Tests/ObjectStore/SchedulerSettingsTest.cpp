#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/MaskSecret.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace SchedulerSettingsTestLocal {

using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;
using SchedulerTest::WindowRecorder;

// Searches the client settings by name without their section. An unknown name throws, so a
// misspelt or removed setting fails the test that asked for it.
const Config::SettingDefinition& Definition(const std::string& name)
{
    for (const Config::SettingDefinition& definition : Config::GetClientObjectStoreSettings())
    {
        if (definition.name == name)
        {
            return definition;
        }
    }
    throw std::runtime_error("no definition " + name);
}

// Runs the validator alone, with no input conversion before it, so the caller chooses the tuple
// type as well as the number, and both count.
bool Accepts(const std::string& name, const TupleElement& value)
{
    return Definition(name).properties.validator(value);
}

// An argument left out stays unset in the config, which is different from passing 0. Limits(10,
// 5.0) therefore carries a maximum and an addend but no decrease factor.
ObjectStoreSchedulerConfig Limits(std::optional<std::uint32_t> maxRequests,
                                  std::optional<double> addend = std::nullopt,
                                  std::optional<double> factor = std::nullopt)
{
    ObjectStoreSchedulerConfig config;
    config.maxRequests = maxRequests;
    config.increaseAddend = addend;
    config.decreaseFactor = factor;
    return config;
}


// Flattens the definitions into one text, a row for each, and compares it as a whole. Adding,
// removing, reordering or rewording a definition fails here until the expected text is changed
// with it.
TEST(SchedulerSettingsTest, TableHoldsEveryDefinition)
{
    std::ostringstream dump;
    for (const Config::SettingDefinition& definition : Config::GetClientObjectStoreSettings())
    {
        const Config::SettingProperties& p = definition.properties;
        // Enumerations are printed as integers, so renumbering one shows up as a difference too.
        // The last column tells which converters are set: "--" for none and "inout" for both, as
        // on the two rate rows.
        dump << definition.section << '.' << definition.name << " | "
             << static_cast<int>(definition.GetValueType()) << " | "
             << definition.GetDefaultSetting().ValueToString() << " | "
             << Config::EffectToString(p.effect) << ' ' << Config::EditToString(p.edit) << ' '
             << static_cast<int>(p.level) << ' ' << static_cast<int>(p.encryption) << ' '
             << static_cast<int>(p.scopes) << " | " << p.description << " | " << p.typeDescription
             << " | " << (p.inputConverter ? "in" : "-") << (p.displayConverter ? "out" : "-")
             << '\n';
    }
    // Adjacent literals join into one string without a separator, so the space at a break inside a
    // description has to be part of a literal, and each row ends with its own line break. The
    // default of the two rates, 18446744073709551615, is the largest 64-bit unsigned value and
    // stands for unlimited.
    const std::string expected =
        "ObjectScheduler.MaxDownloadConns | 3 | 64 | Immediate Yes 0 1 3 | Maximum parallel "
        "download connections - object store to client. | Integer between 1 and 1000 | --\n"
        "ObjectScheduler.MaxUploadConns | 3 | 64 | Immediate Yes 0 1 3 | Maximum parallel upload "
        "connections - client to object store. | Integer between 1 and 1000 | --\n"
        "ObjectScheduler.MaxDownloadRate | 4 | 18446744073709551615 | Immediate Yes 0 1 3 | "
        "Maximum download rate in bytes/s - object store to client. The default is unlimited. | "
        "Integer. Supported units: KB, MB, GB, TB | inout\n"
        "ObjectScheduler.MaxUploadRate | 4 | 18446744073709551615 | Immediate Yes 0 1 3 | Maximum "
        "upload rate in bytes/s - client to object store. The default is unlimited. | Integer. "
        "Supported units: KB, MB, GB, TB | inout\n"
        "ObjectScheduler.RetryTimeout | 3 | 60 | Immediate Yes 1 1 3 | Maximum time in seconds to "
        "retry any failed object store request. Recommended timeout should be less than "
        "'FileSystem.IoTimeout'. Use option with caution. | Seconds - integer between 1 and 3600 "
        "| --\n"
        "ObjectScheduler.GetLatencyLowAlert | 3 | 2500 | Immediate Yes 0 1 3 | GET request latency "
        "low alert threshold in milliseconds. | Integer between 1 and 60000 | --\n"
        "ObjectScheduler.GetLatencyMediumAlert | 3 | 5000 | Immediate Yes 0 1 3 | GET request "
        "latency medium alert threshold in milliseconds. | Integer between 1 and 60000 | --\n"
        "ObjectScheduler.GetLatencyHighAlert | 3 | 10000 | Immediate Yes 0 1 3 | GET request "
        "latency high alert threshold in milliseconds. | Integer between 1 and 60000 | --\n"
        "ObjectScheduler.PutLatencyLowAlert | 3 | 5000 | Immediate Yes 0 1 3 | PUT request latency "
        "low alert threshold in milliseconds. | Integer between 1 and 60000 | --\n"
        "ObjectScheduler.PutLatencyMediumAlert | 3 | 10000 | Immediate Yes 0 1 3 | PUT request "
        "latency medium alert threshold in milliseconds. | Integer between 1 and 60000 | --\n"
        "ObjectScheduler.PutLatencyHighAlert | 3 | 15000 | Immediate Yes 0 1 3 | PUT request "
        "latency high alert threshold in milliseconds. | Integer between 1 and 60000 | --\n";
    EXPECT_EQ(dump.str(), expected);
}

TEST(SchedulerSettingsTest, ValidatorsAcceptTheirRangeAndTypeOnly)
{
    struct Case
    {
        const char* name;
        std::uint64_t low;
        std::uint64_t high;
    };
    // Both edges are tested from inside and outside: for MaxDownloadConns, 0 and 1001 are refused
    // while 1 and 1000 pass. The low bound is 1 throughout, so low - 1 is 0 and does not wrap
    // around.
    for (const Case& c : {Case{"MaxDownloadConns", 1, 1000}, Case{"MaxUploadConns", 1, 1000},
                          Case{"RetryTimeout", 1, 3600}, Case{"GetLatencyLowAlert", 1, 60000},
                          Case{"PutLatencyHighAlert", 1, 60000}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Accepts(c.name, TupleElement::FromUInt32(c.low - 1)));
        EXPECT_TRUE(Accepts(c.name, TupleElement::FromUInt32(c.low)));
        EXPECT_TRUE(Accepts(c.name, TupleElement::FromUInt32(c.high)));
        EXPECT_FALSE(Accepts(c.name, TupleElement::FromUInt32(c.high + 1)));
        // The number is in range but has the wrong width. The validator has to check the type as
        // well as the value.
        EXPECT_FALSE(Accepts(c.name, TupleElement::FromUInt64(c.low)));
    }
    for (const char* rate : {"MaxDownloadRate", "MaxUploadRate"})
    {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(Accepts(rate, TupleElement::FromUInt64(1)));
        EXPECT_TRUE(Accepts(rate, TupleElement::FromUInt64(Config::UnlimitedRate)));
        // A rate of 0 would never refill the budget: every later request would wait for ever.
        EXPECT_FALSE(Accepts(rate, TupleElement::FromUInt64(0)));
        // The mirror case: 5 is a valid rate, but rates are 64-bit and a 32-bit value is refused.
        EXPECT_FALSE(Accepts(rate, TupleElement::FromUInt32(5)));
    }
}

TEST(SchedulerSettingsTest, RatesAreReadAndShownAsDecimalDataSizes)
{
    const Config::SettingDefinition& rate = Definition("MaxDownloadRate");
    struct Case
    {
        const char* text;
        const char* stored;
    };
    // Units are powers of ten, so 2KB is stored as 2000 and not 2048. A number without a unit is
    // taken as bytes, and the word "unlimited" becomes the largest 64-bit value.
    for (const Case& c : {Case{"10MB", "10000000"}, Case{"1500", "1500"}, Case{"2KB", "2000"},
                          Case{"unlimited", "18446744073709551615"}})
    {
        EXPECT_EQ(rate.ConvertInput(c.text, "set"), c.stored) << c.text;
    }
    // Binary units are refused rather than read as decimal ones, so nobody gets a rate slightly
    // different from the one typed.
    EXPECT_THROW(rate.ConvertInput("10MiB", "set"), InvalidArgumentException);
    EXPECT_THROW(rate.ConvertInput("fast", "set"), InvalidArgumentException);

    // Display is not an exact reverse of input: the plain text 1500 comes back as "1500B", since
    // it is no whole number of KB, while 10000000 is shortened to "10MB".
    EXPECT_EQ(rate.properties.displayConverter("10000000"), "10MB");
    EXPECT_EQ(rate.properties.displayConverter("1500"), "1500B");
    EXPECT_EQ(rate.properties.displayConverter("18446744073709551615"), "unlimited");
}

TEST(SchedulerSettingsTest, RateChangesReachTheThrottlersAndTheLog)
{
    SchedulerRig rig;
    rig.Start();
    LogCapture capture;
    rig.SetSetting("MaxDownloadRate", "10MB");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Download rate limit set to 10MB"));
    rig.SetSetting("MaxUploadRate", "3KB");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Upload rate limit set to 3KB"));
    // The log lines show the text form; this checks that the throttlers got the converted numbers,
    // each in its own direction.
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getThrottler->GetRate(), 10000000u);
        EXPECT_EQ(scheduler.putThrottler->GetRate(), 3000u);
    });

    // A limit is logged as a warning because it slows transfers, while lifting it is plain
    // information. Checking both levels keeps the two cases apart.
    rig.SetSetting("MaxDownloadRate", "unlimited");
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Download rate limit set to unlimited"));
    EXPECT_FALSE(capture.Contains(LogLevel::Warning, "Download rate limit set to unlimited"));

    // Refused values never reach the scheduler, and the rate in force stays.
    EXPECT_THROW(rig.SetSetting("MaxUploadRate", "10MiB"), InvalidArgumentException);
    // The two refusals come from different stages: "10MiB" already fails in the input converter,
    // while "0" converts to a number and is then turned down by the validator. Hence the different
    // exception types.
    EXPECT_THROW(rig.SetSetting("MaxUploadRate", "0"), SettingValidationFailedException);
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getThrottler->GetRate(), Config::UnlimitedRate);
        EXPECT_EQ(scheduler.putThrottler->GetRate(), 3000u);
    });
}

TEST(SchedulerSettingsTest, EffectiveConfigurationReportsTheWindowsAndRates)
{
    SchedulerRig rig;
    // Set before Start, so this also checks that the scheduler picks up a configured rate when it
    // starts and not just on a later change.
    rig.SetSetting("MaxUploadRate", "5MB");
    rig.Start();
    const Config::EffectiveConfigMap config = rig.Call(&Config::Configurable::GetEffectiveConfig);
    ASSERT_EQ(config.size(), 4u);
    // The connection entries report the current congestion window, not the configured maximum:
    // with the default maximum of 64 the window starts at 32.
    EXPECT_EQ(config.at("ObjectScheduler.MaxDownloadConns").setting->AsUint32(), 32u);
    EXPECT_FALSE(config.at("ObjectScheduler.MaxDownloadConns").text.has_value());
    EXPECT_EQ(config.at("ObjectScheduler.MaxUploadConns").setting->AsUint32(), 32u);
    EXPECT_EQ(config.at("ObjectScheduler.MaxDownloadRate").setting->AsUint64(),
              Config::UnlimitedRate);
    EXPECT_EQ(config.at("ObjectScheduler.MaxUploadRate").setting->AsUint64(), 5000000u);
    EXPECT_EQ(config.at("ObjectScheduler.MaxUploadRate").text, "unlimited");
    EXPECT_TRUE(rig.Call(&Config::Configurable::GetConfigStatus).empty());

    // A failed outcome halves the window from 32 to 16, and the effective configuration follows it
    // although no setting was touched.
    rig.Run(
        [](SchedulerUnderTest& scheduler) { scheduler.OnGetOutcome(OperationOutcome::Failed); });
    EXPECT_EQ(rig.Call(&Config::Configurable::GetEffectiveConfig)
                  .at("ObjectScheduler.MaxDownloadConns")
                  .setting->AsUint32(),
              16u);
}

TEST(SchedulerSettingsTest, ConnectionCountsGoThroughChangeConcurrency)
{
    SchedulerRig rig;
    rig.Start();
    auto gets = std::make_shared<WindowRecorder>();
    auto puts = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, gets);
    rig.Call(&StoreSchedulerEventSource::AddPutWindowHandler, puts);
    const std::uint64_t probes = rig.store->Control().Calls(StandInOperation::BucketOperation);
    LogCapture capture;
    rig.SetSetting("MaxDownloadConns", "100");
    // The store is probed again with the new concurrency.
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::BucketOperation), probes + 1);

    // Raising the maximum does not widen the window, which stays at 32 and has to grow through
    // successes. The upload side keeps its 64, yet it is logged and sent to the store as well,
    // because a change passes both counts together.
    const ObjectStoreInfo info = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_EQ(info.getMaxRequests, 100u);
    EXPECT_EQ(info.getWindow, 32u);
    EXPECT_EQ(info.putMaxRequests, 64u);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Max backend GET requests set to 100"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Max backend PUT requests set to 64"));
    EXPECT_EQ(rig.store->Control().ConcurrencyChanges(),
              (std::vector<ObjectStoreConcurrency>{{100, 64}}));
    // Both kinds hear their window again, changed or not.
    EXPECT_EQ(gets->values, (std::vector<std::uint32_t>{32, 32}));
    EXPECT_EQ(puts->values, (std::vector<std::uint32_t>{32, 32}));

    // This time the maximum drops below the window, so the upload window is cut from 32 to 10 and
    // the throttler's limit on requests in flight follows. The store again gets both counts, with
    // the 100 from the earlier change.
    rig.SetSetting("MaxUploadConns", "10");
    EXPECT_EQ(rig.store->Control().ConcurrencyChanges(),
              (std::vector<ObjectStoreConcurrency>{{100, 64}, {100, 10}}));
    EXPECT_EQ(puts->values, (std::vector<std::uint32_t>{32, 32, 10}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.putThrottler->GetMaxInFlight(), 10u);
    });
}

TEST(SchedulerSettingsTest, ZeroConnectionsAreRefusedBeforeTheOtherDirection)
{
    SchedulerRig rig;
    rig.Start();
    // The upload count of 10 is valid by itself. Finding 64 on both sides afterwards, and no
    // change at the store, shows that the zero is refused before either direction is touched.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  rig.Call(&ObjectStoreConfig::ChangeConcurrency, ObjectStoreConcurrency{0, 10});
              }),
              "Max requests cannot be smaller than min requests.");
    const ObjectStoreInfo info = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_EQ(info.getMaxRequests, 64u);
    EXPECT_EQ(info.putMaxRequests, 64u);
    EXPECT_TRUE(rig.store->Control().ConcurrencyChanges().empty());
}

TEST(SchedulerSettingsTest, LimiterConfigChangesMaximumAndStrategy)
{
    SchedulerRig rig;
    rig.Start();
    auto gets = std::make_shared<WindowRecorder>();
    rig.Call(&StoreSchedulerEventSource::AddGetWindowHandler, gets);
    LogCapture capture;

    // The maximum caps the window; an addend alone leaves the strategy as it is.
    rig.Call(&ObjectStoreSchedulerBase::SetGetLimiterConfig, Limits(10, 5.0));
    EXPECT_EQ(gets->values, (std::vector<std::uint32_t>{32, 10}));
    rig.Run([](SchedulerUnderTest& scheduler) {
        // The failure halves 10 to 5 and the success adds 0.1, giving 5.1, which is reported as 5.
        // Had the lone addend of 5 been taken over, the window would be 10 here.
        scheduler.OnGetOutcome(OperationOutcome::Failed); // 5
        scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 5u); // 5.1
    });
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "New congestion control"));

    // With addend and factor both present the strategy is replaced, but the maximum is left out of
    // this call.
    rig.Call(&ObjectStoreSchedulerBase::SetGetLimiterConfig, Limits(std::nullopt, 1.0, 4.0));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New congestion control for GET requests:"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Window increase addend = 1"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Window decrease factor = 4"));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 5u); // the window keeps its value
        // With the new values a success adds 1, taking the window from about 5 to about 6, and a
        // failure divides by 4, giving about 1.5, reported as 1. The upload window stays at 32, as
        // each direction has its own congestion control.
        scheduler.OnGetOutcome(OperationOutcome::Succeeded);
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 6u);
        scheduler.OnGetOutcome(OperationOutcome::Failed);
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 1u);
        EXPECT_EQ(scheduler.putCongestion->GetWindow(), 32u);
    });

    rig.Call(&ObjectStoreSchedulerBase::SetPutLimiterConfig, Limits(std::nullopt, 0.5, 2.0));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New congestion control for PUT requests:"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Window increase addend = 0.5"));
}

TEST(SchedulerSettingsTest, LimiterValuesOutOfRangeChangeNothing)
{
    // Comparisons such as nan <= 0 are false, so a check written only to reject small values would
    // let NaN through. Infinity passes a lower bound too, so both need cases of their own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double addend;
        double factor;
    };
    SchedulerRig rig;
    rig.Start();
    // The addend has to be finite and above 0, the factor finite and above 1. A factor of 1 would
    // never shrink the window after a failure, and 0.5 would double it.
    for (const Case& c :
         {Case{0, 2}, Case{-0.1, 2}, Case{nan, 2}, Case{infinity, 2}, Case{0.1, 1}, Case{0.1, 0.5},
          Case{0.1, 0}, Case{0.1, -2}, Case{0.1, nan}, Case{0.1, infinity}})
    {
        SCOPED_TRACE(std::to_string(c.addend) + " " + std::to_string(c.factor));
        // The maximum of 8 is valid, so finding 64 afterwards proves that the addend and factor
        // are checked before the maximum is applied.
        EXPECT_THROW(
            rig.Call(&ObjectStoreSchedulerBase::SetPutLimiterConfig, Limits(8, c.addend, c.factor)),
            InvalidArgumentException);
        rig.Run([](SchedulerUnderTest& scheduler) {
            EXPECT_EQ(scheduler.putCongestion->GetMaxRequests(), 64u);
            // The outcomes add up over the ten cases, as the rig is shared. Halving from 32 would
            // bring the window below 1 after several rounds if it had no floor, and a window of 0
            // would let no request start.
            scheduler.OnPutOutcome(OperationOutcome::Failed);
            scheduler.OnPutOutcome(OperationOutcome::Succeeded);
            EXPECT_GE(scheduler.putCongestion->GetWindow(), 1u);
        });
    }
}

TEST(SchedulerSettingsTest, StrategyValuesNeedCongestionControl)
{
    SchedulerRig rig;
    SchedulerTest::SchedulerOptions options;
    options.aimdEnabled = false;
    rig.Start(std::move(options));
    // Without congestion control the window is the full maximum of 64 from the start, instead of
    // half of it.
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getWindow, 64u);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  rig.Call(&ObjectStoreSchedulerBase::SetGetLimiterConfig, Limits(20, 0.1, 2.0));
              }),
              "Congestion control strategy is not AIMD");
    // The maximum of the same call was applied before the refusal.
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getMaxRequests, 20u);
    rig.Run([](SchedulerUnderTest& scheduler) {
        // With a fixed window a failure shrinks nothing, so it stays at the new maximum of 20.
        scheduler.OnGetOutcome(OperationOutcome::Failed);
        EXPECT_EQ(scheduler.getCongestion->GetWindow(), 20u);
    });
}

TEST(SchedulerSettingsTest, RetryTimeIsSetInMilliseconds)
{
    SchedulerRig rig;
    rig.SetSetting("RetryTimeout", "5");
    rig.Start();
    // The setting is in seconds and the retry strategy in milliseconds: 5 becomes 5000 at start
    // and 120 becomes 120000 on a later change. SetMaxRetryTime below takes milliseconds already,
    // so its 30000 is not multiplied.
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.retryStrategy.GetMaxRetryTime(), 5000u);
    });
    rig.SetSetting("RetryTimeout", "120");
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.retryStrategy.GetMaxRetryTime(), 120000u);
    });
    LogCapture capture;
    rig.Call(&ObjectStoreSchedulerBase::SetMaxRetryTime, std::uint64_t{30000});
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "New maximum retry time set to 30000ms."));
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.retryStrategy.GetMaxRetryTime(), 30000u);
    });
}

TEST(SchedulerSettingsTest, ReconfigureLogsTheChangedFieldsWithSecretsHidden)
{
    SchedulerRig rig;
    rig.Start();
    const ConnectionParams old{{"provider", "aws"},
                               {"region", "eu-north-1"},
                               {"serverAccessKeyId", "AKIAABCDEFGHIJKLMNOPQRSTUVWXYZ0123"},
                               {"serverSecretKey", "old-secret"}};
    // Goes straight to the store's actor, past the scheduler, so the store holds known parameters
    // to compare with while the scheduler's generation, read next, does not count this call.
    rig.Call(rig.store->GetActor(), &ObjectStoreConfig::Reconfigure, old);
    const std::uint64_t generation =
        rig.Run([](SchedulerUnderTest& scheduler) { return scheduler.configGeneration; });

    LogCapture capture;
    ConnectionParams changed = old;
    changed[3].second = "new-secret";
    const std::uint64_t probes = rig.store->Control().Calls(StandInOperation::BucketOperation);
    rig.Call(&ObjectStoreConfig::Reconfigure, changed);
    EXPECT_EQ(rig.store->Control().Calls(StandInOperation::BucketOperation), probes + 1);
    // Masked with the shared helper, so the expected text follows its format and this test does
    // not fix how much of the key is shown.
    const std::string maskedKey = MaskSecret("AKIAABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    // The changed secret appears as a fixed placeholder, and the marker behind it is what tells
    // the reader that it differs. The bucket name is listed although the parameters passed in do
    // not contain it.
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info, "ObjectStore has been reconfigured to: provider(aws), region(eu-north-1), "
                        "bucketName(bucket), serverAccessKeyId(" +
                            maskedKey + "), serverSecretKey(xxx) ***changed***"));
    // Masking is for the log alone: the store itself receives the parameters with their real
    // values.
    EXPECT_EQ(rig.store->Control().Reconfigurations().back(), changed);

    capture.Clear();
    // A partial set is merged with the earlier parameters. The provider and both keys are still
    // listed, without a marker, and just the region and the bucket name count as changed.
    rig.Call(&ObjectStoreConfig::Reconfigure,
             ConnectionParams{{"region", "us-east-1"}, {"bucketName", "other"}});
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info, "ObjectStore has been reconfigured to: provider(aws), region(us-east-1) "
                        "***changed***, bucketName(other) ***changed***, serverAccessKeyId(" +
                            maskedKey + "), serverSecretKey(xxx)"));
    for (const auto& record : capture.GetRecords())
    {
        // The search is case-sensitive, so the field name serverSecretKey, with its capital S,
        // does not match, while either secret value would.
        EXPECT_EQ(record.text.find("secret"), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("AKIAABCD"), std::string::npos) << record.text;
    }
    rig.Run([generation](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(scheduler.bucketName, "other");
        // Each Reconfigure sent through the scheduler raises the generation by one, and there were
        // two since it was read.
        EXPECT_EQ(scheduler.configGeneration, generation + 2);
    });
}

} // namespace SchedulerSettingsTestLocal
