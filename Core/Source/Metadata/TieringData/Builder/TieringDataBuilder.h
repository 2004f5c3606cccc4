#pragma once

#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Time/TodayProvider/TodayProvider.h"
#include "Metadata/FileMetadata.h"

#include <cstdint>
#include <memory>

class SystemTimeProvider;

// The day of a file's last access (seconds since the Unix epoch at the start of a UTC day) that
// file metadata carries from filespace version 7 on; 0 below it.
class TieringDataBuilderBase
{
public:
    virtual ~TieringDataBuilderBase() = default;

    // Today's tiering data; with `current` false, the day of ten minutes ago. No day (0) for a
    // time before the epoch.
    virtual TieringData Build(bool current) = 0;
    // Moves an instrumented day counter on by one day.
    virtual void InstrumentedIncrement() = 0;
};

// The start of the UTC day that holds the time (nanoseconds since the Unix epoch), in seconds;
// rounds toward minus infinity for times before the epoch.
std::uint64_t TruncateToDay(std::int64_t nanoseconds);

// Takes the day from the hub clock.
class TieringDataBuilder : public TieringDataBuilderBase
{
public:
    TieringDataBuilder(FilespaceVersion version, std::shared_ptr<SystemTimeProvider> hubClock);

    TieringData Build(bool current) override;
    // Throws InvalidStateException "TieringDataBuilder - InstrumentedIncrement can only be used
    // with Instrumented time".
    void InstrumentedIncrement() override;

private:
    FilespaceVersion version;
    std::shared_ptr<SystemTimeProvider> hubClock;
};

// Takes the day from its own day counter, started at today's date and moved on only by
// InstrumentedIncrement; `current` is ignored.
class TieringDataMockBuilder : public TieringDataBuilderBase
{
public:
    explicit TieringDataMockBuilder(FilespaceVersion version);

    TieringData Build(bool current) override;
    void InstrumentedIncrement() override;

private:
    FilespaceVersion version;
    TodayProvider today;
};

class TieringDataBuilderFactory
{
public:
    struct Params
    {
        std::shared_ptr<SystemTimeProvider> hubClock;
        FilespaceVersion version;
        std::uint32_t todayProviderMode = 0; // 0 system time, 1 instrumented time
    };

    // Throws InvalidArgumentException "Invalid TodayProviderMode: " and the mode for a mode other
    // than 0 and 1.
    static std::shared_ptr<TieringDataBuilderBase> Build(const Params& params);
};
