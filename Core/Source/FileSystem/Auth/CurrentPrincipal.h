#pragma once

#include <boost/uuid/uuid.hpp>

#include <string>
#include <vector>

namespace Auth {

// The key chain of one group the principal belongs to: encrypted private keys, each opening the
// next, in the order the web service gives them.
struct GroupCrypto
{
    boost::uuids::uuid principalId{};
    std::vector<std::string> keyChain;
};

// The principal a filespace login acts for, its groups' key chains and whether it administers
// the filespace.
struct CurrentPrincipal
{
    boost::uuids::uuid principalId{};
    std::vector<GroupCrypto> groupCryptos;
    bool isAdmin = false;
};

} // namespace Auth
