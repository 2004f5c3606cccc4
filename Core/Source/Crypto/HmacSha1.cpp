// The MAC runs on the library's plain SHA-1 calls (Crypto/HmacStates.h), and a thread keeps the
// keyed states of its last key: the names of one directory all hash under the directory's key.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Crypto/HmacSha1.h"

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/HmacStates.h"
#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/crypto.h>

namespace {

// This thread's last key and its keyed states.
struct ThreadMac
{
    void Forget()
    {
        states.Forget();
        keyed = false;
    }

    HmacStates<Sha1Calls> states;
    // Wiped when it changes and when the thread ends.
    SecureString key;
    bool keyed = false;
};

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
    if (!thread.states.Key(key, length))
    {
        return false;
    }
    thread.key.assign(reinterpret_cast<const char*>(key), length);
    thread.keyed = true;
    return true;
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
        thread.states.Mac(reinterpret_cast<const unsigned char*>(data.GetBegin()), data.GetSize(),
                          nullptr, 0, reinterpret_cast<unsigned char*>(digest.GetData()));
    if (!done)
    {
        // Keyed afresh next time: nothing of a failed call is trusted.
        thread.Forget();
        THROW_OPENSSL_ERROR("HMAC");
    }
    return digest;
}
