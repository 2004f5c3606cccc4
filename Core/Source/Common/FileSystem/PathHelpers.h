#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace Poco {
class Path;
}

// Comparison, trimming and canonicalisation of local path texts. All functions are stateless
// and thread-safe (CanonicalizePath reads the current directory).

// The path without any trailing '/' or '\'; a path of separators only becomes empty.
std::string StripTrailingSeparators(std::string_view path);

// Whether the two paths, both without trailing separators, have equal length and equal bytes
// after upper-casing each byte (ASCII letters only).
bool PathsEqualIgnoreCase(std::string_view a, std::string_view b);

// The absolute, weakly canonical form of path: trailing separators stripped, made absolute
// against the current directory, symbolic links of the existing leading part resolved and "."
// and ".." removed. When the current directory cannot be read or the canonicalisation fails,
// the absolute (or, lacking a current directory, the stripped) path is returned instead. An
// empty path, and a path that is a root alone, is returned unchanged.
std::string CanonicalizePath(std::string_view path);

// Writes the path's text to the stream and returns the stream.
std::ostream& PrintPocoPath(std::ostream& stream, const Poco::Path& path);
