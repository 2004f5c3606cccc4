#include "BlockStore/LogStore/ObjectBufferPool.h"

#include <utility>

namespace BlockStore {

ObjectBufferPool::ObjectBufferPool(std::size_t maxBuffers, std::size_t maxBytes)
    : maxBuffers(maxBuffers)
    , maxBytes(maxBytes)
{
    spare.reserve(maxBuffers);
}

MutableBuffer ObjectBufferPool::Take(std::size_t size)
{
    MutableBuffer buffer;
    if (!spare.empty())
    {
        buffer = std::move(spare.back());
        spare.pop_back();
        spareBytes -= buffer.GetSize();
    }
    if (buffer.GetSize() < size)
    {
        constexpr std::size_t Granule = 64 * 1024;
        const std::size_t rounded = size / Granule * Granule + (size % Granule != 0 ? Granule : 0);
        // Released first: its bytes are of no use, and a copy into the new block would fault
        // it in twice.
        buffer.Clear();
        buffer.SetBufferSize(rounded < size ? size : rounded);
    }
    return buffer;
}

void ObjectBufferPool::Give(MutableBuffer buffer)
{
    const std::size_t size = buffer.GetSize();
    if (size == 0 || spare.size() >= maxBuffers || size > maxBytes - spareBytes)
    {
        return;
    }
    spare.push_back(std::move(buffer));
    spareBytes += size;
}

} // namespace BlockStore
