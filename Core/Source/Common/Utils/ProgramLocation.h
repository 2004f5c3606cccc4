#pragma once

#include <boost/filesystem/path.hpp>

// Returns the path of the running executable with symbolic links followed, so that programs
// installed beside it can be found. Throws boost::system::system_error when the location cannot
// be determined, and boost::filesystem::filesystem_error when a link cannot be read or links
// form a loop.
boost::filesystem::path GetProgramLocation();
