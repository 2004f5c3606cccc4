#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MemRangeStreamBuf.h"

#include <iostream>

// A standard stream over one fixed MemRange: reading yields its bytes, writing fills it from its
// first byte, seeking stays inside it, and a write past its end fails (the stream then reports
// an error). It never owns, grows or copies the bytes. The body of an upload and the target of a
// download of the object stores.
class MemRangeStream : public std::iostream
{
public:
    explicit MemRangeStream(const MemRange& range)
        : std::iostream(nullptr)
        , m_buffer(range)
    {
        rdbuf(&m_buffer);
    }

    MemRangeStream(const MemRangeStream&) = delete;
    MemRangeStream& operator=(const MemRangeStream&) = delete;

private:
    MemRangeStreamBuf m_buffer;
};
