#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"

#include <cstdint>
#include <limits>

// A key-count limit and a byte-size limit; all ones means no limit.
struct IteratorLimits
{
    static constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t maxKeys = Unlimited;
    std::uint64_t maxSize = Unlimited;
};

// Decides, entry by entry, whether an iterator that copies entries may take one more.
class IteratorLimiterBase
{
public:
    virtual ~IteratorLimiterBase() = default;

    // Whether the entry may be taken; counts it when the answer is true. Throws
    // BadValueException for a bad entry it has to measure.
    virtual bool Accept(const ConstBoxedKey& key, const ConstBoxedValue& value) = 0;
};

// Caps the entries by count and by summed byte size (boxed key and boxed value bytes, as
// BoxedKeyValue::GetByteSize counts them). The first two
// entries are always accepted whatever the limits, and the entry that crosses the size limit is
// accepted, so the size may end above the limit by at most one entry.
class IteratorLimiter : public IteratorLimiterBase
{
public:
    explicit IteratorLimiter(const IteratorLimits& limits) noexcept
        : maxKeys(limits.maxKeys)
        , maxSize(limits.maxSize)
    {}

    bool Accept(const ConstBoxedKey& key, const ConstBoxedValue& value) override;
    virtual std::uint64_t GetSize() const { return size; }
    virtual std::uint64_t GetCount() const { return count; }

    // Whether Accept would refuse the next entry.
    bool IsLimitReached() const noexcept
    {
        return count >= 2 && (size >= maxSize || count >= maxKeys);
    }

    // Counts the entry unconditionally; returns its byte size.
    std::uint64_t Count(const ConstBoxedKey& key, const ConstBoxedValue& value);

private:
    std::uint64_t maxKeys;
    std::uint64_t maxSize;
    std::uint64_t count = 0;
    std::uint64_t size = 0;
};
