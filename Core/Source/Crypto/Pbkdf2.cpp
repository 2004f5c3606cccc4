#include "Crypto/Pbkdf2.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/evp.h>

#include <cstddef>

SecureString Pbkdf2::Digest(const CryptoHash::Hashable<SecureAllocator<char>>& secret,
                            const std::string& salt, int iterations, int keyLength) const
{
    const int length = keyLength == -1 ? m_hash.GetSize() : keyLength;
    if (length < 1)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid PBKDF2 key length"));
    }
    SecureString output(static_cast<std::size_t>(length), '\0');
    const int result = PKCS5_PBKDF2_HMAC(
        secret.data(), boost::numeric_cast<int>(secret.size()),
        reinterpret_cast<const unsigned char*>(salt.data()), boost::numeric_cast<int>(salt.size()),
        iterations, m_hash.GetDigest(), length, reinterpret_cast<unsigned char*>(output.data()));
    if (result != 1)
    {
        THROW_EXCEPTION(CryptoException("PKCS5_PBKDF2_HMAC_" + m_hash.GetName() + " failed"));
    }
    return output;
}
