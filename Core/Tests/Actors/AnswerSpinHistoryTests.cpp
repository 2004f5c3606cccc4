// When a caller outside the actor system spins for its answer: quick answers keep it spinning,
// late ones make it block at once apart from a probe now and then, and a caught probe brings
// spinning back.

#include "Actors/AnswerSpinHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace AnswerSpinHistoryTestsLocal {

// Runs the calls through a fresh history: each call asks ShouldSpin and, when it spins, records
// whether `caught` says its answer came in time (calls that do not spin record nothing). Returns
// one letter a call: 'S' spun, '-' blocked at once.
std::string Decisions(const std::vector<bool>& caught)
{
    AnswerSpinHistory history;
    std::string decisions;
    for (const bool answer : caught)
    {
        const bool spins = history.ShouldSpin();
        decisions += spins ? 'S' : '-';
        if (spins)
        {
            history.Record(answer);
        }
    }
    return decisions;
}

std::vector<bool> Repeat(bool caught, std::size_t count)
{
    return std::vector<bool>(count, caught);
}

std::vector<bool> Then(std::vector<bool> first, const std::vector<bool>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace AnswerSpinHistoryTestsLocal

using namespace AnswerSpinHistoryTestsLocal;

TEST(AnswerSpinHistoryTest, SpinsWhileAnswersComeInTimeAndRestsAfterLateOnes)
{
    static_assert(AnswerSpinHistory::MissesBeforeRest == 4 && AnswerSpinHistory::ProbeEvery == 16);
    const std::string rest15(15, '-');
    struct Case
    {
        const char* name;
        std::vector<bool> caught;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"quick answers", Repeat(true, 40), std::string(40, 'S')},
        // A caught answer among late ones starts the count of misses again.
        {"a catch now and then", Then(Then(Repeat(false, 3), {true}), Repeat(false, 3)), "SSSSSSS"},
        {"late answers", Repeat(false, 4 + 33), "SSSS" + rest15 + "S" + rest15 + "S" + "-"},
        // The probe that catches its answer makes the next calls spin again.
        {"quick again", Then(Then(Repeat(false, 4 + 15), {true}), Repeat(true, 3)),
         "SSSS" + rest15 + "SSSS"},
        // A probe that misses goes back to rest at once.
        {"probe missed", Then(Repeat(false, 4 + 16), Repeat(true, 3)), "SSSS" + rest15 + "S---"},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(Decisions(test.caught), test.expected) << test.name;
    }
}
