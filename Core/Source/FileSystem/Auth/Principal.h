#pragma once

#include "Session/Authentication/PrincipalKey.h"

#include <boost/uuid/uuid.hpp>

namespace Auth {

// A principal as the user session reports it: its identifying key and its id. An empty
// principal (empty key, nil id) stands for "nobody logged in" where a caller asks for one.
struct Principal
{
    PrincipalKey key;
    boost::uuids::uuid id{};
};

} // namespace Auth
