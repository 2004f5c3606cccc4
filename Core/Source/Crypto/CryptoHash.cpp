#include "Crypto/CryptoHash.h"

const CryptoHash& CryptoHash::Sha512()
{
    static const CryptoHash hash("SHA512", EVP_sha512(), 64);
    return hash;
}
