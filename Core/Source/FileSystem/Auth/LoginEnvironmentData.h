#pragma once

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

namespace Auth {

// Who is logged in, as the identity service reports it. Before a login: the all-zero principal
// id, empty texts, false and two empty optionals. A plain value, copied field by field.
struct LoginEnvironmentData
{
    boost::uuids::uuid principalId{};
    // The plain-text name that the login credentials carry.
    std::string email;
    // The workspace the user is logged in to.
    std::string workspaceId;
    std::string filespaceId;
    bool isAdmin = false;
    std::optional<boost::uuids::uuid> userId;
    std::optional<boost::uuids::uuid> serviceAccountId;
};

} // namespace Auth
