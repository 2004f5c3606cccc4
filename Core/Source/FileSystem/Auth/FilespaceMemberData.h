#pragma once

#include "FileSystem/Auth/WorkspaceMemberData.h"

namespace Auth {

// A workspace member verified against the current login, with the login's admin flag.
struct FilespaceMemberData : WorkspaceMemberData
{
    bool isAdmin = false;
};

} // namespace Auth
