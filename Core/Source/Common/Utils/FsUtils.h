#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// Helpers for paths relative to a filespace's mount point, written with '/' separators. The
// empty path and "/" both denote the root. Path elements are compared without regard to case.
class FsUtils
{
public:
    // True for the empty path and for "/" exactly.
    static bool IsRootPath(const boost::filesystem::path& path);

    // The path relative to the root: leading and trailing '/' removed (and a final "/."), so
    // "/a/b/" and "a/b/." give "a/b"; the root, "." and "/." give the empty path. Separators
    // inside the path are kept as they are.
    static boost::filesystem::path NormalizePath(const boost::filesystem::path& path);

    // Whether `path` lies at or below `root`, comparing elements without regard to case; a
    // final "." element of the root (a root ending in '/', or "." itself) is ignored. When it
    // does and `rest` is given, `*rest` receives the path's elements below the root.
    static bool IsSubPath(const boost::filesystem::path& root, const boost::filesystem::path& path,
                          boost::filesystem::path* rest = nullptr);

    // The path with each run of '/' written as one '/' and a final '/' dropped, as a POSIX
    // path reads: "//a///b/" gives "/a/b"; "/" and "//" give "/", the empty path stays empty.
    static boost::filesystem::path CollapseSeparators(const boost::filesystem::path& path);

    // `relative` when `base` is empty, else `base` / `relative`.
    static boost::filesystem::path JoinPath(const boost::filesystem::path& base,
                                            const boost::filesystem::path& relative);

    // `path` itself when `root` is empty, else the part of `path` below `root`.
    // Throws InvalidArgumentException when `path` does not lie under `root`.
    static boost::filesystem::path StripRootPoint(const std::string& root,
                                                  const boost::filesystem::path& path);
};
