#include "ConfigManager/FormatDataSize.h"

#include <array>

std::string FormatDataSize(uint64_t bytes, bool decimal)
{
    static constexpr std::array<const char*, 7> BinaryUnits = {"B",   "KiB", "MiB", "GiB",
                                                               "TiB", "PiB", "EiB"};
    static constexpr std::array<const char*, 7> DecimalUnits = {"B",  "KB", "MB", "GB",
                                                                "TB", "PB", "EB"};
    const auto& units = decimal ? DecimalUnits : BinaryUnits;
    const uint64_t base = decimal ? 1000 : 1024;

    size_t unit = 0;
    while (bytes != 0 && bytes % base == 0 && unit + 1 < units.size())
    {
        bytes /= base;
        ++unit;
    }
    return std::to_string(bytes) + units[unit];
}
