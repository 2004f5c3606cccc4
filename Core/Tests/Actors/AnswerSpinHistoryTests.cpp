// When a caller outside the actor system spins for its answer: quick answers keep it spinning,
// late ones make it block at once apart from a probe now and then, and a caught probe brings
// spinning back. How long it spins: as long as its recent answers took and half as long again,
// within its bounds.

#include "Actors/AnswerSpinHistory.h"
#include "Actors/AnswerSpinLength.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

using Us = std::chrono::microseconds;

// Spins of a fresh AnswerSpinLength (50 to 200 us) for answers that come the given numbers of
// microseconds after the spin starts: a spin catches an answer that comes within it. One entry a
// call: the spin in whole microseconds, '+' caught, '-' missed.
std::vector<std::string> Spins(const std::vector<std::int64_t>& answersUs)
{
    AnswerSpinLength length(Us(50), Us(200));
    std::vector<std::string> spins;
    for (const std::int64_t answer : answersUs)
    {
        const std::chrono::nanoseconds spin = length.Next();
        const bool caught = Us(answer) <= spin;
        spins.push_back(std::to_string(std::chrono::duration_cast<Us>(spin).count()) +
                        (caught ? '+' : '-'));
        if (caught)
        {
            length.Caught(Us(answer));
        }
        else
        {
            length.Missed(spin);
        }
    }
    return spins;
}

std::vector<std::int64_t> Times(std::int64_t us, std::size_t count)
{
    return std::vector<std::int64_t>(count, us);
}

template <typename T>
std::vector<T> Then(std::vector<T> first, const std::vector<T>& second)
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

TEST(AnswerSpinLengthTest, SpinsHalfAsLongAgainAsRecentAnswersWithinItsBounds)
{
    struct Case
    {
        const char* name;
        std::vector<std::int64_t> answersUs;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"quick answers keep the shortest spin", Times(10, 4), {"50+", "50+", "50+", "50+"}},
        // The answer that comes just after the shortest spin is missed once, then caught.
        {"answers just after the shortest spin",
         Times(60, 6),
         {"50-", "75+", "82+", "86+", "88+", "89+"}},
        // Late answers grow the spin to its longest and no further.
        {"slow answers", Times(1000, 7), {"50-", "75-", "112-", "168-", "200-", "200-", "200-"}},
        {"quick again after slow ones",
         Then(Times(1000, 5), Times(10, 5)),
         {"50-", "75-", "112-", "168-", "200-", "200+", "157+", "86+", "50+", "50+"}},
        // One slow call among quick ones costs the shortest spin only: it does not ratchet up.
        {"slow calls among quick ones",
         {10, 1000, 10, 1000, 10, 1000, 10, 1000},
         {"50+", "50-", "75+", "50-", "75+", "50-", "75+", "50-"}},
        {"answers that vary",
         {60, 80, 55, 75, 60, 80, 55, 75},
         {"50-", "75-", "112+", "97+", "105+", "97+", "108+", "95+"}},
    };
    for (const Case& test : cases)
    {
        EXPECT_EQ(Spins(test.answersUs), test.expected) << test.name;
    }
}
