#pragma once

#include <cstdint>

namespace FileStore {

// The options a caller may give one data request.
enum class RequestOption : std::int32_t
{
    None = 0,
    // Keep the blocks the request touches pinned in the local block cache.
    Pin = 2,
};

// The options of one data request: a flag word built from RequestOption values. Only the Pin
// bit means anything to the file stores; other bits are carried and ignored. A plain value.
struct RequestOptions
{
    constexpr RequestOptions() = default;
    // Implicit, so that a caller may pass RequestOption::Pin where options are asked for.
    constexpr RequestOptions(RequestOption option)
        : flags(static_cast<std::int32_t>(option))
    {}
    constexpr explicit RequestOptions(std::int32_t flagWord)
        : flags(flagWord)
    {}

    constexpr bool Has(RequestOption option) const
    {
        return (flags & static_cast<std::int32_t>(option)) != 0;
    }

    friend constexpr bool operator==(const RequestOptions&, const RequestOptions&) = default;

    std::int32_t flags = 0;
};

} // namespace FileStore
