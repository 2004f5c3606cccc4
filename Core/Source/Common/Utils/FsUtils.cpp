#include "Common/Utils/FsUtils.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/StringUtils.h"

#include <vector>

namespace {

std::vector<boost::filesystem::path> Elements(const boost::filesystem::path& path)
{
    return std::vector<boost::filesystem::path>(path.begin(), path.end());
}

} // namespace

bool FsUtils::IsRootPath(const boost::filesystem::path& path)
{
    return path.empty() || path.string() == "/";
}

boost::filesystem::path FsUtils::NormalizePath(const boost::filesystem::path& path)
{
    if (IsRootPath(path))
    {
        return {};
    }
    std::string text = path.string();
    if (text.size() > 1 && text.ends_with("/."))
    {
        text.pop_back();
    }
    const std::size_t last = text.find_last_not_of('/');
    text.erase(last == std::string::npos ? 0 : last + 1);
    text.erase(0, text.find_first_not_of('/'));
    if (text == ".")
    {
        text.clear();
    }
    return text;
}

bool FsUtils::IsSubPath(const boost::filesystem::path& root, const boost::filesystem::path& path,
                        boost::filesystem::path* rest)
{
    std::vector<boost::filesystem::path> rootElements = Elements(root);
    // A root ending in '/' iterates with a final "." (an empty element in newer path
    // semantics); it names the same folder as the root without it.
    if (!rootElements.empty() && (rootElements.back() == "." || rootElements.back().empty()))
    {
        rootElements.pop_back();
    }
    const std::vector<boost::filesystem::path> pathElements = Elements(path);
    if (pathElements.size() < rootElements.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < rootElements.size(); ++i)
    {
        if (!EqualsIgnoreCase(rootElements[i].string(), pathElements[i].string()))
        {
            return false;
        }
    }
    if (rest != nullptr)
    {
        boost::filesystem::path remainder;
        for (std::size_t i = rootElements.size(); i < pathElements.size(); ++i)
        {
            remainder /= pathElements[i];
        }
        *rest = remainder;
    }
    return true;
}

boost::filesystem::path FsUtils::CollapseSeparators(const boost::filesystem::path& path)
{
    const std::string& text = path.native();
    std::string collapsed;
    collapsed.reserve(text.size());
    for (const char each : text)
    {
        if (each != '/' || collapsed.empty() || collapsed.back() != '/')
        {
            collapsed.push_back(each);
        }
    }
    if (collapsed.size() > 1 && collapsed.back() == '/')
    {
        collapsed.pop_back();
    }
    return collapsed;
}

boost::filesystem::path FsUtils::JoinPath(const boost::filesystem::path& base,
                                          const boost::filesystem::path& relative)
{
    if (base.empty())
    {
        return relative;
    }
    return base / relative;
}

boost::filesystem::path FsUtils::StripRootPoint(const std::string& root,
                                                const boost::filesystem::path& path)
{
    if (root.empty())
    {
        return path;
    }
    boost::filesystem::path rest;
    if (!IsSubPath(root, path, &rest))
    {
        THROW_EXCEPTION(InvalidArgumentException(), root, path.string());
    }
    return rest;
}
