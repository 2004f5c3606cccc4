// The MAC is built on the library's plain SHA-1 calls, which it marks as deprecated in favour of
// its provider interface: the provider interface copies a keyed digest state by allocating a new
// one and wiping and freeing the old, twice a MAC, which cost more than hashing a short name.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Crypto/HmacSha1.h"

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace {

constexpr std::size_t BlockSize = SHA_CBLOCK;

// The digest states of this thread's last key after its padded inner and outer blocks, and that
// key. A call under the same key starts from copies of the two states (plain structures); the
// names of one directory all hash under the directory's key.
struct ThreadMac
{
    ThreadMac() = default;
    ThreadMac(const ThreadMac&) = delete;
    ThreadMac& operator=(const ThreadMac&) = delete;
    // The states are as secret as the key they were made from.
    ~ThreadMac() { Forget(); }

    void Forget()
    {
        OPENSSL_cleanse(&inner, sizeof(inner));
        OPENSSL_cleanse(&outer, sizeof(outer));
        keyed = false;
    }

    SHA_CTX inner{};
    SHA_CTX outer{};
    // Wiped when it changes and when the thread ends.
    SecureString key;
    bool keyed = false;
};

// Keys the thread's states afresh. HMAC hashes a key longer than the block first and pads every
// key with zeros to the block, so the empty key and a key of zeros are the same key.
bool KeyStates(ThreadMac& thread, const unsigned char* key, std::size_t length)
{
    std::array<unsigned char, BlockSize> block{};
    bool done = true;
    if (length > BlockSize)
    {
        done = SHA1(key, length, block.data()) != nullptr;
    }
    else
    {
        std::copy(key, key + length, block.begin());
    }
    std::array<unsigned char, BlockSize> padded{};
    for (std::size_t index = 0; index < BlockSize; ++index)
    {
        padded[index] = block[index] ^ 0x36;
    }
    done = done && SHA1_Init(&thread.inner) == 1 &&
           SHA1_Update(&thread.inner, padded.data(), padded.size()) == 1;
    for (std::size_t index = 0; index < BlockSize; ++index)
    {
        padded[index] = block[index] ^ 0x5c;
    }
    done = done && SHA1_Init(&thread.outer) == 1 &&
           SHA1_Update(&thread.outer, padded.data(), padded.size()) == 1;
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(padded.data(), padded.size());
    return done;
}

// Readies the thread's states for the key: kept when the key is the call before's (compared in
// the same time wherever the keys differ), made afresh otherwise.
bool StartMac(ThreadMac& thread, const unsigned char* key, std::size_t length)
{
    if (thread.keyed && thread.key.size() == length &&
        CRYPTO_memcmp(thread.key.data(), key, length) == 0)
    {
        return true;
    }
    thread.Forget();
    if (!KeyStates(thread, key, length))
    {
        return false;
    }
    thread.key.assign(reinterpret_cast<const char*>(key), length);
    thread.keyed = true;
    return true;
}

// The MAC of the data from copies of the keyed states; the copies and the inner digest are wiped.
bool FinishMac(const ThreadMac& thread, const Buffer& data, unsigned char* out)
{
    std::array<unsigned char, SHA_DIGEST_LENGTH> innerDigest{};
    SHA_CTX work = thread.inner;
    bool done = SHA1_Update(&work, data.GetBegin(), data.GetSize()) == 1 &&
                SHA1_Final(innerDigest.data(), &work) == 1;
    work = thread.outer;
    done = done && SHA1_Update(&work, innerDigest.data(), innerDigest.size()) == 1 &&
           SHA1_Final(out, &work) == 1;
    OPENSSL_cleanse(&work, sizeof(work));
    OPENSSL_cleanse(innerDigest.data(), innerDigest.size());
    return done;
}

} // namespace

MutableBuffer HmacSha1(const Buffer& data, const std::string& key)
{
    return HmacSha1(data, Buffer(key.data(), key.size()));
}

MutableBuffer HmacSha1(const Buffer& data, const Buffer& key)
{
    // The limits of the library's older one-shot call stay part of the contract.
    static_cast<void>(boost::numeric_cast<int>(key.GetSize()));
    static_cast<void>(boost::numeric_cast<int>(data.GetSize()));
    thread_local ThreadMac thread;
    MutableBuffer digest(SHA_DIGEST_LENGTH);
    const bool done =
        StartMac(thread, reinterpret_cast<const unsigned char*>(key.GetBegin()), key.GetSize()) &&
        FinishMac(thread, data, reinterpret_cast<unsigned char*>(digest.GetData()));
    if (!done)
    {
        // Keyed afresh next time: nothing of a failed call is trusted.
        thread.Forget();
        THROW_OPENSSL_ERROR("HMAC");
    }
    return digest;
}
