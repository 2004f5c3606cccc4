/*
 * Prints a key-stack version as a bare decimal number, 3 for V3.
 */
#include "Common/FileSpace/KeyStackVersion.h"

#include <ostream>

std::string KeyStackVersion::ToString() const
{
    return std::to_string(value_);
}

std::ostream& operator<<(std::ostream& stream, KeyStackVersion version)
{
    return stream << version.GetValue();
}
