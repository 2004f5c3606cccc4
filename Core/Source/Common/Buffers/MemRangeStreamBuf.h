#pragma once

#include "Common/Buffers/MemRange.h"

#include <ios>
#include <streambuf>

// A standard stream buffer over a fixed MemRange, for stream readers and writers of memory
// (request and response bodies, serialised records). Reading stops at the end of the range;
// writing past the end fails. It never owns, grows or copies the bytes.
class MemRangeStreamBuf : public std::streambuf
{
public:
    // Both the get and the put area span the whole range, positioned at its start.
    explicit MemRangeStreamBuf(const MemRange& range);

protected:
    // From the beginning or the end of the range for input and/or output; from the current
    // position only for exactly one of input or output. Returns -1 and moves nothing for any
    // other request or a target outside the range.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;

    // Moves the get and/or put position to `position`; returns -1 and moves nothing when the
    // position lies outside the range.
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    char* begin_;
    char* end_;
};
