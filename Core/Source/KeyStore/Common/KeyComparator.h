#pragma once

#include "Common/Buffers/MemRange.h"

#include <string>

// The order of a store's keys. Each store is given one at construction and orders every key,
// batch and iteration by it; it hands it out through GetComparator so that batches and other
// stores order keys the same way. Implementations are stateless and thread-safe.
class KeyComparator
{
public:
    virtual ~KeyComparator() = default;

    // Negative when `a` sorts before `b`, zero when they are equal, positive otherwise.
    virtual int Compare(const MemRange& a, const MemRange& b) const = 0;

    // The comparator's name.
    virtual std::string GetName() const = 0;
};

// Plain byte order (bytes unsigned, a prefix first): the order an LMDB database keeps when it is
// given no comparison function of its own.
class DefaultKeyComparator final : public KeyComparator
{
public:
    int Compare(const MemRange& a, const MemRange& b) const override;
    std::string GetName() const override { return "DefaultKeyComparator"; }
};
