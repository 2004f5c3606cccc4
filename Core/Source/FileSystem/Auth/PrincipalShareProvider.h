#pragma once

#include "FileSystem/Auth/AccessRecords.h"

#include <boost/uuid/uuid.hpp>

#include <vector>

class RSACryptoBase;

namespace Auth {

// Lists the shares of one principal, decrypted with that principal's key.
class PrincipalShareProvider
{
public:
    virtual ~PrincipalShareProvider() = default;

    // Every access entry of the principal in key order. Throws CryptoException when an entry
    // does not decrypt under the key.
    virtual std::vector<PrincipalShare> ListPrincipalShares(const boost::uuids::uuid& principal,
                                                            const RSACryptoBase& key) const = 0;
};

} // namespace Auth
