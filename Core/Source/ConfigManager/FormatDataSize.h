#pragma once

#include <cstdint>
#include <string>

// The byte count in the largest unit that divides it evenly, the number followed directly by the
// unit: B, KiB, MiB, GiB, TiB, PiB, EiB in powers of 1024, or, when `decimal`, B, KB, MB, GB,
// TB, PB, EB in powers of 1000. 0 gives "0B".
std::string FormatDataSize(uint64_t bytes, bool decimal);
