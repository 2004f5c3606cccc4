// The cost of a log call beside the logging library's own calls: a record that the level drops,
// and a record written to a channel that discards it (formatting the text is the cost measured).

#include "Common/Log/Logger.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <benchmark/benchmark.h>

#include <string>

namespace LoggerBenchLocal {

// A logger whose records go to a channel that discards them, synchronously.
const Logger& BenchLogger(LogLevel level)
{
    static const Logger logger = [] {
        const Logger created("LoggerBench");
        created.GetPocoLogger().setChannel(new Poco::NullChannel);
        return created;
    }();
    SetLogLevel("LoggerBench", static_cast<int>(level));
    return logger;
}

void DroppedByLevel(benchmark::State& state)
{
    const auto& log = BenchLogger(LogLevel::Info);
    for (auto _ : state)
    {
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Block ", 42, " of ", 1000, " written");
        }
    }
}
BENCHMARK(DroppedByLevel);

void RawDroppedByLevel(benchmark::State& state)
{
    auto& logger = BenchLogger(LogLevel::Info).GetPocoLogger();
    for (auto _ : state)
    {
        if (logger.debug())
        {
            logger.debug("Block " + std::to_string(42) + " of " + std::to_string(1000) +
                         " written");
        }
    }
}
BENCHMARK(RawDroppedByLevel);

void Written(benchmark::State& state)
{
    const auto& log = BenchLogger(LogLevel::Info);
    for (auto _ : state)
    {
        log.Log(LogLevel::Info, "Block ", 42, " of ", 1000, " written");
    }
}
BENCHMARK(Written);

void RawWritten(benchmark::State& state)
{
    auto& logger = BenchLogger(LogLevel::Info).GetPocoLogger();
    for (auto _ : state)
    {
        logger.information("Block " + std::to_string(42) + " of " + std::to_string(1000) +
                           " written");
    }
}
BENCHMARK(RawWritten);

} // namespace LoggerBenchLocal
