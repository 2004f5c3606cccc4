#include "Metadata/TieringData/Builder/TieringDataBuilder.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Time/SystemTimeProvider.h"
#include "Common/Time/TodayProvider/TodayProvider.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

// A steady clock that stands still, so the hub clock reads exactly the last sample.
class StoppedClock : public MonotonicClockBase
{
public:
    std::int64_t Now() override { return 1; }
    std::int64_t GetSyncTime() override { return syncTime; }
    void SetSyncTime(std::int64_t time) override { syncTime = time; }

private:
    std::int64_t syncTime = 0;
};

std::shared_ptr<SystemTimeProvider> HubClockAt(std::int64_t micros)
{
    auto clock =
        std::make_shared<SystemTimeProvider>("StorageTieringTimeProvider", [](const std::string&) {
            return std::make_unique<StoppedClock>();
        });
    clock->SyncHubTime({micros, 0});
    return clock;
}

constexpr std::int64_t Day = 86400;
constexpr std::int64_t SomeDay = 19700 * Day; // a midnight, in seconds
constexpr std::int64_t Minute = 60 * 1000000; // in microseconds

TEST(TieringDataBuilderTest, DayOfTheHubClockAroundMidnight)
{
    const struct
    {
        std::int64_t sinceMidnightUs;
        std::uint64_t current;
        std::uint64_t earlier;
    } cases[] = {
        {5 * Minute, SomeDay, SomeDay - Day},
        {10 * Minute, SomeDay, SomeDay},
        {10 * Minute - 1, SomeDay, SomeDay - Day},
        {-1, SomeDay - Day, SomeDay - Day},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sinceMidnightUs);
        TieringDataBuilder builder(FilespaceVersion::V7,
                                   HubClockAt(SomeDay * 1000000 + c.sinceMidnightUs));
        EXPECT_EQ(builder.Build(true).lastAccessDay, c.current);
        EXPECT_EQ(builder.Build(false).lastAccessDay, c.earlier);
    }
}

// A hub clock without a sample reads the steady clock, which starts near 0: in its first ten
// minutes the day of ten minutes earlier lies before the epoch, which has no day to record.
TEST(TieringDataBuilderTest, ATimeBeforeTheEpochGivesNoDay)
{
    for (const std::int64_t micros : {std::int64_t{0}, 5 * Minute, 10 * Minute - 1})
    {
        SCOPED_TRACE(micros);
        TieringDataBuilder builder(FilespaceVersion::V7, HubClockAt(micros));
        EXPECT_EQ(builder.Build(false).lastAccessDay, 0u);
        EXPECT_EQ(builder.Build(true).lastAccessDay, 0u);
    }
}

TEST(TieringDataBuilderTest, DayTruncationRoundsDownBeforeTheEpoch)
{
    EXPECT_EQ(TruncateToDay(0), 0u);
    EXPECT_EQ(TruncateToDay(Day * 1000000000 - 1), 0u);
    EXPECT_EQ(TruncateToDay(-1), static_cast<std::uint64_t>(-Day));
}

TEST(TieringDataBuilderTest, VersionSixHasNoTieringData)
{
    TieringDataBuilder builder(FilespaceVersion::V6, HubClockAt(SomeDay * 1000000));
    EXPECT_EQ(builder.Build(true).lastAccessDay, 0u);
    TieringDataMockBuilder mock(FilespaceVersion::V6);
    EXPECT_EQ(mock.Build(true).lastAccessDay, 0u);
    EXPECT_EQ(TieringData{86400}.ToString(), "TieringData(lastAccessDay=86400)");
}

TEST(TieringDataBuilderTest, InstrumentedCounterMovesByExplicitCalls)
{
    const auto builder = TieringDataBuilderFactory::Build({nullptr, FilespaceVersion::V7, 1});
    const auto& built = *builder;
    EXPECT_EQ(typeid(built), typeid(TieringDataMockBuilder));
    const std::uint64_t today = builder->Build(true).lastAccessDay;
    EXPECT_EQ(static_cast<std::int64_t>(today), TodayProvider().Today());
    EXPECT_EQ(builder->Build(false).lastAccessDay, today);
    builder->InstrumentedIncrement();
    EXPECT_EQ(builder->Build(true).lastAccessDay, today + Day);
}

TEST(TieringDataBuilderTest, FactoryModes)
{
    const auto hub =
        TieringDataBuilderFactory::Build({HubClockAt(SomeDay * 1000000), FilespaceVersion::V7, 0});
    const auto& built = *hub;
    EXPECT_EQ(typeid(built), typeid(TieringDataBuilder));
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { hub->InstrumentedIncrement(); }),
              "TieringDataBuilder - InstrumentedIncrement can only be used with Instrumented time");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] {
                  TieringDataBuilderFactory::Build({nullptr, FilespaceVersion::V7, 2});
              }),
              "Invalid TodayProviderMode: 2");
}

} // namespace
