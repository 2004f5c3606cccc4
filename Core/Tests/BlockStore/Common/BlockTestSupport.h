#pragma once

#include "BlockStore/Common/BlockBufferPool.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace BlockTestSupport {

// Starts a filespace's worth of block buffers: sets the pool's block data size, and at the end
// stops it as the filespace stop does (Drain: free memory deleted, data size 0).
class ScopedBlockDataSize
{
public:
    explicit ScopedBlockDataSize(std::uint64_t size)
    {
        BlockBufferPool::Instance().SetDataSize(size);
    }
    ~ScopedBlockDataSize() { BlockBufferPool::Instance().Drain(); }
    ScopedBlockDataSize(const ScopedBlockDataSize&) = delete;
    ScopedBlockDataSize& operator=(const ScopedBlockDataSize&) = delete;
};

// The plain message of the E that `action` throws wrapped; a test failure and "" when it throws
// nothing.
template <typename E, typename Action>
std::string ThrownMessage(Action&& action)
{
    try
    {
        action();
    }
    catch (const ExceptionWrapper<E>& error)
    {
        return error.GetWhat();
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace BlockTestSupport
