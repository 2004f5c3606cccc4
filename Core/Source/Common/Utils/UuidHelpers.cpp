#include "Common/Utils/UuidHelpers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

// The checksums digest every stored record, a few short ones each commit. OpenSSL 3's digest
// interface frees and makes the algorithm's context again at every start of a digest and looks
// the call up through the provider; its MD5 functions, kept though marked for removal, digest
// into a context on the stack with neither, and give the same bytes.
#include <openssl/md5.h>

static_assert(MD5_DIGEST_LENGTH == sizeof(boost::uuids::uuid::data));

boost::uuids::uuid Md5Digest(const void* bytes, std::size_t length)
{
    boost::uuids::uuid digest{};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const unsigned char* const done =
        MD5(static_cast<const unsigned char*>(bytes), length, digest.data);
#pragma GCC diagnostic pop
    if (done == nullptr)
    {
        THROW_EXCEPTION(InternalErrorException(), "MD5 digest failed");
    }
    return digest;
}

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
