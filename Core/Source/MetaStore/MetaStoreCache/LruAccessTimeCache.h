#pragma once

#include "MetaStore/MetaStoreCache/AccessTimeCache.h"
#include "MetaStore/MetaStoreCache/RangeBoundingHierarchy.h"
#include "MetaStore/MetaStoreCache/RangeLru.h"

#include <cstdint>
#include <memory>

// The access-time cache over a bounded LRU of ranges. When ranges are taken, a single key that
// a registered range contains comes back as that range (bounds widens it); without bounds single
// keys are returned as they are.
class LruAccessTimeCache : public AccessTimeCache
{
public:
    // bounds (the range registry) is not owned and may be null. sharePercent is the share of
    // the capacity that TakeRecentlyUsed returns (at least one range).
    LruAccessTimeCache(std::uint64_t capacity, std::uint8_t sharePercent,
                       const RangeBoundingHierarchy* bounds);

    void Touch(const BoxedRange& range) override;
    bool IsRecentlyUsed(const BoxedRange& range) const override;
    std::vector<BoxedRange> TakeRecentlyUsed() override;
    std::vector<BoxedRange> TakeAllRecentlyUsed() override;
    void Clear() override;

private:
    std::vector<BoxedRange> Take(std::uint64_t percent);

    const RangeBoundingHierarchy* bounds;
    std::uint8_t sharePercent;
    std::unique_ptr<RangeLru> lru;
};
