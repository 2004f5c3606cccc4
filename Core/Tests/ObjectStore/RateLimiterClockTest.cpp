/*
 * Checks the scheduler's rate limiter, whose budgets for downloads and uploads are refilled by a
 * clock tick that the scheduler sends to itself. A read or write starts the ticking, and it stops
 * after a quiet period. Time in the rig is simulated: RunUntilIdle handles the messages that are
 * due, and AdvanceTime makes the delayed ones due. The tests watch the count of delayed messages,
 * the scheduler's flags, the trace log and the bytes moved.
 */
#include "Common/Buffers/MutableBuffer.h"
#include "Common/LogCapture.h"
#include "ObjectStore/SchedulerTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace RateLimiterClockTestLocal {

using SchedulerTest::SchedulerRig;
using SchedulerTest::SchedulerUnderTest;

const std::string Bucket = StandInObjectStore::DefaultBucket;

// Only queues the read and returns its future. The buffer is passed by pointer, so it must stay
// alive until the request has ended.
std::future<MemRange> SendGet(SchedulerRig& rig, const std::string& key, MutableBuffer& buffer)
{
    BasicMutableBuffer* target = &buffer;
    return rig.Send(&ObjectStore::GetObject, Bucket, key, target, std::uint64_t{0},
                    GetObjectOptions{});
}

bool IsReady(const std::future<MemRange>& future)
{
    // A zero wait only polls. It must not block, since simulated time moves only when the test
    // thread advances it.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::size_t CountRecords(const LogCapture& capture, const std::string& text)
{
    // Compares the whole text at trace level, so a longer line that merely contains the text is
    // not counted.
    const auto records = capture.GetRecords();
    return static_cast<std::size_t>(
        std::count_if(records.begin(), records.end(), [&](const LogCapture::Record& record) {
            return record.level == LogLevel::Trace && record.text == text;
        }));
}

// Keeps `depth` requests of one kind waiting at the scheduler, each moving `chunk` bytes, and
// counts the bytes of those that ended.
class Load
{
public:
    Load(SchedulerRig& rig, bool put, std::size_t depth, std::size_t chunk)
        : rig(rig)
        , put(put)
        , data(chunk, 'd')
    {
        if (!put)
        {
            // Stores the object before the first read is sent; all read slots fetch this one
            // object, while each write slot has a key of its own.
            rig.store->Storage().Put(Bucket, "object", MemRange(data.data(), data.size()));
        }
        for (std::size_t slot = 0; slot < depth; ++slot)
        {
            // Requests hold the buffer's address, and the separate allocation keeps that address
            // fixed when the vector grows.
            buffers.push_back(std::make_unique<MutableBuffer>(chunk));
            gets.emplace_back();
            puts.emplace_back();
            Send(slot);
        }
    }

    // Counts the requests that ended and sends new ones in their place.
    void Poll()
    {
        for (std::size_t slot = 0; slot < buffers.size(); ++slot)
        {
            // The direction is tested first because the futures of the unused direction are empty
            // and must not be waited on.
            if (put && puts[slot].wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            {
                // Rethrows a failed upload into the test, so failed requests do not count as moved
                // bytes.
                puts[slot].get();
                bytes += data.size();
                Send(slot);
            }
            if (!put && IsReady(gets[slot]))
            {
                bytes += gets[slot].get().GetSize();
                Send(slot);
            }
        }
    }

    std::uint64_t bytes = 0;

private:
    void Send(std::size_t slot)
    {
        if (put)
        {
            puts[slot] =
                rig.Send(&ObjectStore::PutObject, Bucket, "object" + std::to_string(slot),
                         MemRange(data.data(), data.size()), ObjectStoreRetryStrategy::None);
        }
        else
        {
            gets[slot] = SendGet(rig, "object", *buffers[slot]);
        }
    }

    SchedulerRig& rig;
    bool put;
    std::string data;
    std::vector<std::unique_ptr<MutableBuffer>> buffers;
    std::vector<std::future<MemRange>> gets;
    std::vector<std::future<void>> puts;
};

TEST(RateLimiterClockTest, ThrottledOperationsStartOneTickAtATime)
{
    SchedulerRig rig;
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    const std::size_t idle = rig.system.PendingDelayedCount(); // the probe cycle
    LogCapture capture("", LogLevel::Trace);

    MutableBuffer first(8);
    MutableBuffer second(8);
    auto read1 = SendGet(rig, "k", first);
    auto read2 = SendGet(rig, "k", second);
    // Both reads finish without time moving on, because the budget starts full; only the tick they
    // caused remains delayed.
    rig.system.RunUntilIdle();
    read1.get();
    read2.get();
    EXPECT_EQ(rig.system.PendingDelayedCount(), idle + 1) << "two operations, one ClockTick";
    EXPECT_EQ(CountRecords(capture, "Rate limiter started."), 1u);

    // Each tick sends the next one 10 ms later, never two at once.
    for (int step = 0; step < 20; ++step)
    {
        // One step delivers the waiting tick, which sends its successor, so the count stays the
        // same. A second chain of ticks would raise it.
        rig.system.AdvanceTime(10);
        EXPECT_EQ(rig.system.PendingDelayedCount(), idle + 1) << step;
    }
    rig.Run([](SchedulerUnderTest& scheduler) {
        EXPECT_TRUE(scheduler.rateLimiterStarted);
        EXPECT_TRUE(scheduler.clockTickScheduled);
    });
    EXPECT_EQ(CountRecords(capture, "Rate limiter started."), 1u) << "the ticks log nothing";
}

TEST(RateLimiterClockTest, StopsFiveSecondsAfterTheLastBusyTickAndStartsAgain)
{
    SchedulerRig rig;
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    LogCapture capture("", LogLevel::Trace);
    MutableBuffer buffer(8);
    const auto running = [&rig] {
        return rig.Run([](SchedulerUnderTest& scheduler) {
            // Whenever the system is at rest, the clock counts as started exactly when a tick is
            // on its way.
            EXPECT_EQ(scheduler.rateLimiterStarted, scheduler.clockTickScheduled);
            return scheduler.rateLimiterStarted;
        });
    };

    auto read = SendGet(rig, "k", buffer);
    rig.system.RunUntilIdle();
    read.get();
    // The tick 10 ms later finds the budget below its cap: the last busy tick.
    rig.system.AdvanceTime(5000);
    EXPECT_TRUE(running());
    EXPECT_EQ(CountRecords(capture, "Rate limiter stopped."), 0u);
    // The last busy tick came at 10 ms, so five quiet seconds end at about 5010 ms. The check at
    // 5000 ms is just before that and this one, at 5020 ms, just after.
    rig.system.AdvanceTime(20);
    EXPECT_FALSE(running());
    EXPECT_EQ(CountRecords(capture, "Rate limiter stopped."), 1u);

    auto again = SendGet(rig, "k", buffer);
    rig.system.RunUntilIdle();
    again.get();
    // Stopping is not final: the next read logs a second start and sets the ticks going again.
    EXPECT_EQ(CountRecords(capture, "Rate limiter started."), 2u);
    EXPECT_TRUE(running());
}

TEST(RateLimiterClockTest, OnlyGetAndPutStartTheClock)
{
    SchedulerRig rig;
    rig.Start();
    rig.store->Storage().Put(Bucket, "k", MemRange("value", 5));
    // None of these calls is a read or write of object data, so the clock must still be off after
    // all of them.
    rig.Call(&ObjectStore::HeadObject, Bucket, std::string("k"));
    rig.Call(&ObjectStore::BucketExists, Bucket, std::string("p"));
    rig.Call(&ObjectStore::CreateBucket, std::string("other"), std::string("p"));
    rig.Call(&ObjectStore::EmptyBucket, std::string("other"));
    rig.Call(&ObjectStore::DeleteBucket, std::string("other"), std::string("p"));
    rig.Call(&ObjectStore::DeleteObject, Bucket, std::string("k"));
    rig.system.AdvanceTime(6000); // lets the probe of a quiet store run too
    rig.Run([](SchedulerUnderTest& scheduler) { EXPECT_FALSE(scheduler.rateLimiterStarted); });

    const std::string data = "abc";
    // The same scheduler then gets a write, which shows that the clock could have started all
    // along.
    rig.Call(&ObjectStore::PutObject, Bucket, std::string("k"), MemRange(data.data(), data.size()),
             ObjectStoreRetryStrategy::None);
    rig.Run([](SchedulerUnderTest& scheduler) { EXPECT_TRUE(scheduler.rateLimiterStarted); });
}

TEST(RateLimiterClockTest, EachDirectionMovesItsConfiguredRate)
{
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadRate", "10MB");
    rig.SetSetting("MaxUploadRate", "5MB");
    rig.Start();
    // Eight waiting requests in each direction keep the queues filled, so the limiter and not a
    // lack of work sets the pace.
    Load download(rig, false, 8, SchedulerRig::BlockSize);
    Load upload(rig, true, 8, SchedulerRig::BlockSize);
    rig.system.RunUntilIdle();

    // The budgets start full (rate plus burst): measure from the second second on, over five.
    std::uint64_t downloadStart = 0;
    std::uint64_t uploadStart = 0;
    for (int ms = 10; ms <= 6000; ms += 10)
    {
        rig.system.AdvanceTime(10);
        download.Poll();
        upload.Poll();
        // Taken after the first second, when the initial budget has been used up; the remaining
        // 5000 ms are what the division by 5.0 refers to.
        if (ms == 1000)
        {
            downloadStart = download.bytes;
            uploadStart = upload.bytes;
        }
    }
    const double downloadRate = static_cast<double>(download.bytes - downloadStart) / 5.0;
    const double uploadRate = static_cast<double>(upload.bytes - uploadStart) / 5.0;
    // The unit is decimal, so 10MB means 10000000 bytes a second. The tolerance is 5 percent in
    // both directions.
    EXPECT_NEAR(downloadRate, 10000000.0, 500000.0);
    EXPECT_NEAR(uploadRate, 5000000.0, 250000.0);
    // The requests still queued hold the loads' buffers: they fail before the loads go.
    rig.Stop();
}

TEST(RateLimiterClockTest, RequestCostlierThanTheCapGoesAndLeavesADebt)
{
    SchedulerRig rig;
    rig.SetSetting("MaxDownloadRate", "100KB"); // cap: 100000 + the block and its aux area
    rig.Start();
    const std::string big(1000000, 'b');
    rig.store->Storage().Put(Bucket, "big", MemRange(big.data(), big.size()));
    rig.store->Storage().Put(Bucket, "small", MemRange("s", 1));
    MutableBuffer smallBuffer(1000);
    MutableBuffer bigBuffer(big.size());

    // A small read first starts the clock, so that its first tick is behind us.
    auto warm = SendGet(rig, "small", smallBuffer);
    rig.system.AdvanceTime(20);
    warm.get();

    auto costly = SendGet(rig, "big", bigBuffer);
    rig.system.RunUntilIdle();
    // The cost of 1000000 exceeds the cap, so a rule that waited for enough budget would never let
    // the request go. It is sent on a full budget instead, which drops below zero.
    ASSERT_TRUE(IsReady(costly)) << "a full budget sends it at once";
    EXPECT_EQ(costly.get().GetSize(), big.size());

    // The debt, 1000000 - 166560, plus the next read's 1000 bytes take 8.35 s at 100 kB/s.
    auto next = SendGet(rig, "small", smallBuffer);
    // After 8300 ms at most 830000 bytes have been refilled, short of the 834440 needed; 100 ms
    // later it is 840000. The cost follows the buffer's 1000 bytes, although only one byte is
    // returned.
    rig.system.AdvanceTime(8300);
    EXPECT_FALSE(IsReady(next));
    rig.system.AdvanceTime(100);
    ASSERT_TRUE(IsReady(next));
    EXPECT_EQ(next.get().GetSize(), 1u);
}

} // namespace RateLimiterClockTestLocal
