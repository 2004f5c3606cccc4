/*
 * Lays the get and put areas over the same fixed bytes, so written data can be read back while
 * each area keeps its own position. seekoff turns a request into an absolute position and hands it
 * to seekpos, which checks it against the range and moves the areas.
 */
#include "Common/Buffers/MemRangeStreamBuf.h"

#include <climits>
#include <limits>

namespace {

const std::streambuf::pos_type InvalidPosition(std::streambuf::off_type(-1));

} // namespace

MemRangeStreamBuf::MemRangeStreamBuf(const MemRange& range)
    : begin_(range.GetData())
    , end_(range.GetData() + range.GetSize())
{
    setg(begin_, begin_, end_);
    setp(begin_, end_);
}

MemRangeStreamBuf::pos_type MemRangeStreamBuf::seekoff(off_type offset,
                                                       std::ios_base::seekdir direction,
                                                       std::ios_base::openmode which)
{
    const bool input = (which & std::ios_base::in) != 0;
    const bool output = (which & std::ios_base::out) != 0;
    off_type base = 0;
    if (direction == std::ios_base::beg)
    {
        base = 0;
    }
    else if (direction == std::ios_base::end)
    {
        base = end_ - begin_;
    }
    else if (direction == std::ios_base::cur && input != output)
    {
        // Reading and writing positions can differ, so a relative seek for both has no single base
        // and fails below. After reading 10 bytes, offset -4 gives position 6.
        base = input ? gptr() - begin_ : pptr() - begin_;
    }
    else
    {
        return InvalidPosition;
    }
    // Offsets that would wrap around cannot name a position inside the range.
    if ((offset > 0 && base > std::numeric_limits<off_type>::max() - offset) ||
        (offset < 0 && base + offset < 0))
    {
        return InvalidPosition;
    }
    return seekpos(pos_type(base + offset), which);
}

MemRangeStreamBuf::pos_type MemRangeStreamBuf::seekpos(pos_type position,
                                                       std::ios_base::openmode which)
{
    const off_type target = off_type(position);
    // Tested before either area changes, so a failed seek moves nothing. A target equal to the
    // length is allowed: it is the end position.
    if (target < 0 || target > end_ - begin_)
    {
        return InvalidPosition;
    }
    if ((which & std::ios_base::in) != 0)
    {
        setg(begin_, begin_ + target, end_);
    }
    if ((which & std::ios_base::out) != 0)
    {
        setp(begin_, end_);
        // pbump takes an int; ranges may be longer.
        off_type remaining = target;
        // A target of INT_MAX + 5 takes two steps, INT_MAX and then 5.
        while (remaining > 0)
        {
            const int step = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
            pbump(step);
            remaining -= step;
        }
    }
    return position;
}
