#pragma once

#include "BlockStore/Cache/Interfaces/Interval.h"

#include <cstdint>
#include <limits>

// A half-open interval of block indexes of one file.
using BlockInterval = Interval<std::uint32_t>;

// [0, 4294967295): every block of the object.
inline constexpr BlockInterval WholeObjectBlockInterval{0,
                                                        std::numeric_limits<std::uint32_t>::max()};
