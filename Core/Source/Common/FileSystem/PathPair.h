#pragma once

#include <Poco/Path.h>

#include <string>

// A base path and a relative part below it, built up one directory at a time. Not thread-safe.
class PathPair
{
public:
    // Sets the base to path made absolute against the current directory.
    void SetBase(Poco::Path path);

    // The base with the relative part appended.
    Poco::Path GetPath() const;

    // A copy of the relative part.
    Poco::Path GetRelative() const;

    // Adds one directory level to the relative part: "" and "." add nothing, ".." removes the
    // last level.
    void AddDirectory(const std::string& name);

private:
    Poco::Path base;
    Poco::Path relative;
};
