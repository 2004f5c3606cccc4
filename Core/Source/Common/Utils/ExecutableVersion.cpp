#include "Common/Utils/ExecutableVersion.h"

#include <tuple>

namespace ExecutableVersion {

const Info current = {
    SemVer(3, 7, 8299),
    "3.7, Build 8299",
    "Zeltorane",
    "Zeltorane",
    "Copyright (c) Zeltorane. All rights reserved.",
};

int SemVer::Compare(const SemVer& other) const
{
    const auto mine = std::tie(major, minor);
    const auto theirs = std::tie(other.major, other.minor);
    if (mine == theirs)
    {
        return 0;
    }
    return mine > theirs ? 1 : 2;
}

bool SemVer::operator>(const SemVer& other) const
{
    return std::tie(major, minor, patch) > std::tie(other.major, other.minor, other.patch);
}

bool SemVer::operator>=(const SemVer& other) const
{
    return !(other > *this);
}

std::ostream& operator<<(std::ostream& stream, const SemVer& version)
{
    return stream << static_cast<unsigned>(version.major) << '.'
                  << static_cast<unsigned>(version.minor) << '.' << version.patch;
}

} // namespace ExecutableVersion
