#include "Common/Utils/UuidHelpers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <openssl/evp.h>

namespace {

boost::uuids::uuid Md5Digest(const void* bytes, std::size_t length)
{
    boost::uuids::uuid digest{};
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes, length, digest.data, &digestLength, EVP_md5(), nullptr) != 1 ||
        digestLength != sizeof(digest.data))
    {
        THROW_EXCEPTION(InternalErrorException(), "MD5 digest failed");
    }
    return digest;
}

} // namespace

std::string UuidToString(const boost::uuids::uuid& value)
{
    return BytesToHex(value.begin(), value.end(), true, '-');
}

std::string NameToUuidString(const void* bytes, std::size_t length)
{
    return UuidToString(Md5Digest(bytes, length));
}

void MixUuid(std::string_view name, boost::uuids::uuid& value)
{
    const boost::uuids::uuid digest = Md5Digest(name.data(), name.size());
    for (std::size_t i = 0; i < sizeof(value.data); ++i)
    {
        value.data[i] ^= digest.data[i];
    }
}
