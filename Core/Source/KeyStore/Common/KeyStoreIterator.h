#pragma once

#include "Common/Buffers/MemRange.h"

// A forward walk over the keys of a range, in the store's order. Stores return it positioned on
// the first key not less than the range's `begin`. Ranges returned by GetKey and GetValue stay
// valid until the iterator moves or is destroyed. The iterator must be destroyed before its
// store is closed or destroyed.
class KeyStoreIterator
{
public:
    virtual ~KeyStoreIterator() = default;

    // Positions on the first key not less than `begin` (an empty `begin`: the first key).
    virtual void MoveFirst() = 0;

    // Steps to the next key. REQUIRES: IsValid().
    virtual void MoveNext() = 0;

    // Positioned on a key that is not greater than `end` (or `end` is empty).
    virtual bool IsValid() const = 0;

    // Whether more data lies beyond what this iterator yields; false for every key-store
    // iterator.
    virtual bool HasMore() const = 0;

    virtual MemRange GetKey() const = 0;
    virtual MemRange GetValue() const = 0;
};

// The same walk from the top of the range down: positioned first on the greatest key not greater
// than `end` (an empty `end`: the last key), valid while the key is not less than `begin`.
class KeyStoreReverseIterator
{
public:
    virtual ~KeyStoreReverseIterator() = default;

    virtual void MoveFirst() = 0;
    virtual void MoveNext() = 0;
    virtual bool IsValid() const = 0;
    virtual bool HasMore() const = 0;
    virtual MemRange GetKey() const = 0;
    virtual MemRange GetValue() const = 0;
};
