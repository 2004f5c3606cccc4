/*
 * Keeps an absolute base and a relative part separately and joins them on request, so changing one
 * leaves the other untouched.
 */
#include "Common/FileSystem/PathPair.h"

#include <utility>

void PathPair::SetBase(Poco::Path path)
{
    base = std::move(path);
    base.makeAbsolute();
}

Poco::Path PathPair::GetPath() const
{
    Poco::Path path(base);
    path.append(relative);
    return path;
}

Poco::Path PathPair::GetRelative() const
{
    return relative;
}

void PathPair::AddDirectory(const std::string& name)
{
    relative.pushDirectory(name);
}
