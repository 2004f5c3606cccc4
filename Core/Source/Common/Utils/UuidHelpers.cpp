#include "Common/Utils/UuidHelpers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// OpenSSL looks the algorithm up in its providers on every digest started from EVP_md5(); the
// checksums digest every stored record, so the algorithm is fetched once for the process and
// each thread keeps one digest context. Neither is freed by a destructor that a digest could
// outlive: the algorithm stays for the process, because an object that digests in its own
// destructor at exit (or a thread still running then) would otherwise read it after it was
// freed.
const EVP_MD* Md5Algorithm()
{
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (!algorithm)
    {
        THROW_EXCEPTION(InternalErrorException(), "MD5 is not available");
    }
    return algorithm;
}

// Plain values, readable until the thread itself is gone: the release below runs with the
// thread's other thread-local objects, before the static objects of the process go, and a digest
// asked for after it makes a context of its own.
thread_local EVP_MD_CTX* threadContext = nullptr;
thread_local bool threadContextReleased = false;

struct ThreadContextRelease
{
    ~ThreadContextRelease()
    {
        EVP_MD_CTX_free(threadContext);
        threadContext = nullptr;
        threadContextReleased = true;
    }
};

// The calling thread's context, or null once the thread has released it.
EVP_MD_CTX* ThreadDigestContext()
{
    if (!threadContext && !threadContextReleased)
    {
        thread_local ThreadContextRelease release;
        threadContext = EVP_MD_CTX_new();
        if (!threadContext)
        {
            THROW_EXCEPTION(InternalErrorException(), "MD5 digest context could not be created");
        }
    }
    return threadContext;
}

} // namespace

boost::uuids::uuid Md5Digest(const void* bytes, std::size_t length)
{
    const EVP_MD* algorithm = Md5Algorithm();
    EVP_MD_CTX* context = ThreadDigestContext();
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> own(
        context ? nullptr : EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context)
    {
        context = own.get();
    }
    if (!context)
    {
        THROW_EXCEPTION(InternalErrorException(), "MD5 digest context could not be created");
    }
    boost::uuids::uuid digest{};
    unsigned int digestLength = 0;
    if (EVP_DigestInit_ex2(context, algorithm, nullptr) != 1 ||
        EVP_DigestUpdate(context, bytes, length) != 1 ||
        EVP_DigestFinal_ex(context, digest.data, &digestLength) != 1 ||
        digestLength != sizeof(digest.data))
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
