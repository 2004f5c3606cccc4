#pragma once

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_hash.hpp>

#include <memory>
#include <unordered_map>

class RSACryptoBase;

namespace Auth {

// The RSA cryptos of the logged-in user's principals: the user's own and those of the groups it
// belongs to, by principal id.
using PrincipalCryptoMap = std::unordered_map<boost::uuids::uuid, std::shared_ptr<RSACryptoBase>>;

// The reserved principal id of the filespace's admin group.
inline constexpr boost::uuids::uuid AdminGroupPrincipalId{
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};

// The admin group's entry of the map; empty when the user does not hold that group's key.
inline std::shared_ptr<RSACryptoBase> FindAdminCrypto(const PrincipalCryptoMap& cryptos)
{
    const auto found = cryptos.find(AdminGroupPrincipalId);
    return found != cryptos.end() ? found->second : nullptr;
}

} // namespace Auth
