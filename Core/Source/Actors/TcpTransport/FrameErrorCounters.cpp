#include "Actors/TcpTransport/FrameErrorCounters.h"

#include "Common/Log/Logger.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace FrameErrorCountersLocal {

struct Kind
{
    const char* listingKey;
    const char* logSuffix;
};

constexpr std::array<Kind, 7> kinds = {{
    {"noBody", " messages without body"},
    {"headerTooShort", " messages with too short header"},
    {"invalidMessageType", " messages with invalid type"},
    {"bodyTooLong", " too long messages"},
    {"invalidOptHeader", " messages with invalid header"},
    {"invalidHeaderLength", " messages with invalid length"},
    {"invalidCompressedBody", " messages with invalid compressed body"},
}};

constexpr std::uint64_t logEvery = 25;

std::array<std::atomic<std::uint64_t>, kinds.size()>& Counters()
{
    static std::array<std::atomic<std::uint64_t>, kinds.size()> counters{};
    return counters;
}

} // namespace FrameErrorCountersLocal

void FrameErrorCounters::Count(FrameError error)
{
    using namespace FrameErrorCountersLocal;
    const auto index = static_cast<std::size_t>(error);
    const std::uint64_t before = Counters()[index].fetch_add(1, std::memory_order_relaxed);
    if (before % logEvery != 0)
    {
        return;
    }
    Logger& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Error))
    {
        log.Log(LogLevel::Error, "Received ", before + 1, kinds[index].logSuffix);
    }
}

std::uint64_t FrameErrorCounters::Get(FrameError error)
{
    return FrameErrorCountersLocal::Counters()[static_cast<std::size_t>(error)].load(
        std::memory_order_relaxed);
}

const char* FrameErrorCounters::ListingKey(FrameError error)
{
    return FrameErrorCountersLocal::kinds[static_cast<std::size_t>(error)].listingKey;
}
