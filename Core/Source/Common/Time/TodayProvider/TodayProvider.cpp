/*
 * Answers which UTC day it is, either by flooring the system clock's seconds to the start of the
 * day or from a stored day that InstrumentedIncrement moves on, which needs SetInstrumented first.
 */
#include "Common/Time/TodayProvider/TodayProvider.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"

TodayProvider::TodayProvider(std::int64_t today)
    : today(today)
{}

std::int64_t TodayProvider::Today() const
{
    if (mode == Mode::Instrumented)
    {
        return today;
    }
    return FloorToDay(NowSeconds());
}

void TodayProvider::InstrumentedIncrement()
{
    if (mode == Mode::SystemTime)
    {
        THROW_EXCEPTION(InvalidStateException(
            "TodayProvider - InstrumentedIncrement used with SystemTime mode"));
    }
    today = AddDaysClamped(today, 1);
}

void TodayProvider::SetInstrumented()
{
    mode = Mode::Instrumented;
}
