#include "Actors/TcpTransport/FrameErrorCounters.h"

#include "Common/Log/CoalescingLogger.h"
#include "Common/Log/Logger.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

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
    const std::uint64_t count = Counters()[index].fetch_add(1, std::memory_order_relaxed) + 1;
    GetRefusalLog().Log(LogLevel::Error,
                        std::string("Refused") + kinds[index].logSuffix + ", count", count);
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
