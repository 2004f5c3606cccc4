/*
 * Checks the scheduler's latency alerts: the level GetInfo reports and the lines the threshold
 * loggers write. Most cases record latencies straight into the GET logger on the scheduler's actor
 * and move virtual time by hand, so no request is needed. RunSequence plays a list of steps on one
 * scheduler and compares level and lines after each. The last test sends a real request through a
 * throttler, to show that measured latencies reach the same loggers.
 */
#include "Common/Log/ThresholdLogger.h"
#include "Common/LogCapture.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace LatencyAlertTestLocal {

using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;

// One step of an alert sequence: `count` GET latencies of `latency` ms, each `gapMs` of virtual
// time after the previous one; then the expected level and the lines written meanwhile.
struct Step
{
    int count;
    std::int64_t latency;
    std::int64_t gapMs;
    // 0 means no alert; 1, 2 and 3 mean the low, medium and high limits were passed, by default
    // 2500, 5000 and 10000 ms for GET.
    int level;
    // Compared whole and in order, so an empty list demands that the step writes no latency line.
    std::vector<std::pair<LogLevel, std::string>> lines;
};

// One scheduler serves the whole sequence, so samples and level carry over and each expectation
// depends on the steps before it.
void RunSequence(const std::vector<Step>& steps)
{
    SchedulerRig rig;
    rig.Start();
    int index = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        LogCapture capture("ObjectScheduler");
        for (int i = 0; i < step.count; ++i)
        {
            // Time moves before the sample, so the gap also separates a step's first latency from
            // the previous step.
            rig.system.AdvanceTime(step.gapMs);
            rig.Run([&step](SchedulerUnderTest& scheduler) {
                scheduler.getLatencyLogger->Record(step.latency);
            });
        }
        EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getLatencyLevel, step.level);
        std::vector<std::pair<LogLevel, std::string>> lines;
        for (const auto& record : capture.GetRecords())
        {
            if (record.text.find("latency") != std::string::npos)
            {
                lines.emplace_back(record.level, record.text);
            }
        }
        EXPECT_EQ(lines, step.lines);
    }
}

std::array<std::int64_t, 3> Thresholds(const ThresholdLogger& logger)
{
    return {logger.thresholds[1], logger.thresholds[2], logger.thresholds[3]};
}


// The alert stays off while the share of fast samples is above 0.99: 100 of 101 is about 0.9901,
// but a second slow one makes it 100 of 102, about 0.980.
TEST(LatencyAlertTest, TwoSlowRequestsInAHundredRaiseTheGetAlert)
{
    RunSequence({
        {100, 100, 0, 0, {}},
        {1, 3000, 0, 0, {}}, // 100 of 101 fast: above 0.99
        {1, 3000, 0, 1, {{LogLevel::Notice, "GET request latency went above 2500ms!"}}},
    });
}

// The bound is strict: 99 of 100 is exactly 0.99 and raises the alert. 6000 ms lies over the
// medium limit but under the high one, hence level 2.
TEST(LatencyAlertTest, NinetyNineOfAHundredIsNotEnough)
{
    RunSequence({
        {99, 10, 0, 0, {}},
        {1, 6000, 0, 2, {{LogLevel::Warning, "GET request latency went above 5000ms!"}}},
    });
}

TEST(LatencyAlertTest, AJumpOverLevelsWritesOneLine)
{
    RunSequence({
        {5, 20000, 0, 3, {{LogLevel::Error, "GET request latency went above 10000ms!"}}},
    });
}

// With one sample per slot, a single slow one among 60 still gives 59/60, about 0.983, so the
// level falls only when the last of the five has gone.
TEST(LatencyAlertTest, TheLevelFallsOnceTheSlowRequestsLeaveTheMinute)
{
    // One slow request per second for 5 seconds, then fast ones: once the ring of 60 one-second
    // slots has moved past the slow ones, the share of fast requests exceeds 0.99 again.
    RunSequence({
        {5, 3000, 1000, 1, {{LogLevel::Notice, "GET request latency went above 2500ms!"}}},
        {55, 10, 1000, 1, {}},
        {5, 10, 1000, 0, {{LogLevel::Info, "GET request latency dropped below 2500ms."}}},
    });
}

TEST(LatencyAlertTest, APauseMovesTheRingByOneSlotOnly)
{
    // A fast sample in the first slot, two slow ones in the second, fast ones filling the other
    // 58 slots. After ten minutes of silence the next sample moves the ring by one slot, which
    // drops only the first slot: the slow samples from before the pause still count.
    SchedulerRig rig;
    rig.Start();
    const auto record = [&rig](std::int64_t latency) {
        rig.Run([latency](SchedulerUnderTest& scheduler) {
            scheduler.getLatencyLogger->Record(latency);
        });
    };
    record(10);
    rig.system.AdvanceTime(1000);
    record(3000);
    record(3000);
    // With the three samples above, these 58 make 61, of which 59 are fast: about 0.967, so the
    // level is 1.
    for (int slot = 2; slot < 60; ++slot)
    {
        rig.system.AdvanceTime(1000);
        record(10);
    }
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getLatencyLevel, 1);
    rig.system.AdvanceTime(600000);
    LogCapture capture("ObjectScheduler");
    // The first slot's fast sample leaves as this one arrives, so the share is still 59 of 61. Had
    // the pause cleared the ring, the level would drop to 0 here.
    record(10);
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getLatencyLevel, 1);
    EXPECT_FALSE(capture.Contains(LogLevel::Info, "dropped below"));
}

TEST(LatencyAlertTest, ThresholdChangesKeepTheirOrderAndResetTheLevel)
{
    SchedulerRig rig;
    rig.SetSetting("PutLatencyLowAlert", "5000");
    rig.Start();
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(Thresholds(*scheduler.getLatencyLogger),
                  (std::array<std::int64_t, 3>{2500, 5000, 10000}));
        EXPECT_EQ(Thresholds(*scheduler.putLatencyLogger),
                  (std::array<std::int64_t, 3>{5000, 10000, 15000}));
        for (int i = 0; i < 3; ++i)
        {
            scheduler.getLatencyLogger->Record(20000);
        }
    });
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getLatencyLevel, 3);

    LogCapture capture("ObjectScheduler");
    // The limit just set wins and its neighbours give way: here the medium one rises from 5000 to
    // 6000, and below a high limit of 1000 pulls both lower PUT limits down to it.
    rig.SetSetting("GetLatencyLowAlert", "6000");
    rig.SetSetting("PutLatencyHighAlert", "1000");
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(Thresholds(*scheduler.getLatencyLogger),
                  (std::array<std::int64_t, 3>{6000, 6000, 10000}));
        EXPECT_EQ(Thresholds(*scheduler.putLatencyLogger),
                  (std::array<std::int64_t, 3>{1000, 1000, 1000}));
    });
    // New limits put the level back to 0 although the 20000 ms samples came just before, and no
    // line reports the fall.
    EXPECT_EQ(rig.Call(&ObjectStoreSchedulerBase::GetInfo).getLatencyLevel, 0);
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("latency"), std::string::npos) << record.text;
    }

    rig.SetSetting("GetLatencyMediumAlert", "3000");
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_EQ(Thresholds(*scheduler.getLatencyLogger),
                  (std::array<std::int64_t, 3>{3000, 3000, 10000}));
    });
}

TEST(LatencyAlertTest, RequestsMeasuredAtTheStoreFeedTheirKindsAlert)
{
    SchedulerRig rig;
    rig.SetSetting("PutLatencyLowAlert", "500");
    rig.Start();
    rig.store->Control().SetDelay(StandInOperation::HeadObject, 800);
    const ActorRef store = rig.store->GetActor();
    LogCapture capture("ObjectScheduler");
    // The throttler, not the operation, decides the kind: a HeadObject sent through the PUT
    // throttler counts as a PUT.
    auto future = rig.Run([store](SchedulerUnderTest& scheduler) {
        return scheduler.putThrottler->Async(Throttler::ExecParams{}, nullptr, store,
                                             &ObjectStore::HeadObject, std::string("bucket"),
                                             std::string("missing"));
    });
    rig.system.AdvanceTime(800);
    ASSERT_TRUE(future->IsReady());
    const ObjectStoreInfo info = rig.Call(&ObjectStoreSchedulerBase::GetInfo);
    EXPECT_EQ(info.putLatencyLevel, 1);
    EXPECT_EQ(info.getLatencyLevel, 0);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "PUT request latency went above 500ms!"));
}

} // namespace LatencyAlertTestLocal
