#include "KeyStore/V3/VersionedKeyStore/KeyPrefixLists.h"

#include <algorithm>
#include <utility>

namespace V3 {

bool StartsWithPrefix(const ConstTuple& tuple, const ConstTuple& prefix)
{
    const std::uint64_t count = prefix.Count();
    return tuple.Count() >= count && tuple.SubTuple(0, count).Compare(prefix) == 0;
}

KeyPrefixLists::KeyPrefixLists(std::vector<Tuple> base, std::vector<Tuple> extra,
                               std::vector<Tuple> all)
    : basePrefixes(std::move(base))
    , extraPrefixes(std::move(extra))
    , allPrefixes(std::move(all))
{
    allPrefixes.insert(allPrefixes.end(), extraPrefixes.begin(), extraPrefixes.end());
}

std::vector<Tuple> KeyPrefixLists::GetPrefixes(bool all) const
{
    return all ? allPrefixes : extraPrefixes;
}

std::vector<Tuple> KeyPrefixLists::GetFetchPrefixes(const FetchUpdatesOptions& request) const
{
    std::vector<Tuple> result = GetPrefixes(request.useAltSkippedPrefixes);
    for (const Tuple& base : basePrefixes)
    {
        const bool requested =
            std::any_of(request.optionalKeys.begin(), request.optionalKeys.end(),
                        [&base](const Tuple& asked) { return StartsWithPrefix(base, asked); });
        if (!requested)
        {
            result.push_back(base);
        }
    }
    return result;
}

} // namespace V3
