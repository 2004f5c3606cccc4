/*
 * Drives the request window of CongestionControl through sequences of successes and failures and
 * compares it with values worked out by hand. The control holds the window and its limits, while
 * the strategy it owns decides how Increase and Decrease move it: AIMDStrategy adds and divides,
 * NoCongestionControl leaves it alone. The window is kept as a fraction and read as a whole
 * number, rounded down, so most tests take several steps before a change shows. The tests also
 * cover changing the maximum or the strategy midway, and the parameter check that keeps the window
 * finite.
 */
#include "ObjectStore/ObjectStoreScheduler/CongestionControl.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <boost/numeric/conversion/cast.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace CongestionControlTestLocal {

// The scheduler's defaults: minimum 1, maximum 64, addend 0.1, factor 2.
CongestionControl MakeDefault()
{
    return CongestionControl(1, 64, std::make_unique<AIMDStrategy>(0.1, 2.0));
}

} // namespace CongestionControlTestLocal

using namespace CongestionControlTestLocal;

TEST(CongestionControlTest, TenSuccessesGainOneRequestAndAFailureHalves)
{
    CongestionControl control = MakeDefault();
    EXPECT_EQ(32u, control.GetWindow());
    // Nine additions of 0.1 make 32.9, which still reads as 32; the tenth brings 33.
    for (int i = 0; i < 9; ++i)
    {
        control.Increase();
    }
    EXPECT_EQ(32u, control.GetWindow());
    control.Increase();
    EXPECT_EQ(33u, control.GetWindow());
    // 33 halves to 16.5, which reads as 16.
    control.Decrease();
    EXPECT_EQ(16u, control.GetWindow());
}

TEST(CongestionControlTest, WindowStaysBetweenMinimumAndMaximum)
{
    CongestionControl control = MakeDefault();
    // Five halvings take 32 down to 1 (16, 8, 4, 2, 1); the other five push against the minimum.
    for (int i = 0; i < 10; ++i)
    {
        control.Decrease();
    }
    EXPECT_EQ(1u, control.GetWindow());

    // 1.5 halves to 0.75, which the floor raises to 1; a further success starts from there.
    CongestionControl fractional(1, 64, std::make_unique<AIMDStrategy>(0.5, 2.0));
    // Far more halvings than needed to reach 1, so the window rests on the minimum before the
    // fractions are tried.
    for (int i = 0; i < 100; ++i)
    {
        fractional.Decrease();
    }
    fractional.Increase();
    EXPECT_EQ(1u, fractional.GetWindow()); // 1.5
    fractional.Decrease();
    fractional.Increase();
    EXPECT_EQ(1u, fractional.GetWindow()); // 1 + 0.5, not 0.75 + 0.5
    fractional.Increase();
    EXPECT_EQ(2u, fractional.GetWindow());

    // From 1 it takes about 630 additions of 0.1 to reach 64, so the rest of the thousand meet the
    // maximum.
    for (int i = 0; i < 1000; ++i)
    {
        control.Increase();
    }
    EXPECT_EQ(64u, control.GetWindow());
    control.Increase();
    EXPECT_EQ(64u, control.GetWindow());
}

TEST(CongestionControlTest, InitialWindowIsHalfTheMaximum)
{
    // Pairs of maximum and expected start. 3 gives 1 by rounding down, 1 gives 1 because the
    // minimum lifts the half, and 0 gives 0: where the limits cross, the maximum wins over the
    // minimum of 1, and the constructor does not refuse it.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {
        {64, 32}, {3, 1}, {2, 1}, {1, 1}, {0, 0}};
    for (const auto& [maximum, expected] : cases)
    {
        CongestionControl control(1, maximum, std::make_unique<AIMDStrategy>(0.1, 2.0));
        EXPECT_EQ(expected, control.GetWindow()) << maximum;
    }
}

TEST(CongestionControlTest, SetMaxRequestsCapsAndNeverRaises)
{
    CongestionControl control = MakeDefault();
    control.SetMaxRequests(10);
    EXPECT_EQ(10u, control.GetWindow());
    EXPECT_EQ(10u, control.GetMaxRequests());
    // Raising the maximum gives room but no requests; the window stays at 10 until successes earn
    // more.
    control.SetMaxRequests(100);
    EXPECT_EQ(10u, control.GetWindow());
    EXPECT_EQ(100u, control.GetMaxRequests());
    // Climbing again from the cap (ten additions of 0.1 to 10 fall just short of 11).
    for (int i = 0; i < 11; ++i)
    {
        control.Increase();
    }
    EXPECT_EQ(11u, control.GetWindow());
}

TEST(CongestionControlTest, SetMaxRequestsBelowMinimumIsRefusedAndChangesNothing)
{
    CongestionControl control = MakeDefault();
    // Two successes leave 32.2, which reads as 32. This hidden fraction is what the end of the
    // test looks for.
    control.Increase();
    control.Increase();
    try
    {
        control.SetMaxRequests(0);
        FAIL() << "no exception";
    }
    catch (const InvalidArgumentException& error)
    {
        // The wrapper gives access to the message and its arguments separately. The arguments are
        // the minimum and the maximum in force, 1 and 64, not the refused 0. A cast to a reference
        // throws if the exception is of another kind, which fails the test.
        const auto& details = dynamic_cast<const ExceptionWrapperBase&>(error);
        EXPECT_STREQ("Max requests cannot be smaller than min requests.", details.GetWhat());
        EXPECT_EQ((std::vector<std::string>{"1", "64"}), details.arguments);
    }
    EXPECT_EQ(64u, control.GetMaxRequests());
    // The fractional part survived: eight more successes reach 33.
    for (int i = 0; i < 8; ++i)
    {
        control.Increase();
    }
    EXPECT_EQ(33u, control.GetWindow());
}

TEST(CongestionControlTest, NoCongestionControlStaysAtTheMaximum)
{
    // With the same limits as the other tests the start is the full maximum, not half of it.
    CongestionControl control(1, 64, std::make_unique<NoCongestionControl>());
    EXPECT_EQ(64u, control.GetWindow());
    for (int i = 0; i < 5; ++i)
    {
        control.Decrease();
        control.Decrease();
        control.Increase();
    }
    EXPECT_EQ(64u, control.GetWindow());
    control.SetMaxRequests(8);
    EXPECT_EQ(8u, control.GetWindow());
    control.SetMaxRequests(64);
    // Neither the higher maximum nor a success brings the window back from 8, as this strategy
    // does not grow it.
    control.Increase();
    EXPECT_EQ(8u, control.GetWindow());
}

TEST(CongestionControlTest, SetStrategyKeepsTheWindow)
{
    CongestionControl control = MakeDefault();
    control.Decrease(); // 16
    // The new strategy works on from the window it finds: 16 + 1 = 17, and 17 / 4 = 4.25, which
    // reads as 4.
    control.SetStrategy(std::make_unique<AIMDStrategy>(1.0, 4.0));
    EXPECT_EQ(16u, control.GetWindow());
    control.Increase();
    EXPECT_EQ(17u, control.GetWindow());
    control.Decrease();
    EXPECT_EQ(4u, control.GetWindow());

    // Unlike a control built with this strategy, which starts at its maximum, one switched to it
    // stays where it was.
    control.SetStrategy(std::make_unique<NoCongestionControl>());
    EXPECT_EQ(4u, control.GetWindow());
    control.Increase();
    EXPECT_EQ(4u, control.GetWindow());
}

TEST(CongestionControlTest, WindowOutOfRangeFailsToConvert)
{
    // Only reachable with values that CheckValues refuses: a factor of 0 makes it infinite.
    CongestionControl control(1, 64, std::make_unique<AIMDStrategy>(0.1, 0.0));
    // 32 / 0.0 is infinity in floating point. The decrease itself goes through; the error comes
    // when GetWindow converts the value to an integer.
    control.Decrease();
    EXPECT_THROW(control.GetWindow(), boost::numeric::bad_numeric_cast);
}

TEST(CongestionControlTest, CheckValuesRefusesWhatWouldLeaveTheRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double addend;
        double factor;
        bool valid;
    };
    // Accepted are a finite addend above 0 and a finite factor above 1; both bounds themselves are
    // refused, since 0 would not grow the window and 1.0 would not shrink it. NaN needs its own
    // rows because every ordered comparison with it is false, so a check written as "refuse if too
    // small" would let it pass.
    const std::vector<Case> cases = {
        {0.1, 2.0, true},   {1e-9, 1.0001, true}, {5, 100, true},     {0, 2.0, false},
        {-0.1, 2.0, false}, {inf, 2.0, false},    {nan, 2.0, false},  {0.1, 1.0, false},
        {0.1, 0.5, false},  {0.1, 0.0, false},    {0.1, -2.0, false}, {0.1, inf, false},
        {0.1, nan, false},
    };
    for (const Case& c : cases)
    {
        if (c.valid)
        {
            EXPECT_NO_THROW(AIMDStrategy::CheckValues(c.addend, c.factor))
                << c.addend << " " << c.factor;
        }
        else
        {
            EXPECT_THROW(AIMDStrategy::CheckValues(c.addend, c.factor), InvalidArgumentException)
                << c.addend << " " << c.factor;
        }
    }
}
