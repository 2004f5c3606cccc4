#include "Metadata/TieringData/Builder/TieringDataBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Time/SystemTimeProvider.h"

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
constexpr std::int64_t NanosecondsPerDay = SecondsPerDay * 1000000000;
// A write is stamped with the day of ten minutes ago unless the caller asks for the current day.
constexpr std::int64_t NotCurrentOffsetUs = 600000000;

bool HasTieringData(FilespaceVersion version)
{
    return version >= FilespaceVersion::V7;
}

} // namespace

std::uint64_t TruncateToDay(std::int64_t nanoseconds)
{
    std::int64_t days = nanoseconds / NanosecondsPerDay;
    if (nanoseconds % NanosecondsPerDay < 0)
    {
        --days;
    }
    return static_cast<std::uint64_t>(days * SecondsPerDay);
}

TieringDataBuilder::TieringDataBuilder(FilespaceVersion version,
                                       std::shared_ptr<SystemTimeProvider> hubClock)
    : version(version)
    , hubClock(std::move(hubClock))
{}

TieringData TieringDataBuilder::Build(bool current)
{
    if (!HasTieringData(version))
    {
        return TieringData{0};
    }
    std::int64_t micros = hubClock->Now();
    if (!current)
    {
        micros -= NotCurrentOffsetUs;
    }
    // A day before the epoch does not fit the unsigned day and would read as one far ahead,
    // which no later access could ever pass. The hub clock reads the steady clock until its first
    // sample, so a read in the first ten minutes after boot lands here.
    if (micros < 0)
    {
        return TieringData{0};
    }
    return TieringData{TruncateToDay(micros * 1000)};
}

void TieringDataBuilder::InstrumentedIncrement()
{
    THROW_EXCEPTION(InvalidStateException(
        "TieringDataBuilder - InstrumentedIncrement can only be used with Instrumented time"));
}

TieringDataMockBuilder::TieringDataMockBuilder(FilespaceVersion version)
    : version(version)
    , today(TodayProvider().Today())
{
    today.SetInstrumented();
}

TieringData TieringDataMockBuilder::Build(bool)
{
    if (!HasTieringData(version))
    {
        return TieringData{0};
    }
    return TieringData{TruncateToDay(today.Today() * 1000000000)};
}

void TieringDataMockBuilder::InstrumentedIncrement()
{
    today.InstrumentedIncrement();
}

std::shared_ptr<TieringDataBuilderBase> TieringDataBuilderFactory::Build(const Params& params)
{
    switch (params.todayProviderMode)
    {
    case 0:
        return std::make_shared<TieringDataBuilder>(params.version, params.hubClock);
    case 1:
        return std::make_shared<TieringDataMockBuilder>(params.version);
    default:
        THROW_EXCEPTION(InvalidArgumentException("Invalid TodayProviderMode: " +
                                                 std::to_string(params.todayProviderMode)));
    }
}
