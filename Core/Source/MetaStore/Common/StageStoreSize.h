#pragma once

#include <cstdint>

// A stage that reports the size of the store under the chain, in bytes.
class StageStoreSize
{
public:
    virtual ~StageStoreSize() = default;

    virtual std::uint64_t GetStoreSize() = 0;
};
