#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/Permissions.h"
#include "Session/Authentication/PrincipalKey.h"

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Auth {

// One decoded access entry with its key material. An empty record (empty keys, no name, no
// permissions, nil ids) stands for "no such entry". The key fields are SecureStrings, so they are
// wiped when the record is released.
struct PrincipalShare
{
    SecureString shareKey;
    std::optional<SecureString> secondShareKey;
    Permissions permissions;
    FileId fileId;
    boost::uuids::uuid principalId{};
    std::optional<std::string> name;
};

// What one principal can reach through one entry. The path is left empty for the caller to fill.
struct PrincipalAccessEntry
{
    FileId fileId;
    std::string path;
    std::optional<std::string> name;
    Permissions permissions;
};

// One principal with access to a shared entry; the principal key is left empty for the caller to
// fill from its principal records.
struct ShareGrantee
{
    boost::uuids::uuid principalId{};
    PrincipalKey principalKey;
    std::optional<std::string> name;
    Permissions permissions;
};

// Who has access to one entry. The path is left empty for the caller to fill.
struct ShareInfo
{
    FileId id;
    std::string path;
    std::vector<ShareGrantee> grantees;
};

} // namespace Auth
