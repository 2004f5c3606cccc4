#pragma once

#include "Common/Buffers/MutableBuffer.h"

// The keys an iteration covers. Both bounds are inclusive; an empty bound leaves that side open
// (an empty `begin` starts at the first key, an empty `end` runs to the last).
struct KeyRange
{
    MutableBuffer begin;
    MutableBuffer end;
};
