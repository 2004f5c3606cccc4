// The audit statistics: counts per operation type sent to a recording telemetry client, on the
// auditor's fiber with its timers on the virtual clock; alone and inside the file store.

#include "Audit/AuditLogWorld.h"
#include "Audit/Stores/File/AuditorFileStore.h"
#include "Audit/Stores/File/StatsCollector.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace AuditStatsCollectorTestLocal {
namespace {

using AuditLogTest::AuditLogWorld;
using Type = AuditOperation::Type;

// One minute, in microseconds and in the timer's milliseconds.
constexpr std::uint64_t Period = 60000000;
constexpr std::int64_t PeriodMs = 60000;

class StatsCollectorTest : public testing::Test
{
protected:
    StatsCollectorTest()
    {
        telemetryClient = world.fs.system.CreateActorOf(
            world.fs.system.GetDefaultDispatcher(), "TelemetryClient", [recorded = telemetry] {
                return std::make_unique<RecordingTelemetryClient>(recorded);
            });
        world.fs.system.RunUntilIdle();
    }

    void Make()
    {
        collector = std::make_unique<StatsCollector>("AuditorFileStore", telemetryClient, Period);
        world.Inside([&] { collector->Init(&dispatcher); });
    }

    void Count(Type type, int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            collector->Count(type);
        }
    }

    void Tick(std::int64_t ms)
    {
        world.fs.system.AdvanceTime(ms);
        world.Inside([&] { dispatcher.Advance(); });
        world.fs.system.RunUntilIdle();
    }

    void Stop()
    {
        world.Inside([&] { collector->Stop(); });
        world.fs.system.RunUntilIdle();
    }

    // The "Audit" text of every batch the telemetry client received; "<other>" for a batch that
    // is not exactly that one property.
    std::vector<std::string> Sent()
    {
        std::vector<std::string> texts;
        for (const V6::TelemetryRecords& records : telemetry->Updates())
        {
            const bool single = records.size() == 1 && records.count("Audit") == 1;
            texts.push_back(single ? records.at("Audit").Get(0).TextAsString() : "<other>");
        }
        return texts;
    }

    AuditLogWorld world;
    TimerDispatcher dispatcher{"Auditor", std::make_unique<VirtualTimeProvider>(world.fs.system)};
    std::shared_ptr<RecordingTelemetryClient::Recorded> telemetry =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorRef telemetryClient;
    std::unique_ptr<StatsCollector> collector;
};

TEST_F(StatsCollectorTest, APeriodWithoutRecordsSendsAndLogsNothing)
{
    const LogCapture capture("AuditorFileStore", LogLevel::Debug);
    Make();
    Tick(PeriodMs);
    Tick(PeriodMs);
    Stop();
    EXPECT_TRUE(telemetry->Updates().empty());
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST_F(StatsCollectorTest, EachPeriodSendsItsOwnCountsWithSortedKeys)
{
    const LogCapture capture("AuditorFileStore", LogLevel::Debug);
    Make();
    Count(Type::Move);
    Count(Type::FileCreate, 3);
    Tick(PeriodMs - 1);
    EXPECT_TRUE(telemetry->Updates().empty());
    Tick(1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"FileCreate":3,"Move":1})"}));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Send telemetry records"));

    // The types of the last period stay counted at zero and are left out.
    Count(Type::FileCreate);
    Tick(PeriodMs);
    // Keys in byte order, whatever the order of the types.
    Count(Type::Pin);
    Count(Type::FileRead, 10);
    Count(Type::DirectoryCreate);
    Tick(PeriodMs);
    Tick(PeriodMs);
    EXPECT_EQ(Sent(),
              (std::vector<std::string>{R"({"FileCreate":3,"Move":1})", R"({"FileCreate":1})",
                                        R"({"DirectoryCreate":1,"FileRead":10,"Pin":1})"}));
}

TEST_F(StatsCollectorTest, StopSendsThePartOfThePeriodAndEndsTheTimer)
{
    Make();
    Count(Type::FileRead);
    Tick(PeriodMs);
    Tick(PeriodMs / 2);
    Count(Type::FileRead, 2);
    Stop();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"FileRead":1})", R"({"FileRead":2})"}));
    Count(Type::FileRead);
    Tick(PeriodMs * 2);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(StatsCollectorTest, ACollectorDroppedWithoutStopLeavesNoTimerBehind)
{
    const TimerDispatcher::Handle first = dispatcher.RegisterTimer([] {}, std::chrono::hours(1));
    dispatcher.RemoveTimer(first);
    Make();
    Count(Type::FileRead);
    collector.reset();
    // The collector's handle is free again: the lowest free one is handed out next.
    EXPECT_EQ(dispatcher.RegisterTimer([] {}, std::chrono::hours(1)), first);
    Tick(PeriodMs * 2);
    EXPECT_TRUE(telemetry->Updates().empty());
}

TEST_F(StatsCollectorTest, APeriodBelowOneMillisecondIsRefused)
{
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { StatsCollector("AuditorFileStore", telemetryClient, 999); }),
              "The audit statistics period must be at least 1000 microseconds");
    // One millisecond is the shortest timer.
    StatsCollector shortest("AuditorFileStore", telemetryClient, 1000);
    world.Inside([&] { shortest.Init(&dispatcher); });
    shortest.Count(Type::Unpin);
    Tick(1);
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"Unpin":1})"}));
    world.Inside([&] { shortest.Stop(); });
}

AuditRecord Record(Type type, const std::string& entryPath)
{
    return AuditRecord(AuditFsEvent(AuditOperation(type, FileId(1, 5), entryPath, std::nullopt),
                                    1709596800000000));
}

TEST_F(StatsCollectorTest, TheFileStoreCountsEveryRecordItTakesAndSendsAtDeinit)
{
    world.MakeAuditDir();
    AuditorFileStore::Params params;
    params.fileSystem = world.fs.actor;
    params.telemetry = telemetryClient;
    params.statisticsPeriod = Period;
    params.pathParams.nodeId = 7;
    params.buffer.mode = 1;

    params.statisticsPeriod = 999;
    EXPECT_THROW(world.Inside([&] { AuditorFileStore refused(params); }), InvalidArgumentException);

    params.statisticsPeriod = Period;
    std::unique_ptr<AuditorFileStore> store;
    world.Inside([&] {
        store = std::make_unique<AuditorFileStore>(params);
        store->Init({CurrentActor(), &dispatcher});
        for (const AuditRecord& record :
             {Record(Type::FileWritten, "/docs/a.txt"), Record(Type::FileWritten, "/docs/b.txt"),
              // Not written to the log, counted all the same.
              Record(Type::FileRead, "/.zelto_audit/7/x.log")})
        {
            auto owned = std::make_unique<AuditRecord>(record);
            store->Put(owned);
        }
    });
    EXPECT_TRUE(telemetry->Updates().empty());
    world.Inside([&] { store->Deinit(); });
    world.fs.system.RunUntilIdle();
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"({"FileRead":1,"FileWritten":2})"}));
    world.Inside([&] { store.reset(); });
}

} // namespace
} // namespace AuditStatsCollectorTestLocal
