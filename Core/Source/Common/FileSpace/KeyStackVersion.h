#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

// The format version of a filespace's key layout. It fixes the stored widths of node ids and
// version counters: below V3 they take 2 and 6 bytes, from V3 on 4 and 8 bytes. Values compare as
// numbers and print as their decimal number.
class KeyStackVersion
{
public:
    static const KeyStackVersion V0; // not known yet
    static const KeyStackVersion V1;
    static const KeyStackVersion V2;
    static const KeyStackVersion V3;

    constexpr KeyStackVersion() = default;
    constexpr explicit KeyStackVersion(std::uint16_t value)
        : value_(value)
    {}

    constexpr std::uint16_t GetValue() const { return value_; }

    // Whether node ids and version counters take their wide stored form (4 and 8 bytes).
    constexpr bool HasWideIds() const { return value_ >= 3; }

    std::string ToString() const;

    friend constexpr auto operator<=>(KeyStackVersion, KeyStackVersion) = default;

private:
    std::uint16_t value_ = 0;
};

inline constexpr KeyStackVersion KeyStackVersion::V0{0};
inline constexpr KeyStackVersion KeyStackVersion::V1{1};
inline constexpr KeyStackVersion KeyStackVersion::V2{2};
inline constexpr KeyStackVersion KeyStackVersion::V3{3};

std::ostream& operator<<(std::ostream& stream, KeyStackVersion version);

namespace KeyStackVersionInternal {
// Constant-initialised, so reading it costs no initialisation guard.
inline std::atomic<std::uint16_t> current{0};
} // namespace KeyStackVersionInternal

// The process-wide key-stack version, V0 until the filespace set-up writes it. Every
// width-dependent operation on versions, node ids and file ids reads it at the moment of the call.
// The metadata store proxy writes it when the hub answers "GetVersion" while other actors read
// it on their threads, so it is one atomic cell; loads and stores are relaxed, as nothing else is
// published through it: a reader sees the old version or the new one.
inline KeyStackVersion CurrentKeyStackVersion()
{
    return KeyStackVersion(KeyStackVersionInternal::current.load(std::memory_order_relaxed));
}

inline void SetCurrentKeyStackVersion(KeyStackVersion version)
{
    KeyStackVersionInternal::current.store(version.GetValue(), std::memory_order_relaxed);
}
