#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileId/FileId.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A set of up to eight permission flags kept as bits: flag 0 full, 1 read, 2 write.
class Permissions
{
public:
    enum Flag : std::uint8_t
    {
        Full = 0,
        Read = 1,
        Write = 2,
    };

    bool Has(Flag flag) const noexcept { return (bits >> flag) & 1u; }
    void Set(Flag flag) noexcept { bits = static_cast<std::uint8_t>(bits | (1u << flag)); }
    std::uint8_t GetBits() const noexcept { return bits; }

    friend bool operator==(const Permissions&, const Permissions&) = default;

private:
    std::uint8_t bits = 0;
};

// One share granted to the user: the shared entry, who holds which rights on it, and the key
// material that opens it.
struct ShareAccess
{
    struct Access
    {
        SecureString key; // the entry's forward key
        std::optional<SecureString> bwdKey;
        Permissions permissions;
        std::optional<bool> inAuditDir;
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
