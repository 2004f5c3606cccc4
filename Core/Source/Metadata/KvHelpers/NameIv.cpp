/*
 * Turns a name HMAC of whatever length into a fixed-size IV.
 */
#include "Metadata/KvHelpers/NameIv.h"

#include <algorithm>

std::string MakeNameIv(const MemRange& nameHmac)
{
    constexpr std::size_t hmacBytes = 8;
    std::string iv(NameIvSize, '\0');
    // Five input bytes give those five followed by seven zeros.
    const std::size_t taken = std::min(hmacBytes, nameHmac.GetSize());
    if (taken > 0)
    {
        std::copy_n(nameHmac.GetData(), taken, iv.begin());
    }
    return iv;
}
