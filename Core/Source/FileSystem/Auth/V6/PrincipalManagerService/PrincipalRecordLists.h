#pragma once

#include "KeyStore/Common/KeyValue.h"

#include <string_view>
#include <vector>

namespace Auth::V6 {

// The records of the in-process principal service, kept apart from its actor so that a later
// start of the same filespace can serve them again. Principal records and SCRAM records are kept
// in pairs: entry i of one belongs to entry i of the other.
//
// Not thread-safe: one service at a time works on a set, on its actor's thread; a caller reads it
// only while no service does.
struct PrincipalRecordLists
{
    std::vector<KeyValue> principals;
    // Parallel to `principals`.
    std::vector<KeyValue> scramRecords;
    std::vector<KeyValue> memberships;

    // Whether a principal record carries this name, byte for byte, as a login finds its user.
    bool HoldsPrincipalNamed(std::string_view name) const;
};

} // namespace Auth::V6
