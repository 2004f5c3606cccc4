#pragma once

#include "FileSystem/Auth/ShareAccess.h"

#include <vector>

namespace Auth {

// Told by the user session which shares the logged-in user can reach, each time that set
// changes.
class AccessChangeObserver
{
public:
    virtual ~AccessChangeObserver() = default;

    // The complete new list of the user's shares.
    virtual void OnAccessChanged(std::vector<ShareAccess> shares) = 0;
};

} // namespace Auth
