/*
 * Checks MetaStoreProcedure as the stage that registers procedures, runs them within limits and
 * keeps count of their calls and time. The fixture links it above a recording stage, so a settings
 * change can be followed through to the stage below. Time comes from a manual clock shared with
 * the stage: procedures advance it while they run, which makes durations and budgets exact without
 * waiting.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "MetaStore/MetaStore/MetaStoreProcedure.h"
#include "ProcedureTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ProcedureStageTestLocal {

using namespace ProcedureTest;
// KeyStoreTestSupport.h, which a neighbour in the unity batch may include, has a Records too.
using ProcedureTest::Records;

namespace {

// A stage below the procedure stage that records the settings it is told of.
class SettingsRecorder : public MetaStoreStage, public StageConfigObserver
{
public:
    SettingsRecorder()
        : MetaStoreStage(Logger("MetaStore"), "Recorder", 0)
    {}

    void OnSettingsChanged(const Config::SettingList& settings) override
    {
        // The whole list is kept for each notification, so tests can check how many arrived as
        // well as what they contained.
        received.push_back(settings);
    }

    std::vector<Config::SettingList> received;
};

class ProcedureStageTest : public ::testing::Test
{
protected:
    ProcedureStageTest()
    {
        // The links must agree in both directions: the recorder is the stage's lower neighbour,
        // and the stage is the recorder's upper one. Init follows once both are set.
        stage.Link(nullptr, nullptr, &recorder, nullptr);
        recorder.Link(nullptr, &stage, nullptr, nullptr);
        stage.Init();
    }

    ~ProcedureStageTest() override
    {
        // Members are destroyed in reverse order, so the recorder goes before the stage. Unlinking
        // first keeps either from holding a pointer to a neighbour that is gone.
        stage.Unlink();
        recorder.Unlink();
    }

    // Runs a procedure that reports whether its time budget is spent after the clock moved on.
    bool TimeUpAfter(std::chrono::milliseconds elapsed)
    {
        bool timeUp = false;
        // Registering a name twice is refused, so each call needs a fresh one. The body refers to
        // locals of this call, and the procedure must not be invoked again after it returns.
        const std::string name = "Clock" + std::to_string(++clockProcedures);
        stage.RegisterProcedure(name, [&](StageProcContext* context, const ProcParams&) {
            // The clock moves inside the body because only time that passes during the call can
            // use up its budget.
            clock->Advance(elapsed);
            timeUp = context->IsTimeUp();
        });
        stage.InvokeProc(ProcParams(name, Tuple(), Tuple()), ProcOrigin::Local);
        return timeUp;
    }

    // Declared before the stage, whose initializer takes this pointer.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MetaStoreProcedure stage{Logger("MetaStore"), clock};
    SettingsRecorder recorder;
    int clockProcedures = 0;
};

// A procedure that returns the records of its argument's count as one range, within the call's
// limits, and reports where to resume.
void ListProcedure(StageProcContext* context, const ProcParams& params)
{
    const auto count = params.args.Get(0).ScalarAsUint64();
    // The list ends with this function, while callers read the result later, so AddResult has to
    // keep its own copy of the records.
    ListIterator records(Records(count));
    const AddResultOutcome outcome = context->AddResult(BoxedRange(AppKey("k00"), AppKey("k99")),
                                                        AppKey("k00"), &records, true, false);
    context->SetStatus(MakeTuple(std::uint32_t(outcome.truncated ? 1 : 0)));
    // Without a resume key the result is an empty tuple, which tells a complete answer from a cut
    // one.
    context->SetResult(outcome.resumeKey.HasKey() ? outcome.resumeKey.GetKey() : ConstTuple());
}

TEST_F(ProcedureStageTest, CallsRunWithTheLimitsOfTheirParameters)
{
    stage.RegisterProcedure("List", ListProcedure);
    // The keys "k00" to "k07" have equal length and the values are the same, so one record's size
    // holds for all eight.
    const std::uint64_t recordSize = Records(1)[0].GetByteSize();
    struct Case
    {
        std::uint64_t maxSize;
        std::uint64_t maxKeys;
        std::size_t expected;
        const char* resume;
    };
    // The resume key is the last record returned: 5 keys end at "k04", and room for exactly 3
    // records ends at "k02". The size limit therefore still admits the record that fills it. An
    // empty resume text marks the case that is not cut.
    for (const Case& limits : {Case{ProcParams::Unlimited, ProcParams::Unlimited, 8, ""},
                               Case{ProcParams::Unlimited, 5, 5, "k04"},
                               Case{3 * recordSize, ProcParams::Unlimited, 3, "k02"}})
    {
        SCOPED_TRACE(limits.expected);
        StageProcResult result =
            stage.InvokeProc(ProcParams("List", MakeTuple(std::uint64_t(8)), Tuple(),
                                        limits.maxSize, limits.maxKeys),
                             ProcOrigin::Local);
        ASSERT_EQ(result.data.size(), 1u);
        EXPECT_EQ(Keys(*result.data[0].GetData()).size(), limits.expected);
        const bool truncated = limits.resume[0] != '\0';
        EXPECT_EQ(Text(result.status), Text(MakeTuple(std::uint32_t(truncated ? 1 : 0))));
        EXPECT_EQ(Text(result.result),
                  truncated ? Text(MakeTuple(std::string(limits.resume))) : Text(Tuple()));
    }
}

TEST_F(ProcedureStageTest, DuplicateOrEmptyRegistrationIsRefusedAndChangesNothing)
{
    int firstCalls = 0;
    stage.RegisterProcedure("Proc", [&](StageProcContext*, const ProcParams&) { ++firstCalls; });
    EXPECT_EQ(ThrownMessage<InternalErrorException>([&] {
                  stage.RegisterProcedure("Proc", [](StageProcContext*, const ProcParams&) {});
              }),
              "A procedure with this name is already registered.");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { stage.RegisterProcedure("Empty", StageProcDefinition()); }),
              "A stored procedure needs a body.");

    stage.InvokeProc(ProcParams("Proc", Tuple(), Tuple()), ProcOrigin::Local);
    // One call of the first body shows that the refused registration did not replace it.
    EXPECT_EQ(firstCalls, 1);
    // A registered procedure is listed even before its first call, so a missing entry means the
    // name was never taken.
    EXPECT_EQ(stage.GetPerformance().procedures.count("Empty"), 0u);
    // The refused name is still free.
    stage.RegisterProcedure("Empty", [](StageProcContext*, const ProcParams&) {});
}

TEST_F(ProcedureStageTest, UnknownProcedureIsNotImplementedAndNothingIsCounted)
{
    stage.RegisterProcedure("Known", [](StageProcContext*, const ProcParams&) {});
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  stage.InvokeProc(ProcParams("Unknown", Tuple(), Tuple()), ProcOrigin::Local);
              }),
              "Stored procedure does not exist");
    const ProcPerformance performance = stage.GetPerformance();
    // The lookup fails before anything is counted. The single entry below belongs to "Known",
    // which was registered but not called.
    EXPECT_EQ(performance.totalCalls, 0u);
    EXPECT_EQ(performance.procedures.size(), 1u);
}

TEST_F(ProcedureStageTest, ProcedureFailingOnMalformedArgumentsIsCountedAndReturnsNothing)
{
    bool addedRange = false;
    stage.RegisterProcedure("Strict", [&](StageProcContext* context, const ProcParams& params) {
        // Time passes and a range is added before the failure, so the test covers a procedure that
        // breaks off halfway. The 7 ms must appear as 7000 microseconds although no result is
        // returned.
        clock->Advance(std::chrono::milliseconds(7));
        ListIterator records(Records(2));
        context->AddResult(BoxedRange(AppKey("k00"), AppKey("k99")), AppKey("k00"), &records, true,
                           false);
        addedRange = true;
        // The count it needs is missing from its arguments.
        params.args.Get(0);
    });
    // The exception of the body reaches the caller with its own type, not wrapped in another one.
    EXPECT_THROW(stage.InvokeProc(ProcParams("Strict", Tuple(), Tuple()), ProcOrigin::Local),
                 std::out_of_range);
    EXPECT_TRUE(addedRange);

    const ProcPerformance performance = stage.GetPerformance();
    EXPECT_EQ(performance.totalCalls, 1u);
    EXPECT_EQ(performance.totalMicroseconds, 7000u);
    EXPECT_EQ(performance.procedures.at("Strict").calls, 1u);
    EXPECT_EQ(performance.procedures.at("Strict").microseconds, 7000u);
}

TEST_F(ProcedureStageTest, PerformanceSumsEveryProcedure)
{
    EXPECT_EQ(stage.GetPerformance().totalCalls, 0u);
    EXPECT_EQ(stage.GetPerformance().totalMicroseconds, 0u);
    EXPECT_TRUE(stage.GetPerformance().procedures.empty());

    stage.RegisterProcedure("A", [&](StageProcContext*, const ProcParams&) {
        clock->Advance(std::chrono::milliseconds(2));
    });
    stage.RegisterProcedure("B", [&](StageProcContext*, const ProcParams&) {
        clock->Advance(std::chrono::milliseconds(5));
    });
    for (const char* name : {"A", "A", "B"})
    {
        stage.InvokeProc(ProcParams(name, Tuple(), Tuple()), ProcOrigin::Local);
    }
    const ProcPerformance performance = stage.GetPerformance();
    EXPECT_EQ(performance.totalCalls, 3u);
    // Two calls of "A" at 2 ms and one of "B" at 5 ms give 9 ms, or 9000 microseconds, of which
    // "A" accounts for 4000.
    EXPECT_EQ(performance.totalMicroseconds, 9000u);
    EXPECT_EQ(performance.procedures.at("A").calls, 2u);
    EXPECT_EQ(performance.procedures.at("A").microseconds, 4000u);
    EXPECT_EQ(performance.procedures.at("B").calls, 1u);
}

TEST_F(ProcedureStageTest, TimeBudgetComesOnlyFromTheSettingsNotification)
{
    // Until a setting arrives there is no budget at all, so even a year does not exhaust it.
    EXPECT_FALSE(TimeUpAfter(std::chrono::hours(24 * 365)));

    // The full name has to match. The same ending under another prefix leaves the time unlimited.
    stage.OnSettingsChanged({Config::Setting("Other.ServerMaxProcessingTime", std::uint32_t(0))});
    EXPECT_FALSE(TimeUpAfter(std::chrono::hours(1)));

    stage.OnSettingsChanged(
        {Config::Setting("MetaStore.ServerMaxProcessingTime", std::uint32_t(0))});
    // A budget of 0 is spent at once; it does not mean unlimited.
    EXPECT_TRUE(TimeUpAfter(std::chrono::milliseconds(0)));

    // A later setting overrides an earlier one.
    stage.OnSettingsChanged(
        {Config::Setting("MetaStore.ServerMaxProcessingTime", std::uint32_t(10)),
         Config::Setting("MetaStore.ServerMaxProcessingTime", std::uint32_t(50))});
    // The budget in force is 50, as the 10 before it in the same list is overridden. It counts as
    // spent on reaching the limit: 49 ms is within it, 50 ms is not.
    EXPECT_FALSE(TimeUpAfter(std::chrono::milliseconds(49)));
    EXPECT_TRUE(TimeUpAfter(std::chrono::milliseconds(50)));

    // The stage below is told of all three changes, including the one this stage had no use for.
    EXPECT_EQ(recorder.received.size(), 3u);
}

TEST_F(ProcedureStageTest, MalformedBudgetIsLoggedAndTheSettingsStillReachTheStageBelow)
{
    // A valid budget comes first, so the test can tell keeping the old value from falling back to
    // none.
    stage.OnSettingsChanged(
        {Config::Setting("MetaStore.ServerMaxProcessingTime", std::uint32_t(20))});
    LogCapture capture("MetaStore.Procedure");
    const Config::SettingList settings = {
        Config::Setting("MetaStore.ServerMaxProcessingTime", std::string("soon")),
        Config::Setting("MetaStore.CacheSize", std::uint64_t(5)),
    };
    stage.OnSettingsChanged(settings);

    EXPECT_TRUE(capture.Contains(LogLevel::Error, "MetaStore.ServerMaxProcessingTime"));
    EXPECT_EQ(stage.GetMaxProcessingTime(), 20);
    ASSERT_EQ(recorder.received.size(), 2u);
    // The list arrives below unchanged, with the malformed entry still in it, so a bad value here
    // does not keep "MetaStore.CacheSize" from the next stage.
    EXPECT_EQ(recorder.received.back(), settings);
}

} // namespace

} // namespace ProcedureStageTestLocal
