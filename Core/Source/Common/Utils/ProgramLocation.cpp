#include "Common/Utils/ProgramLocation.h"

#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>

namespace {

// The same bound the kernel puts on links followed while resolving one path.
constexpr int MaximumLinksFollowed = 40;

} // namespace

boost::filesystem::path GetProgramLocation()
{
    boost::filesystem::path location = boost::dll::program_location();
    for (int followed = 0;
         boost::filesystem::is_symlink(boost::filesystem::symlink_status(location)); ++followed)
    {
        if (followed == MaximumLinksFollowed)
        {
            throw boost::filesystem::filesystem_error(
                "Too many symbolic links", location,
                boost::system::error_code(ELOOP, boost::system::generic_category()));
        }
        boost::filesystem::path target = boost::filesystem::read_symlink(location);
        // A relative target names a path beside the link, not below the current directory.
        location = target.is_absolute() ? target : location.parent_path() / target;
    }
    return location;
}
