#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Auth/Permissions.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One share that the logged-in user can reach: the shared entry, which of the user's principals
// (the user and its groups) hold which rights on it, its name, and the key material that opens
// it. The user session builds the list of them; the file system's key chain starts from it.
struct ShareAccess
{
    // What opens the shared entry, and the rights it gives.
    struct Access
    {
        // The entry's forward key.
        SecureString key;
        // The entry's backward key, when the grant carries it.
        std::optional<SecureString> bwdKey;
        // The granted rights. Stored and exchanged as a 64-bit field of which only the low byte
        // is the flag mask: Permissions::FromBits drops the rest, so permission checks compare
        // the low byte only.
        Permissions permissions;
        // Whether the entry is the audit directory or lies below it, when known.
        std::optional<bool> inAuditDir;
        // A further value of the grant that the client carries unchanged (0 in the audit
        // directory's share).
        std::uint64_t furtherValue = 0;
    };

    struct PrincipalPermissions
    {
        boost::uuids::uuid principalId{};
        Permissions permissions;
    };

    FileId id;
    std::vector<PrincipalPermissions> principals;
    std::optional<std::string> name;
    Access access;
};

// The user's shares in the order in which the identity layer delivers them. Passed by value: each
// holder keeps its own copy.
using ShareAccessList = std::vector<ShareAccess>;
