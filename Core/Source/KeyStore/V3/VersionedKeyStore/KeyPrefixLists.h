#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdater.h"

#include <vector>

namespace V3 {

// Whether `tuple` begins with `prefix`: it has at least as many elements and its leading ones
// compare equal to the prefix's (an empty prefix begins every tuple). Throws what
// ConstTuple::Compare throws on corrupt bytes.
bool StartsWithPrefix(const ConstTuple& tuple, const ConstTuple& prefix);

// The key prefixes that the versioned key store consults when it fetches updates and lists key
// ranges: `basePrefixes` are fetched only when a request asks for them, `extraPrefixes` are
// always skipped, and `allPrefixes` is the alternative skip list (the third list given, followed
// by `extraPrefixes`). A plain value.
struct KeyPrefixLists
{
    KeyPrefixLists() = default;
    // Keeps the first two lists and builds allPrefixes from the third and extraPrefixes.
    KeyPrefixLists(std::vector<Tuple> base, std::vector<Tuple> extra, std::vector<Tuple> all);

    // A copy of allPrefixes when `all` is set, else of extraPrefixes.
    std::vector<Tuple> GetPrefixes(bool all) const;

    // The prefixes a fetch skips: GetPrefixes of the request's flag, then every base prefix that
    // begins with none of the request's keys (those the caller asked to be fetched), in order.
    // Duplicates stay.
    std::vector<Tuple> GetFetchPrefixes(const FetchUpdatesOptions& request) const;

    std::vector<Tuple> basePrefixes;
    std::vector<Tuple> extraPrefixes;
    std::vector<Tuple> allPrefixes;
};

} // namespace V3
