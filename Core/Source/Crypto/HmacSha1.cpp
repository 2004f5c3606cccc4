#include "Crypto/HmacSha1.h"

#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/hmac.h>

MutableBuffer HmacSha1(const Buffer& data, const std::string& key)
{
    const int keyLength = boost::numeric_cast<int>(key.size());
    const auto dataLength = boost::numeric_cast<int>(data.GetSize());
    MutableBuffer digest(EVP_MAX_MD_SIZE);
    unsigned int digestLength = 0;
    if (HMAC(EVP_sha1(), key.data(), keyLength,
             reinterpret_cast<const unsigned char*>(data.GetBegin()),
             static_cast<size_t>(dataLength), reinterpret_cast<unsigned char*>(digest.GetData()),
             &digestLength) == nullptr)
    {
        THROW_OPENSSL_ERROR("HMAC");
    }
    digest.SetBufferSize(digestLength);
    return digest;
}
