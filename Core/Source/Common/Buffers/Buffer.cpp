#include "Common/Buffers/Buffer.h"

#include <algorithm>
#include <cstring>

int Buffer::Compare(const MemRange& other) const
{
    const std::size_t size = GetSize();
    const std::size_t otherSize = other.GetSize();
    const std::size_t common = std::min(size, otherSize);
    if (common != 0)
    {
        const int result = std::memcmp(GetBegin(), other.GetBegin(), common);
        if (result != 0)
        {
            return result;
        }
    }
    if (size == otherSize)
    {
        return 0;
    }
    return size < otherSize ? -1 : 1;
}
