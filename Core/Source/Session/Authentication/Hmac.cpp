#include "Session/Authentication/Hmac.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Crypto/CryptoHash.h"
#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/hmac.h>

SecureString Hmac(const CryptoHash& hash, const SecureString& key, const std::string& data)
{
    SecureString digest(static_cast<std::size_t>(hash.GetSize()), '\0');
    unsigned int length = 0;
    if (HMAC(hash.GetDigest(), key.data(), boost::numeric_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
             reinterpret_cast<unsigned char*>(digest.data()), &length) == nullptr)
    {
        THROW_OPENSSL_ERROR("HMAC_" + hash.GetName());
    }
    digest.resize(length);
    return digest;
}
