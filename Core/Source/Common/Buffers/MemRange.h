#pragma once

#include "Common/Buffers/Range.h"

// A non-owning view of bytes: a pointer and a byte count. Every key, value and block of data
// passes through the system as a MemRange.
using MemRange = Range<char>;
