#pragma once

#include "Common/Buffers/MemRange.h"

#include <cstddef>
#include <utility>
#include <vector>

// An iterator of the `Interface` kind (KeyStoreIterator) over an owned vector of (key, value)
// buffers, positioned on the first pair. Nothing refers to the source the pairs were copied
// from, so it may be handed out of an actor. Used by one thread at a time.
template <typename Buffer, typename Interface>
class VectorIteratorWrapper final : public Interface
{
public:
    using Pairs = std::vector<std::pair<Buffer, Buffer>>;

    explicit VectorIteratorWrapper(Pairs pairs)
        : pairs(std::move(pairs))
    {}

    void MoveFirst() override { position = 0; }
    // Does nothing past the last pair.
    void MoveNext() override
    {
        if (IsValid())
        {
            ++position;
        }
    }
    bool IsValid() const override { return position < pairs.size(); }
    bool HasMore() const override { return false; }
    // REQUIRES: IsValid().
    MemRange GetKey() const override { return pairs[position].first.GetMemRange(); }
    MemRange GetValue() const override { return pairs[position].second.GetMemRange(); }

private:
    Pairs pairs;
    std::size_t position = 0;
};
