#pragma once

#include "KeyStore/Common/KeyStore.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"

#include <memory>
#include <string>
#include <vector>

namespace V3Test {

struct LayoutCheckOptions
{
    // A test that stores duplicates on purpose turns off the one-current-record rule.
    bool allowDuplicates = false;
};

// Walks kinds 1, 2, 3 and 255 of the versioned layout and returns one text per breach, empty
// when there is none: every record of kinds 1, 2 and 3 has exactly one index record whose one
// value byte is the record's kind byte, every index record indexes a stored record, keys have
// their elements of the layout, no other kinds than 0, 1, 2, 3 and 255 exist, and (unless
// allowed) a user key has at most one record of kind 1 or 2.
std::vector<std::string> CheckLayoutInvariants(V3::ConsistentKeyStoreBase& store,
                                               const LayoutCheckOptions& options = {});

// Opens a second checksum layer over the underlying store (the first may stay open: its dirty
// mark makes the second recompute the checksum, as after a crash) and returns what it reports
// as corrupt, empty when nothing. The second layer is closed before returning; the first keeps
// working, as both hold the same checksum when nothing is corrupt.
std::vector<std::string> ReopenChecksumLayer(const std::shared_ptr<KeyStore>& underlying);

} // namespace V3Test
