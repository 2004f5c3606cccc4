#pragma once

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <utility>
#include <vector>

class RSACryptoBase;

namespace Auth {

// Hands out the RSA keys of principals to the access manager. Implemented by the user sessions.
class UserCryptoProvider
{
public:
    using CryptoStores = std::vector<std::pair<boost::uuids::uuid, std::shared_ptr<RSACryptoBase>>>;

    virtual ~UserCryptoProvider() = default;

    // The keys of the listed principals that this provider can serve, in request order;
    // principals without a key are left out.
    virtual CryptoStores
    GetCryptoStores(const std::vector<boost::uuids::uuid>& principals) const = 0;

    // The key of one principal; providers that do not serve single look-ups throw.
    virtual std::shared_ptr<RSACryptoBase>
    GetRootUserCrypto(const boost::uuids::uuid& principal) const = 0;
};

} // namespace Auth
