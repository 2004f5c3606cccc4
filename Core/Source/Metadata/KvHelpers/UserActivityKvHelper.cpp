/*
 * Builds the keys, values and full range of the user activity records, with the filespace version
 * of the process choosing the key encoding.
 */
#include "Metadata/KvHelpers/UserActivityKvHelper.h"

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"

Tuple MakeUserActivityKey(const std::string& first, const std::string& second, std::uint32_t third)
{
    constexpr std::uint8_t space = MetadataKeySpace::UserActivity;
    if (CurrentFilespaceContext().GetFilespaceVersion() < FilespaceVersion::V4)
    {
        return MakeTuple(space, std::string_view(first), std::string_view(second), third);
    }
    return MakeAdaptiveTuple(space, std::string_view(first), std::string_view(second), third);
}

Tuple MakeUserActivityValue(std::uint64_t timeMs)
{
    return MakeTuple(timeMs);
}

TupleRange MakeUserActivityRange()
{
    // The one uint8 element has the same bytes in both encodings, so this range covers keys
    // written in either.
    return KvHelperSupport::MakePrefixRange(MakeTuple(MetadataKeySpace::UserActivity));
}
