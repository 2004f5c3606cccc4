#include "Node/ExecuteWithEpoch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Node/EpochManager.h"
#include "Support/Peers/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace ExecuteWithEpochTestLocal {
namespace {

// The hub's refusal of an epoch, as a proxy call fails with it.
[[noreturn]] void Refuse()
{
    THROW_EXCEPTION(EpochServiceException("stale epoch"));
}

class ExecuteWithEpochTest : public ::testing::Test
{
protected:
    // A manager over an epoch file that holds `epoch`, acknowledged or not; its failure handler
    // records the text and throws when `handlerThrows`.
    std::unique_ptr<EpochManager> Manager(std::uint64_t epoch, bool acknowledged)
    {
        auto manager = std::make_unique<EpochManager>(EpochManagerParameters{
            folder.Path().string(), NodeId(7), ActorRef(), [this](const std::string& text) {
                failures.push_back(text);
                if (handlerThrows)
                {
                    throw std::runtime_error("filespace epoch failure");
                }
            }});
        manager->SaveEpoch(epoch, acknowledged);
        return manager;
    }

    ScratchFolder folder;
    Logger log{"ExecuteWithEpochTest"};
    std::vector<std::string> failures;
    bool handlerThrows = false;
    std::vector<std::optional<EpochRequestParams>> sent;
    EpochSendStep record = [this](const std::optional<EpochRequestParams>& params) {
        sent.push_back(params);
    };
};

TEST_F(ExecuteWithEpochTest, WithoutManagerSendsOnceWithoutParameters)
{
    const LogCapture capture("ExecuteWithEpochTest");
    EXPECT_EQ(ExecuteWithEpoch(log, nullptr, record), nullptr);
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_FALSE(sent[0].has_value());
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Sending request without epoch"));

    // Its failure, an epoch refusal included, is the caller's.
    EXPECT_THROW(ExecuteWithEpoch(log, nullptr, [](const auto&) { Refuse(); }),
                 EpochServiceException);
}

// An acknowledged epoch is advanced for the request, an unacknowledged one reused; either way it
// is acknowledged once the request is through.
TEST_F(ExecuteWithEpochTest, SendsUnderTheNextEpochAndMarksItUsed)
{
    for (const bool acknowledged : {true, false})
    {
        SCOPED_TRACE(acknowledged);
        sent.clear();
        const std::unique_ptr<EpochManager> manager = Manager(41, acknowledged);
        const LogCapture capture("ExecuteWithEpochTest");
        EXPECT_EQ(ExecuteWithEpoch(log, manager.get(), record), nullptr);
        const std::uint64_t epoch = acknowledged ? 42 : 41;
        ASSERT_EQ(sent.size(), 1U);
        ASSERT_TRUE(sent[0].has_value());
        EXPECT_EQ(sent[0]->nodeId, NodeId(7));
        EXPECT_EQ(sent[0]->epoch, epoch);
        EXPECT_EQ(sent[0]->connection, 0U);
        EXPECT_EQ(manager->LoadEpoch(), std::make_tuple(epoch, true));
        EXPECT_TRUE(capture.Contains(LogLevel::Trace, "Sending request with epoch " +
                                                          std::to_string(epoch) +
                                                          ", connection: 0"));
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(ExecuteWithEpochTest, ARefusalGoesToTheHandlerAndTheEpochIsUsed)
{
    const std::unique_ptr<EpochManager> manager = Manager(41, true);
    const std::exception_ptr refusal =
        ExecuteWithEpoch(log, manager.get(), [](const auto&) { Refuse(); });
    ASSERT_NE(refusal, nullptr);
    EXPECT_THROW(std::rethrow_exception(refusal), EpochServiceException);
    EXPECT_EQ(failures, std::vector<std::string>{"stale epoch"});
    EXPECT_EQ(manager->LoadEpoch(), std::make_tuple(std::uint64_t{42}, true));

    // The filespace's handler throws: its error ends the call, the epoch is used all the same.
    handlerThrows = true;
    EXPECT_THROW(ExecuteWithEpoch(log, manager.get(), [](const auto&) { Refuse(); }),
                 std::runtime_error);
    EXPECT_EQ(failures.size(), 2U);
    EXPECT_EQ(manager->LoadEpoch(), std::make_tuple(std::uint64_t{43}, true));
}

// A request that did not get through (no connection, a time-out) leaves its epoch for the next.
TEST_F(ExecuteWithEpochTest, AnotherFailurePassesAndLeavesTheEpochUnused)
{
    const std::unique_ptr<EpochManager> manager = Manager(41, true);
    EXPECT_THROW(
        ExecuteWithEpoch(log, manager.get(),
                         [](const auto&) { THROW_EXCEPTION(TimeoutException("Call timed out.")); }),
        TimeoutException);
    EXPECT_EQ(manager->LoadEpoch(), std::make_tuple(std::uint64_t{42}, false));
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(ExecuteWithEpoch(log, manager.get(), record), nullptr);
    EXPECT_EQ(sent.at(0)->epoch, 42U);
}

} // namespace
} // namespace ExecuteWithEpochTestLocal
