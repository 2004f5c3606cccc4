/*
 * Answers whether a name is taken by scanning the stored principal records in list order until one
 * matches; an empty list gives false.
 */
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalRecordLists.h"

#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"

#include <algorithm>

namespace Auth::V6 {

bool PrincipalRecordLists::HoldsPrincipalNamed(std::string_view name) const
{
    const PrincipalKeyValueHelper helper;
    return std::any_of(principals.begin(), principals.end(), [&](const KeyValue& record) {
        return helper.GetPrincipalRecordName(record.value) == name;
    });
}

} // namespace Auth::V6
