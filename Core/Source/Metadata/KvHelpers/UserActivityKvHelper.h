#pragma once

// The records of key space 15: when each user was last active in the filespace. Key (uint8 15,
// text, text, uint32), the identity fields of the activity tracker that writes it, in the fixed
// encoding below filespace version 4 and the adaptive one from 4 on; value (uint64 milliseconds
// since the Unix epoch), fixed.

#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <cstdint>
#include <string>

// Throws AssertionFailedException "Querying the filespace version before it is known." while the
// process's filespace version is unset.
Tuple MakeUserActivityKey(const std::string& first, const std::string& second, std::uint32_t third);
Tuple MakeUserActivityValue(std::uint64_t timeMs);
// Every user-activity record.
TupleRange MakeUserActivityRange();
