#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/ScopedDebugWaitSleep.h"
#include "KeyStore/LMDBStore/LMDBExceptions.h"
#include "ObjectLayout/UnsupportedLayoutFeatureException.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/Logger.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace DebugPointManagerTestsLocal {

namespace {

// Each place below registers its point name on its first pass.
void PassHitRulePoint()
{
    DEBUG_POINT("DevSupportTest.HitRule");
}
void PassPendingPoint()
{
    DEBUG_POINT("DevSupportTest.Pending");
}
void PassSharedPointHere()
{
    DEBUG_POINT("DevSupportTest.Shared");
}
void PassSharedPointThere()
{
    DEBUG_POINT("DevSupportTest.Shared");
}
void PassRaisePoint()
{
    DEBUG_POINT("DevSupportTest.Raise");
}
void PassCrashPoint()
{
    DEBUG_POINT("DevSupportTest.Crash");
}

// Whether passing the place threw the I/O error of "RaiseIoException".
bool Fires(const std::function<void()>& pass)
{
    try
    {
        pass();
        return false;
    }
    catch (const IoException&)
    {
        return true;
    }
}

class DebugPointManagerTest : public ::testing::Test
{
protected:
    DebugPointManagerTest() { DebugPointManager::Enable(); }

    std::shared_ptr<DebugPointControl> control = DebugPointManager::Instance().GetControl();
};

// The fire line and the crash reports go to the standard error stream of a death-test child.
void LogToStandardError()
{
    Poco::Logger::setChannel("", new Poco::ConsoleChannel);
}

} // namespace

TEST_F(DebugPointManagerTest, HitRuleFiresOnEveryStepthOfTheFirstTimesHits)
{
    struct Case
    {
        int32_t times;
        int32_t step;
        std::vector<int> firingHits; // 1-based, out of 8 passes
        int32_t hitsAfter;
    };
    const Case cases[] = {
        {3, 1, {1, 2, 3}, 3}, {0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {0, 3, {1, 4, 7}, 8}, {5, 2, {1, 3, 5}, 5},
        {-1, 1, {}, 0},       {-1, 4, {}, 0},
    };
    for (const auto& c : cases)
    {
        control->Arm("DevSupportTest.HitRule", "RaiseIoException", c.times, c.step);
        std::vector<int> fired;
        for (int pass = 1; pass <= 8; ++pass)
        {
            if (Fires(PassHitRulePoint))
            {
                fired.push_back(pass);
            }
        }
        EXPECT_EQ(fired, c.firingHits) << c.times << "," << c.step;
        EXPECT_EQ(DebugPointManager::Instance().FindPoint("DevSupportTest.HitRule")->GetHits(),
                  c.hitsAfter);
    }
    control->Disarm("DevSupportTest.HitRule");
    EXPECT_FALSE(Fires(PassHitRulePoint));
    EXPECT_THAT(control->GetPoints(), ::testing::Contains("DevSupportTest.HitRule"));
}

TEST_F(DebugPointManagerTest, PendingArmsApplyAtFirstRegistration)
{
    control->Arm("DevSupportTest.Pending", "RaiseInitException", 0, 1);
    control->Arm("DevSupportTest.Pending", "RaiseIoException", 2, 1); // replaces the first
    control->Arm("DevSupportTest.Pending", "NoSuchAction", 0, 1);     // changes nothing
    EXPECT_EQ(DebugPointManager::Instance().FindPoint("DevSupportTest.Pending"), nullptr);
    EXPECT_TRUE(Fires(PassPendingPoint));
    EXPECT_TRUE(Fires(PassPendingPoint));
    EXPECT_FALSE(Fires(PassPendingPoint));
    EXPECT_EQ(DebugPointManager::Instance().FindPoint("DevSupportTest.Pending")->GetHits(), 2);

    // Cancelled before the place runs: the place registers unarmed.
    control->Arm("DevSupportTest.NeverArmed", "RaiseIoException", 0, 1);
    control->Disarm("DevSupportTest.NeverArmed");
    const auto pass = [] { DEBUG_POINT("DevSupportTest.NeverArmed"); };
    EXPECT_FALSE(Fires(pass));
}

TEST_F(DebugPointManagerTest, PlacesOfOneNameShareTheRecordOfTheFirst)
{
    control->Arm("DevSupportTest.Shared", "RaiseIoException", 3, 1);
    EXPECT_TRUE(Fires(PassSharedPointHere));
    EXPECT_TRUE(Fires(PassSharedPointThere));
    EXPECT_TRUE(Fires(PassSharedPointHere));
    EXPECT_FALSE(Fires(PassSharedPointThere));
    const DebugPoint* point = DebugPointManager::Instance().FindPoint("DevSupportTest.Shared");
    EXPECT_THAT(point->GetFunction(), ::testing::EndsWith("::PassSharedPointHere"));
    EXPECT_THAT(point->GetFile(), ::testing::EndsWith("DebugPointManagerTests.cpp"));
    control->Disarm("DevSupportTest.Shared");
}

TEST_F(DebugPointManagerTest, ArmAndDisarmAreLogged)
{
    LogCapture capture("DebugPointManager");
    control->Arm("DevSupportTest.Logged", "Wait3", 0, 2);
    control->Arm("DevSupportTest.Logged", "Crash", 4, 1);
    control->Disarm("DevSupportTest.Logged");
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info,
        "Debug point DevSupportTest.Logged armed, action = Wait3, times = unlimited, step = 2"));
    EXPECT_TRUE(capture.Contains(
        LogLevel::Info,
        "Debug point DevSupportTest.Logged armed, action = Crash, times = 4, step = 1"));
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Debug point DevSupportTest.Logged disarmed"));
}

TEST_F(DebugPointManagerTest, HasTheSeventeenActionsInByteOrder)
{
    const std::vector<std::string> expected{
        "Crash",
        "RaiseAssertionFailedException",
        "RaiseDataCorruptedException",
        "RaiseExpiredPresignedUrlException",
        "RaiseInitException",
        "RaiseInvalidArgumentException",
        "RaiseIoException",
        "RaiseKeyStoreCommitException",
        "RaiseObjectNotFoundException",
        "RaiseObjectStoreAccessDeniedException",
        "RaiseObjectStoreInjectedException",
        "RaiseUnsupportedLayoutFeatureException",
        "Segfault",
        "StackOverflow",
        "Suspend",
        "Wait15",
        "Wait3",
    };
    EXPECT_EQ(control->GetActions(), expected);
    EXPECT_EQ(control->GetActionsCount(), 17u);
}

TEST_F(DebugPointManagerTest, RaiseActionsThrowTheirTypeThroughInstrumentedCode)
{
    struct Case
    {
        std::string action;
        std::string message;
        // Catches the exception as its own type; -1 when it is not an object-store error, else
        // its retriable flag.
        std::function<int(const std::exception_ptr&)> check;
    };
    const auto as = [](auto typeTag) {
        using E = decltype(typeTag);
        return [](const std::exception_ptr& error) -> int {
            try
            {
                std::rethrow_exception(error);
            }
            catch (const E& caught)
            {
                if constexpr (std::is_base_of_v<ObjectStoreException, E>)
                    return caught.IsRetriable() ? 1 : 0;
                return -1;
            }
            catch (...)
            {
                return -2;
            }
        };
    };
    const Case cases[] = {
        {"RaiseDataCorruptedException", "Detected data corruption.",
         as(DataCorruptedException(""))},
        {"RaiseObjectStoreInjectedException", "Injected failure!",
         as(ObjectStoreInjectedException())},
        {"RaiseObjectStoreAccessDeniedException", "Access denied!",
         as(ObjectStoreAccessDeniedException())},
        {"RaiseObjectNotFoundException", "Object not found!", as(ObjectNotFoundException())},
        {"RaiseAssertionFailedException", "Assertion failed.", as(AssertionFailedException())},
        {"RaiseInvalidArgumentException", "Invalid argument", as(InvalidArgumentException())},
        {"RaiseInitException", "Initialization error.", as(InitException())},
        {"RaiseIoException", "I/O error.", as(IoException())},
        {"RaiseKeyStoreCommitException", "Commit failed!", as(KeyStoreCommitException(""))},
        {"RaiseUnsupportedLayoutFeatureException", "Unsupported file layout feature.",
         as(FilespaceVersionException(""))},
        {"RaiseExpiredPresignedUrlException", "Access Denied - Request has expired",
         as(HttpStoreException("", true))},
    };
    const std::map<std::string, int> retriable{{"RaiseObjectStoreInjectedException", 1},
                                               {"RaiseObjectStoreAccessDeniedException", 1},
                                               {"RaiseObjectNotFoundException", 0},
                                               {"RaiseExpiredPresignedUrlException", 0}};
    for (const auto& c : cases)
    {
        control->Arm("DevSupportTest.Raise", c.action, 0, 1);
        std::exception_ptr error;
        try
        {
            PassRaisePoint();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.action;
        const auto found = retriable.find(c.action);
        EXPECT_EQ(c.check(error), found == retriable.end() ? -1 : found->second) << c.action;
        try
        {
            std::rethrow_exception(error);
        }
        catch (const ExceptionWrapperBase& wrapped)
        {
            EXPECT_EQ(std::string(wrapped.GetWhat()), c.message);
            EXPECT_THAT(wrapped.GetDetailedReport(),
                        ::testing::HasSubstr("RAISED BY DEBUGPOINT!!!"));
        }
    }
    control->Disarm("DevSupportTest.Raise");
}

TEST_F(DebugPointManagerTest, WaitActionsSleepTheirSeconds)
{
    std::vector<std::chrono::seconds> slept;
    const auto previous =
        SetDebugWaitSleep([&](std::chrono::seconds duration) { slept.push_back(duration); });
    const auto pass = [] { DEBUG_POINT("DevSupportTest.Wait"); };
    control->Arm("DevSupportTest.Wait", "Wait3", 1, 1);
    pass();
    pass();
    control->Arm("DevSupportTest.Wait", "Wait15", 1, 1);
    pass();
    SetDebugWaitSleep(previous);
    EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{std::chrono::seconds(3),
                                                        std::chrono::seconds(15)}));
    control->Disarm("DevSupportTest.Wait");
}

TEST_F(DebugPointManagerTest, ConditionsAnswerByOccurrence)
{
    struct Case
    {
        std::optional<int32_t> occurrence;
        std::vector<bool> answers;
    };
    const Case cases[] = {
        {std::nullopt, {true, true, true, true}},
        {2, {true, true, false, false}},
        {0, {false, false, false, false}},
        {-2, {true, true, true, true}},
    };
    for (const auto& c : cases)
    {
        control->SetCondition("DevSupportTest.Condition", c.occurrence);
        std::vector<bool> answers;
        for (size_t i = 0; i < c.answers.size(); ++i)
        {
            answers.push_back(IsDebugConditionSet("DevSupportTest.Condition"));
        }
        EXPECT_EQ(answers, c.answers);
        EXPECT_THAT(control->GetConditions(), ::testing::Contains("DevSupportTest.Condition"));
        control->ResetCondition("DevSupportTest.Condition");
        EXPECT_FALSE(IsDebugConditionSet("DevSupportTest.Condition"));
        EXPECT_THAT(control->GetConditions(),
                    ::testing::Not(::testing::Contains("DevSupportTest.Condition")));
    }
    // Setting a set condition keeps its remaining count.
    control->SetCondition("DevSupportTest.Kept", 1);
    control->SetCondition("DevSupportTest.Kept", 5);
    EXPECT_TRUE(control->IsConditionSet("DevSupportTest.Kept"));
    EXPECT_FALSE(control->IsConditionSet("DevSupportTest.Kept"));
    control->ResetCondition("DevSupportTest.Kept");
}

TEST_F(DebugPointManagerTest, EventsRegisterOnceAndFireOnDemand)
{
    std::vector<std::string> fired;
    EXPECT_TRUE(DebugPointManager::Instance().RegisterEvent(
        "DevSupportTest.Event", [&](const std::string& name) { fired.push_back(name); }));
    EXPECT_FALSE(DebugPointManager::Instance().RegisterEvent(
        "DevSupportTest.Event", [&](const std::string&) { fired.push_back("second"); }));
    EXPECT_TRUE(control->TriggerEvent("DevSupportTest.Event"));
    EXPECT_FALSE(control->TriggerEvent("DevSupportTest.NoEvent"));
    EXPECT_EQ(fired, std::vector<std::string>{"DevSupportTest.Event"});
    EXPECT_THAT(control->GetEvents(), ::testing::Contains("DevSupportTest.Event"));
}

TEST_F(DebugPointManagerTest, ConcurrentHitsAndArmsStayConsistent)
{
    std::atomic<bool> done{false};
    std::atomic<int> fired{0};
    std::vector<std::thread> hitters;
    for (int i = 0; i < 4; ++i)
    {
        hitters.emplace_back([&] {
            while (!done)
            {
                if (Fires([] { DEBUG_POINT("DevSupportTest.Concurrent"); }))
                {
                    ++fired;
                }
            }
        });
    }
    for (int i = 0; i < 200; ++i)
    {
        control->Arm("DevSupportTest.Concurrent", "RaiseIoException", 0, 2);
        control->Disarm("DevSupportTest.Concurrent");
    }
    control->Arm("DevSupportTest.Concurrent", "RaiseIoException", 0, 1);
    while (fired == 0)
    {
        std::this_thread::yield();
    }
    done = true;
    for (auto& thread : hitters)
    {
        thread.join();
    }
    control->Disarm("DevSupportTest.Concurrent");
}

using DebugPointDeathTest = DebugPointManagerTest;

TEST_F(DebugPointDeathTest, CrashingActionsEndTheProcessAfterTheFireLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashWith = [&](const std::string& action) {
        LogToStandardError();
        control->Arm("DevSupportTest.Crash", action, 0, 1);
        PassCrashPoint();
    };
    const std::string fireLine =
        "Fire\\(%s\\) at .*DebugPointManagerTests.cpp:[0-9]+ in .*PassCrashPoint";
    const auto lineOf = [&](const std::string& action) {
        std::string line = fireLine;
        return line.replace(line.find("%s"), 2, action);
    };
    EXPECT_EXIT(crashWith("Crash"), ::testing::KilledBySignal(SIGKILL), lineOf("Crash"));
    EXPECT_EXIT(crashWith("Segfault"), ::testing::KilledBySignal(SIGSEGV),
                lineOf("Segfault") + ".*Generating a segfault...");
    EXPECT_EXIT(crashWith("StackOverflow"), ::testing::KilledBySignal(SIGSEGV),
                lineOf("StackOverflow") + ".*Generating a stack overflow...");
}

TEST(DebugPointDisabledDeathTest, DisabledRegistersNothingAndAnswersNoCondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, where nothing has enabled the registry yet.
    const auto check = [] {
        LogCapture capture;
        DebugPointManager::Instance().GetControl()->Arm("DevSupportTest.Disabled",
                                                        "RaiseIoException", 0, 1);
        DebugPointManager::Instance().SetCondition("DevSupportTest.DisabledCondition");
        bool ok = !Fires([] { DEBUG_POINT("DevSupportTest.Disabled"); });
        ok = ok && DebugPointManager::Instance().FindPoint("DevSupportTest.Disabled") == nullptr;
        ok = ok && !IsDebugConditionSet("DevSupportTest.DisabledCondition");
        DebugPointManager::Enable();
        DebugPointManager::Enable();
        const auto records = capture.GetRecords();
        ok = ok && std::count_if(records.begin(), records.end(), [](const auto& record) {
                       return record.text == "Debug manager is enabled!";
                   }) == 1;
        ok = ok && IsDebugConditionSet("DevSupportTest.DisabledCondition");
        ok = ok && Fires([] { DEBUG_POINT("DevSupportTest.Disabled"); });
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

} // namespace DebugPointManagerTestsLocal
