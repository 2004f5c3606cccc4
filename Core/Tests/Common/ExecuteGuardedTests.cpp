/*
 * Tests the wrappers that run a callable and deal with what it throws, and the holder that runs an
 * action when its scope ends. Small lambdas serve as bodies, handlers and cleanups, and write what
 * they see into local variables that the test checks afterwards. The log tests must create their
 * LogCapture before the call whose records they inspect. Where an exception has to come through
 * unchanged, the tests compare the address of the caught object with that of the original.
 */
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/ScopedAction.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Returns the address of the object that rethrowing the pointer throws.
const void* ThrownObject(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception& thrown)
    {
        return &thrown;
    }
}

} // namespace

TEST(ExecuteGuardedTest, ReturnsResultOrHandlerResultOutsideTheCatchBlock)
{
    EXPECT_EQ(ExecuteGuarded([] { return 7; }, [](std::exception_ptr) { return -1; }), 7);

    // Starts as true so that a handler that never runs fails the check below.
    bool handlerInsideCatch = true;
    const int result =
        ExecuteGuarded([]() -> int { THROW_EXCEPTION(InvalidArgumentException()); },
                       [&](std::exception_ptr error) {
                           // current_exception() is null unless a catch block is active, so null
                           // here means the wrapper had left its own catch block before it called
                           // the handler.
                           handlerInsideCatch = std::current_exception() != nullptr;
                           EXPECT_THROW(std::rethrow_exception(error), InvalidArgumentException);
                           return -1;
                       });
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(handlerInsideCatch);

    // An int is no std::exception, yet the handler still runs for it. What the handler throws
    // reaches the caller in place of the int.
    EXPECT_THROW(ExecuteGuarded([] { throw 1; },
                                [](std::exception_ptr) { throw std::logic_error("handler"); }),
                 std::logic_error);
}

TEST(ExecuteGuardedTest, TextHandlerGetsPrefixedTextAtTheLevel)
{
    std::vector<std::string> texts;
    const auto handler = [&](const std::string& text) {
        texts.push_back(text);
        return std::string("handled");
    };
    // The return type has to be spelled out: the body only throws, so it would be deduced as void
    // and would not fit the handler's string result.
    const auto fail = []() -> std::string { THROW_EXCEPTION(IoException(), "sda"); };
    EXPECT_EQ(ExecuteGuarded(fail, handler, ExceptionDetails::Brief), "handled");
    EXPECT_EQ(ExecuteGuarded(fail, handler, ExceptionDetails::Detailed), "handled");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "*** I/O error.");
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The rest of that line depends on where the exception was thrown and is not compared.
    EXPECT_EQ(texts[1].rfind("*** Exception in ", 0), 0u);
    // The extra argument given to THROW_EXCEPTION shows up in the detailed text, while the brief
    // text above is compared whole and does not have it.
    EXPECT_NE(texts[1].find("Additional arguments: sda\n"), std::string::npos);
}

TEST(ExecuteGuardedTest, InternalErrorIsLoggedAtErrorBeforeTheHandler)
{
    LogCapture capture("", LogLevel::Error);
    bool loggedBeforeHandler = false;
    ExecuteGuarded([] { THROW_EXCEPTION(InternalErrorException(), "broken"); },
                   [&](std::exception_ptr) {
                       // The records are read while the handler runs. Reading them after the call
                       // would not show whether logging came first.
                       const auto records = capture.GetRecords();
                       loggedBeforeHandler =
                           !records.empty() && records[0].level == LogLevel::Error &&
                           records[0].text.rfind("InternalErrorException: Exception in ", 0) == 0;
                   });
    EXPECT_TRUE(loggedBeforeHandler);
    // The report is multi-line: one record per line.
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "What: Internal error."));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Additional arguments: broken"));

    // Without this the records of the first exception would still be there and the emptiness check
    // would fail.
    capture.Clear();
    // An InvalidStateException goes to the handler without a record at Error, so the logging
    // depends on the type of the exception.
    ExecuteGuarded([] { THROW_EXCEPTION(InvalidStateException()); }, [](std::exception_ptr) {});
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST(ExecuteSafeTest, SwallowsAndReturnsValueInitialisedResult)
{
    LogCapture capture("", LogLevel::Debug);
    // The failing calls give the value-initialised result of each type: false, an empty string and
    // 0. A thrown string or int is swallowed just like a std::exception.
    EXPECT_FALSE(ExecuteSafe([]() -> bool { THROW_EXCEPTION(IoException()); }));
    EXPECT_EQ(ExecuteSafe([]() -> std::string { throw std::string("x"); }), "");
    EXPECT_EQ(ExecuteSafe([]() -> int { throw 5; }), 0);
    EXPECT_NO_THROW(ExecuteSafe([] { throw std::runtime_error("void"); }));
    EXPECT_EQ(ExecuteSafe([] { return 3; }), 3);
    // An exception from THROW_EXCEPTION is logged with its detailed report, while a plain
    // runtime_error gives its what() text after the stars.
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** Exception in "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** void"));
}

TEST(ExecuteGuardedAndRethrowTest, TextHandlerThenSameException)
{
    // Held for the whole test, so the object stays alive and no later exception can occupy the
    // same address and pass the comparison by chance.
    const auto original = std::make_exception_ptr(std::runtime_error("gone"));
    std::string handed;
    try
    {
        ExecuteGuardedAndRethrow([&] { std::rethrow_exception(original); },
                                 [&](const std::string& text) { handed = text; });
        // FAIL() records the failure and returns from the test without throwing, so the catch
        // block below does not see it.
        FAIL() << "nothing was rethrown";
    }
    catch (const std::exception& rethrown)
    {
        EXPECT_EQ(&rethrown, ThrownObject(original));
    }
    EXPECT_EQ(handed, "*** gone");
    // With nothing thrown the body's result comes back.
    EXPECT_EQ(ExecuteGuardedAndRethrow([] { return 4; }, [](const std::string&) {}), 4);
}

TEST(ExecuteGuardedAndRethrowTest, LogLevelFollowsTheFlag)
{
    const auto original = std::make_exception_ptr(std::runtime_error("lost"));
    // Both flag values must let the same object through; only the level of the log record may
    // differ.
    const auto run = [&](bool logAsError) {
        try
        {
            ExecuteGuardedAndRethrow([&] { std::rethrow_exception(original); }, logAsError);
            ADD_FAILURE() << "nothing was rethrown";
        }
        catch (const std::exception& rethrown)
        {
            EXPECT_EQ(&rethrown, ThrownObject(original));
        }
    };
    {
        // Captures from Info upwards, so the Debug record that the false flag produces must not
        // appear.
        LogCapture capture("", LogLevel::Info);
        run(false);
        EXPECT_TRUE(capture.GetRecords().empty());
    }
    {
        LogCapture capture("", LogLevel::Debug);
        run(false);
        run(true);
        const auto records = capture.GetRecords();
        // ASSERT stops the test here on a wrong count, since the lines below index both records:
        // the first comes from run(false), the second from run(true).
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].level, LogLevel::Debug);
        EXPECT_EQ(records[0].text, "*** lost");
        EXPECT_EQ(records[1].level, LogLevel::Error);
        EXPECT_EQ(records[1].text, "*** lost");
    }
}

TEST(ExecuteWithAwaitingCleanupTest, CleanupRunsAfterBodyOutsideHandlers)
{
    std::vector<std::string> steps;
    const auto cleanup = [&] {
        // Records whether an exception was being handled at the time of the call. A cleanup called
        // from inside a catch block would leave the other text in the list and fail the
        // comparison.
        steps.push_back(std::current_exception() ? "cleanup in handler" : "cleanup");
    };
    EXPECT_EQ(ExecuteWithAwaitingCleanup(
                  [&] {
                      steps.push_back("body");
                      return std::string("result");
                  },
                  cleanup),
              "result");
    EXPECT_EQ(steps, (std::vector<std::string>{"body", "cleanup"}));

    steps.clear();
    const auto original = std::make_exception_ptr(InvalidStateException());
    try
    {
        ExecuteWithAwaitingCleanup([&] { std::rethrow_exception(original); }, cleanup);
        FAIL() << "nothing was rethrown";
    }
    catch (const std::exception& rethrown)
    {
        EXPECT_EQ(&rethrown, ThrownObject(original));
    }
    // The failing body adds no step, so the list holds the cleanup alone. It ran once, and before
    // the exception reached the catch block above.
    EXPECT_EQ(steps, (std::vector<std::string>{"cleanup"}));

    int value = 1;
    // Without the explicit int& the lambda would return a copy. Equal addresses show that the
    // wrapper hands on the reference itself.
    int& reference = ExecuteWithAwaitingCleanup([&]() -> int& { return value; }, [] {});
    EXPECT_EQ(&reference, &value);
}

TEST(ExecuteWithAwaitingCleanupTest, CleanupExceptionReplacesTheBodys)
{
    // When both throw, the caller sees the cleanup's exception and the body's is lost.
    EXPECT_THROW(ExecuteWithAwaitingCleanup([] { throw std::runtime_error("body"); },
                                            [] { throw IoException(); }),
                 IoException);
    // A cleanup that throws also discards the result of a body that succeeded, here 1.
    EXPECT_THROW(ExecuteWithAwaitingCleanup([] { return 1; }, [] { throw IoException(); }),
                 IoException);
}

TEST(ScopedActionTest, RunsOnceWhenItsOwnerEnds)
{
    int runs = 0;
    {
        // A default-constructed holder has nothing to run and ends quietly.
        ScopedAction empty;
        ScopedAction action([&] { ++runs; });
        // Moving hands the action over. If the moved-from holder kept it too, the count after the
        // block would be 2.
        ScopedAction moved(std::move(action));
        EXPECT_EQ(runs, 0);
    }
    EXPECT_EQ(runs, 1);

    int firstRuns = 0;
    int secondRuns = 0;
    {
        ScopedAction target([&] { ++firstRuns; });
        // Assignment first runs the action the target already holds, then takes the new one. The
        // temporary must give its action up, or secondRuns would already be 1 two lines below.
        target = ScopedAction([&] { ++secondRuns; });
        EXPECT_EQ(firstRuns, 1);
        EXPECT_EQ(secondRuns, 0);
    }
    EXPECT_EQ(secondRuns, 1);
}

TEST(ScopedActionTest, ThrowingActionPropagatesFromAssignment)
{
    int laterRuns = 0;
    {
        ScopedAction target([] { throw IoException(); });
        // Here the old action throws out of the assignment as an ordinary exception. The target
        // must not run it again at the end of the block, since an action that throws while its
        // holder is destroyed ends the process.
        EXPECT_THROW(target = ScopedAction([&] { ++laterRuns; }), IoException);
    }
    // The failed assignment did not take the other action, whose own holder then ran it.
    EXPECT_EQ(laterRuns, 1);
}

TEST(ScopedActionDeathTest, ThrowingOrEmptyActionEndsTheProcess)
{
    // The threadsafe style runs the test binary anew for the child process instead of only
    // forking, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts whatever the dying process prints, so only its end is checked.
    EXPECT_DEATH({ ScopedAction action([] { throw IoException(); }); }, "");
    // A holder given an empty function is not the same as a default-constructed one: it ends the
    // process.
    EXPECT_DEATH({ ScopedAction action{std::function<void()>()}; }, "");
}
