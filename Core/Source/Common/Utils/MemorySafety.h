#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstddef>
#include <cstring>

// Copies `count` bytes from `source` to `destination`; the two areas must not overlap. Every
// copy into a buffer goes through here so that a null pointer surfaces as an exception instead
// of undefined behaviour. A count of 0 copies nothing and accepts any pointers.
// Throws AssertionFailedException when the count is not 0 and either pointer is null.
template <typename Destination, typename Source>
void SafeMemcpy(Destination* destination, const Source* source, std::size_t count)
{
    if (count == 0)
    {
        return;
    }
    if (destination == nullptr || source == nullptr)
    {
        THROW_EXCEPTION(AssertionFailedException("SafeMemcpy: Null pointer provided"));
    }
    std::memcpy(destination, source, count);
}
