#pragma once

#include "Common/Buffers/MutableBuffer.h"

#include <cstddef>
#include <vector>

namespace BlockStore {

// The log store's spare object buffers. Every put serialises its object into a buffer of about a
// block's size; a fresh heap block of that size is mapped anew and faulted in page by page on
// each put, and unmapped again when the upload ends, which cost more than the copy of the block
// itself. A buffer whose upload has finished comes back here and serves the next put, so the
// steady state maps nothing.
//
// A buffer only grows while it serves (the serialiser never shrinks it), and the object is the
// leading bytes the serialiser reports, never the buffer's whole size. The pool keeps at most
// `maxBuffers` buffers of at most `maxBytes` bytes in all, so what it holds is bounded by the
// uploads in flight, not by the data written. Not thread-safe: owned by the log store's actor.
class ObjectBufferPool
{
public:
    ObjectBufferPool(std::size_t maxBuffers, std::size_t maxBytes);

    // A buffer of at least `size` bytes: the most recently returned spare one, or a new one.
    // A buffer that has to grow grows to `size` rounded up to whole 64 KiB, so that objects of
    // slightly different sizes settle on one buffer size instead of reallocating at every put.
    // Throws std::bad_alloc.
    MutableBuffer Take(std::size_t size);

    // Keeps the buffer for a later Take while it fits the bounds; frees it otherwise.
    // REQUIRES: nothing reads or writes the buffer's memory any more (its upload has ended).
    void Give(MutableBuffer buffer);

    std::size_t GetSpareCount() const { return spare.size(); }
    std::size_t GetSpareBytes() const { return spareBytes; }

private:
    const std::size_t maxBuffers;
    const std::size_t maxBytes;
    std::vector<MutableBuffer> spare;
    std::size_t spareBytes = 0;
};

} // namespace BlockStore
