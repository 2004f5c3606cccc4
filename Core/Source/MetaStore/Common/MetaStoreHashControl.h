#pragma once

#include <array>
#include <cstdint>

// The state of the running checksum of the local metadata: key/value pairs read by full
// calculations, the duration of the last one in milliseconds, updates folded in since the store
// was built, and the checksum the last full calculation found.
struct IntegrityCheckData
{
    std::uint64_t checkedKeys = 0;
    std::uint64_t checkDurationMs = 0;
    std::uint64_t processedUpdates = 0;
    std::array<std::uint8_t, 16> checksum{};
};

// A stage that keeps a running checksum of the local metadata.
class MetaStoreHashControl
{
public:
    virtual ~MetaStoreHashControl() = default;

    virtual IntegrityCheckData GetIntegrityCheckData() const = 0;
};
