#include "KeyStore/Common/TerminatingKeyStore.h"

#include "Common/LogCapture.h"
#include "Common/Utils/ProcessTermination.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "KeyStore/KeyStoreTestSupport.h"
#include "KeyStore/MemKeyStore/MemKeyStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TerminatingKeyStoreTestLocal {

namespace {

class Policy final : public TerminationPolicy
{
public:
    bool ShouldTerminate() const override
    {
        ++asked;
        return terminate;
    }
    int GetExitCode() const override { return 129; }

    bool terminate = false;
    mutable int asked = 0;
};

class TerminatingKeyStoreTest : public ::testing::Test
{
protected:
    std::shared_ptr<MemKeyStore> inner =
        std::make_shared<MemKeyStore>(std::make_shared<TupleKeyComparator>());
    Policy policy;
    TerminatingKeyStore store{inner, nullptr};
};

TEST_F(TerminatingKeyStoreTest, PassesExceptionsOnUnlessThePolicyEndsTheProcess)
{
    MutableBuffer out;
    EXPECT_THROW(store.Get(Bytes(TextKey("absent")), &out), std::out_of_range);
    store.SetTerminationPolicy(&policy);
    EXPECT_THROW(store.Get(Bytes(TextKey("absent")), &out), std::out_of_range);
    EXPECT_EQ(policy.asked, 1);

    // A successful call never asks.
    store.Put(Bytes(TextKey("k")), Bytes(std::string("v")));
    EXPECT_EQ(ToString(store.Get(Bytes(TextKey("k")), &out)), "v");
    EXPECT_EQ(policy.asked, 1);

    // Batches and views are the inner store's own.
    auto batch = store.CreateWriteBatch();
    batch->Put(Bytes(TextKey("j")), Bytes(std::string("w")));
    inner->CommitWrites(batch);
    EXPECT_TRUE(store.Exists(Bytes(TextKey("j"))));
}

TEST_F(TerminatingKeyStoreTest, EndsTheProcessWithThePolicysStatus)
{
    store.SetTerminationPolicy(&policy);
    policy.terminate = true;
    std::optional<ProcessTerminationRequest> request;
    LogCapture capture;
    {
        ScopedProcessTerminationHandler handler(
            [&](const ProcessTerminationRequest& asked) { request = asked; });
        MutableBuffer out;
        // The replaced handler returns, so the exception goes on.
        EXPECT_THROW(store.Get(Bytes(TextKey("absent")), &out), std::out_of_range);
    }
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->kind, ProcessTerminationRequest::Kind::ForcedExit);
    EXPECT_EQ(request->code, 129);
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Terminating due to uncaught exceptions."));
}

TEST_F(TerminatingKeyStoreTest, ACallersOwnFailureInARecordReadNeverEndsTheProcess)
{
    store.Put(Bytes(TextKey("k")), Bytes(std::string("v")));
    store.SetTerminationPolicy(&policy);
    policy.terminate = true;
    std::optional<ProcessTerminationRequest> request;
    ScopedProcessTerminationHandler handler(
        [&](const ProcessTerminationRequest& asked) { request = asked; });
    EXPECT_THROW(store.VisitUntilChosen(Bytes(std::string()), Bytes(std::string()),
                                        [](const MemRange&, const MemRange&) -> bool {
                                            throw std::runtime_error("caller");
                                        }),
                 std::runtime_error);
    EXPECT_THROW(store.VisitFirst(
                     Bytes(std::string()), Bytes(std::string()),
                     [](const MemRange&, const MemRange&) { throw std::runtime_error("caller"); }),
                 std::runtime_error);
    EXPECT_EQ(policy.asked, 0);
    EXPECT_FALSE(request.has_value());
    // The store's records still reach the caller.
    std::string value;
    EXPECT_TRUE(
        store.VisitFirst(Bytes(TextKey("k")), Bytes(TextKey("k")),
                         [&](const MemRange&, const MemRange& found) { value = ToString(found); }));
    EXPECT_EQ(value, "v");
}

TEST_F(TerminatingKeyStoreTest, TheRealProcessExitsWith129)
{
    // The log channel's thread would not survive a plain fork: run the child afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store.SetTerminationPolicy(&policy);
    policy.terminate = true;
    EXPECT_EXIT(
        {
            MutableBuffer out;
            store.Get(Bytes(TextKey("absent")), &out);
        },
        ::testing::ExitedWithCode(129), "");
}

TEST_F(TerminatingKeyStoreTest, ExitsWith129WhileOtherThreadsKeepLogging)
{
    // A normal exit would tear the logger down under the logging threads, and a log flush that
    // waits for an empty queue would never end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    store.SetTerminationPolicy(&policy);
    policy.terminate = true;
    EXPECT_EXIT(
        {
            std::atomic<int> logged{0};
            // Faster than the log writes, so that its queue does not drain before the process ends;
            // the pauses keep the queue's memory small.
            std::vector<std::thread> loggers;
            for (int i = 0; i < 4; ++i)
            {
                loggers.emplace_back([&logged] {
                    for (;;)
                    {
                        GetDefaultLogger().Log(LogLevel::Fatal, "still busy");
                        if (++logged % 64 == 0)
                        {
                            std::this_thread::sleep_for(std::chrono::microseconds(100));
                        }
                    }
                });
            }
            while (logged < 100)
            {
                std::this_thread::yield();
            }
            MutableBuffer out;
            store.Get(Bytes(TextKey("absent")), &out);
        },
        ::testing::ExitedWithCode(129), "");
}

} // namespace

} // namespace TerminatingKeyStoreTestLocal
