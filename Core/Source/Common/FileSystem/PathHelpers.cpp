/*
 * Works on path texts, with StripTrailingSeparators as the common first step, so that "/a/" and
 * "/a" count as one path. Only CanonicalizePath consults the file system, and it reports no
 * failure to its caller but falls back to the last form it reached.
 */
#include "Common/FileSystem/PathHelpers.h"

#include "Common/Utils/StringUtils.h"

#include <Poco/Path.h>

#include <filesystem>
#include <system_error>

std::string StripTrailingSeparators(std::string_view path)
{
    const size_t end = path.find_last_not_of("/\\");
    return std::string(end == std::string_view::npos ? std::string_view()
                                                     : path.substr(0, end + 1));
}

bool PathsEqualIgnoreCase(std::string_view a, std::string_view b)
{
    return EqualsIgnoreCase(StripTrailingSeparators(a), StripTrailingSeparators(b));
}

std::string CanonicalizePath(std::string_view path)
{
    const std::filesystem::path stripped(StripTrailingSeparators(path));
    // "/" strips to "", which would otherwise not be recognisable as the root any more.
    if (stripped.relative_path().empty())
    {
        // A root alone loses its only separator when stripped; it stays as it was given.
        return std::string(path);
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(stripped, error);
    if (error)
    {
        return stripped.string();
    }
    // Unlike canonical, this accepts a path whose last components do not exist yet.
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    if (error)
    {
        return absolute.string();
    }
    return canonical.string();
}

std::ostream& PrintPocoPath(std::ostream& stream, const Poco::Path& path)
{
    return stream << path.toString();
}
