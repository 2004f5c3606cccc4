#pragma once

// Names Boost.Filesystem's path for interfaces that only take one by reference, so that their
// users need not parse <boost/filesystem/path.hpp> (about half a second of every compilation that
// includes it). A unit that makes, copies or reads a path includes that header itself.
namespace boost::filesystem {
class path;
} // namespace boost::filesystem
