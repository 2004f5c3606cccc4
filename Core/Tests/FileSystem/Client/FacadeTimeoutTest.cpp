#include "FileSystem/Client/OpTimeoutManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FacadeTimeoutTestLocal {

// A steady clock that moves only when the test moves it; a reading may be made to wait for a
// gate so that two threads can be held at the same moment.
class ManualSteadyClock : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(nowMs.load(std::memory_order_acquire)));
    }
    void Advance(std::int64_t ms) { nowMs.fetch_add(ms); }

    // Starts at a large value, as a real steady clock does, so that the first check scans.
    std::atomic<std::int64_t> nowMs{1'000'000};
};

// What the callbacks of one manager heard, in order: "<id> <elapsed> <checkpoint>".
struct Reports
{
    OpTimeoutManager::Callback Callback()
    {
        return [this](std::uint64_t id, std::int64_t elapsed, const char* checkpoint) {
            std::lock_guard lock(mutex);
            lines.push_back(std::to_string(id) + " " + std::to_string(elapsed) + " " + checkpoint);
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard lock(mutex);
        return std::move(lines);
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace FacadeTimeoutTestLocal

TEST(FacadeTimeoutTest, CheckIntervalIsAQuarterOfTheTimeoutAndAtLeastOne)
{
    using namespace FacadeTimeoutTestLocal;
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {150000, 37500}, {4, 1}, {5, 1}, {7, 1}, {8, 2}, {9, 2}, {1, 1}, {0, 1}, {-8, 1}};
    for (const auto& [timeout, interval] : cases)
    {
        EXPECT_EQ(OpTimeoutManager::CheckIntervalFor(timeout), interval) << timeout;
        EXPECT_EQ(OpTimeoutManager::Create(timeout)->GetCheckInterval(), interval) << timeout;
    }
}

// A manager that is never enabled (the facade's case for a time-out of 0 or less) hands out
// empty contexts and never calls back, however late an operation ends.
TEST(FacadeTimeoutTest, DisabledManagerReportsNothing)
{
    using namespace FacadeTimeoutTestLocal;
    for (std::int64_t timeout : {0, -5, 100})
    {
        auto clock = std::make_shared<ManualSteadyClock>();
        auto manager = OpTimeoutManager::Create(timeout, clock);
        Reports reports;
        auto context = manager->StartOperation(reports.Callback());
        EXPECT_EQ(context, nullptr) << timeout;
        clock->Advance(1'000'000);
        manager->CheckTimeouts();
        context.reset();
        EXPECT_TRUE(reports.Take().empty()) << timeout;
        EXPECT_EQ(manager->GetListedCount(), 0u);
    }
}

// Overdue and found by a scan, then ended: "checkTimeout" then "exit". Overdue without a scan in
// between: "exit" only. Ended in time: nothing.
TEST(FacadeTimeoutTest, OverdueOperationsAreReportedAtTheScanAndAtTheirEnd)
{
    using namespace FacadeTimeoutTestLocal;
    auto clock = std::make_shared<ManualSteadyClock>();
    auto manager = OpTimeoutManager::Create(100, clock);
    manager->Enable();
    Reports reports;

    auto slow = manager->StartOperation(reports.Callback());
    ASSERT_NE(slow, nullptr);
    EXPECT_EQ(slow->GetId(), 1u);
    clock->Advance(99);
    // Another operation starts: a scan is due (interval 25) but the first is not overdue yet.
    manager->StartOperation(reports.Callback()).reset();
    EXPECT_TRUE(reports.Take().empty());
    EXPECT_EQ(manager->GetListedCount(), 1u);

    clock->Advance(1);
    // Not yet a full interval after the last scan: no scan, no report.
    manager->CheckTimeouts();
    EXPECT_TRUE(reports.Take().empty());
    clock->Advance(25);
    manager->CheckTimeouts();
    EXPECT_EQ(reports.Take(), std::vector<std::string>{"1 125 checkTimeout"});
    EXPECT_EQ(manager->GetListedCount(), 0u);
    // A second scan does not report it again.
    clock->Advance(50);
    manager->CheckTimeouts();
    EXPECT_TRUE(reports.Take().empty());
    slow.reset();
    EXPECT_EQ(reports.Take(), std::vector<std::string>{"1 175 exit"});

    // Over the time-out with no scan in between: only "exit".
    auto unseen = manager->StartOperation(reports.Callback());
    clock->Advance(100);
    unseen.reset();
    EXPECT_EQ(reports.Take(), std::vector<std::string>{"3 100 exit"});

    // In time: nothing.
    auto quick = manager->StartOperation(reports.Callback());
    clock->Advance(99);
    quick.reset();
    EXPECT_TRUE(reports.Take().empty());
}

// A scan reports the overdue operations oldest first and stops at the first one in time;
// enabling an enabled manager changes nothing.
TEST(FacadeTimeoutTest, ScanStopsAtTheFirstOperationInTime)
{
    using namespace FacadeTimeoutTestLocal;
    auto clock = std::make_shared<ManualSteadyClock>();
    auto manager = OpTimeoutManager::Create(40, clock);
    manager->Enable();
    Reports reports;
    std::vector<std::shared_ptr<OpTimeoutManager::OpContext>> running;
    for (int i = 0; i < 4; ++i)
    {
        running.push_back(manager->StartOperation(reports.Callback()));
        clock->Advance(9);
    }
    manager->Enable();
    EXPECT_EQ(manager->GetListedCount(), 4u);
    clock->Advance(13);
    // Elapsed now: 49, 40 (just reached the time-out), 31, 22.
    EXPECT_TRUE(reports.Take().empty());
    manager->CheckTimeouts();
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"1 49 checkTimeout", "2 40 checkTimeout"}));
    EXPECT_EQ(manager->GetListedCount(), 2u);
    running.clear();
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"1 49 exit", "2 40 exit"}));
    EXPECT_EQ(manager->GetListedCount(), 0u);
}

// Operations ending out of order, the oldest, one between and the newest, leave the others
// listed in the order they started, and a later start is listed behind them.
TEST(FacadeTimeoutTest, OperationsEndedOutOfOrderLeaveTheRestInStartOrder)
{
    using namespace FacadeTimeoutTestLocal;
    auto clock = std::make_shared<ManualSteadyClock>();
    auto manager = OpTimeoutManager::Create(40, clock);
    manager->Enable();
    Reports reports;
    std::vector<std::shared_ptr<OpTimeoutManager::OpContext>> running;
    for (int i = 0; i < 5; ++i)
    {
        running.push_back(manager->StartOperation(reports.Callback()));
        clock->Advance(1);
    }
    running[0].reset();
    running[2].reset();
    running[4].reset();
    EXPECT_EQ(manager->GetListedCount(), 2u);
    auto late = manager->StartOperation(reports.Callback());
    EXPECT_EQ(manager->GetListedCount(), 3u);
    clock->Advance(40);
    manager->CheckTimeouts();
    EXPECT_EQ(reports.Take(), (std::vector<std::string>{"2 44 checkTimeout", "4 42 checkTimeout",
                                                        "6 40 checkTimeout"}));
    EXPECT_EQ(manager->GetListedCount(), 0u);
    auto next = manager->StartOperation(reports.Callback());
    EXPECT_EQ(manager->GetListedCount(), 1u);
    next.reset();
    EXPECT_EQ(manager->GetListedCount(), 0u);
    reports.Take();
}

// Two threads due for a scan at the same moment: one scans, the other returns at once. The
// callback of the scan holds the first thread inside it while the second checks.
TEST(FacadeTimeoutTest, OnlyOneThreadScansAtATime)
{
    using namespace FacadeTimeoutTestLocal;
    auto clock = std::make_shared<ManualSteadyClock>();
    auto manager = OpTimeoutManager::Create(8, clock);
    manager->Enable();
    std::atomic<int> scans{0};
    std::atomic<bool> inScan{false};
    std::atomic<bool> release{false};
    auto blocking = [&](std::uint64_t, std::int64_t, const char* checkpoint) {
        if (std::string(checkpoint) == OpTimeoutManager::CheckTimeoutCheckpoint)
        {
            scans.fetch_add(1);
            inScan.store(true);
            while (!release.load())
            {
                std::this_thread::yield();
            }
        }
    };
    auto overdue = manager->StartOperation(blocking);
    clock->Advance(50);

    std::thread scanner([&] { manager->CheckTimeouts(); });
    while (!inScan.load())
    {
        std::this_thread::yield();
    }
    // Due as well, but another thread is scanning: returns without waiting for the lock.
    std::thread second([&] { manager->CheckTimeouts(); });
    second.join();
    release.store(true);
    scanner.join();
    EXPECT_EQ(scans.load(), 1);
    overdue.reset();
}

// Many threads starting and ending operations at once: every operation ends unlisted and ids are
// unique.
TEST(FacadeTimeoutTest, ConcurrentOperationsLeaveNothingListed)
{
    using namespace FacadeTimeoutTestLocal;
    auto manager = OpTimeoutManager::Create(60000);
    manager->Enable();
    std::mutex idsMutex;
    std::vector<std::uint64_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
            {
                auto context = manager->StartOperation(nullptr);
                std::lock_guard lock(idsMutex);
                ids.push_back(context->GetId());
            }
        });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(manager->GetListedCount(), 0u);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.back(), 3000u);
}

// A callback that throws during a scan leaves the manager scanning later: the failure reaches
// the thread that scanned, the record is not reported twice, and the next due scan runs.
TEST(FacadeTimeoutTest, ThrowingCallbackDoesNotStopLaterScans)
{
    using namespace FacadeTimeoutTestLocal;
    auto clock = std::make_shared<ManualSteadyClock>();
    auto manager = OpTimeoutManager::Create(8, clock);
    manager->Enable();
    Reports reports;
    auto throwing =
        manager->StartOperation([](std::uint64_t, std::int64_t, const char* checkpoint) {
            if (std::string(checkpoint) == OpTimeoutManager::CheckTimeoutCheckpoint)
            {
                throw std::runtime_error("callback failed");
            }
        });
    clock->Advance(1);
    auto second = manager->StartOperation(reports.Callback());
    clock->Advance(10);
    EXPECT_THROW(manager->CheckTimeouts(), std::runtime_error);
    EXPECT_EQ(manager->GetListedCount(), 1u);
    clock->Advance(2);
    manager->CheckTimeouts();
    EXPECT_EQ(reports.Take(), std::vector<std::string>{"2 12 checkTimeout"});
    EXPECT_EQ(manager->GetListedCount(), 0u);
    second.reset();
    throwing.reset();
}
