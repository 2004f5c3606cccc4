// The rounds of the common hashes run on the library's plain hash calls (Crypto/HmacStates.h):
// its own PBKDF2 copies three provider digest states, each an allocation, every round, which
// took it 1.3 µs a round of SHA-512 and 0.56 µs of SHA-256 on this project's machines against
// the ~0.35 and ~0.1 µs of the two compressions a round needs. The logins' 210,000 rounds and a
// protected private key's 600,000 made that a noticeable part of every login and key opening.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "Crypto/Pbkdf2.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"
#include "Crypto/HmacStates.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// RFC 8018's F for every block of the output: the XOR of `iterations` chained MACs, the first of
// the salt and the block's 1-based index (big-endian). False when the library fails.
template <typename Hash>
bool DeriveWithPlainCalls(const unsigned char* secret, std::size_t secretLength,
                          const unsigned char* salt, std::size_t saltLength, int iterations,
                          unsigned char* out, std::size_t length)
{
    HmacStates<Hash> states;
    if (!states.Key(secret, secretLength))
    {
        return false;
    }
    typename HmacStates<Hash>::Digest chained{};
    typename HmacStates<Hash>::Digest block{};
    typename Hash::State work;
    bool done = true;
    for (std::uint32_t index = 1; done && length > 0; ++index)
    {
        const std::array<unsigned char, 4> counter{
            static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
            static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        done = states.Mac(salt, saltLength, counter.data(), counter.size(), chained.data(), work);
        block = chained;
        for (int round = 1; done && round < iterations; ++round)
        {
            done = states.Mac(chained.data(), chained.size(), nullptr, 0, chained.data(), work);
            for (std::size_t byte = 0; byte < block.size(); ++byte)
            {
                block[byte] ^= chained[byte];
            }
        }
        const std::size_t taken = std::min(length, block.size());
        std::copy(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(taken), out);
        out += taken;
        length -= taken;
    }
    WipeMemory(&work, sizeof(work));
    WipeMemory(chained.data(), chained.size());
    WipeMemory(block.data(), block.size());
    return done;
}

} // namespace

SecureString Pbkdf2::Digest(const CryptoHash::Hashable<SecureAllocator<char>>& secret,
                            const std::string& salt, int iterations, int keyLength) const
{
    const int length = keyLength == -1 ? m_hash.GetSize() : keyLength;
    if (length < 1)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid PBKDF2 key length"));
    }
    SecureString output(static_cast<std::size_t>(length), '\0');
    const auto* secretBytes = reinterpret_cast<const unsigned char*>(secret.data());
    const auto* saltBytes = reinterpret_cast<const unsigned char*>(salt.data());
    auto* outputBytes = reinterpret_cast<unsigned char*>(output.data());
    // The library's call takes int lengths; they stay the contract's limits.
    const int secretLength = boost::numeric_cast<int>(secret.size());
    const int saltLength = boost::numeric_cast<int>(salt.size());
    bool done = iterations >= 1;
    if (done)
    {
        switch (EVP_MD_get_type(m_hash.GetDigest()))
        {
        case NID_sha512:
            done = DeriveWithPlainCalls<Sha512Calls>(secretBytes, secret.size(), saltBytes,
                                                     salt.size(), iterations, outputBytes,
                                                     output.size());
            break;
        case NID_sha256:
            done = DeriveWithPlainCalls<Sha256Calls>(secretBytes, secret.size(), saltBytes,
                                                     salt.size(), iterations, outputBytes,
                                                     output.size());
            break;
        case NID_sha1:
            done = DeriveWithPlainCalls<Sha1Calls>(secretBytes, secret.size(), saltBytes,
                                                   salt.size(), iterations, outputBytes,
                                                   output.size());
            break;
        default:
            done = PKCS5_PBKDF2_HMAC(secret.data(), secretLength, saltBytes, saltLength,
                                     iterations, m_hash.GetDigest(), length, outputBytes) == 1;
            break;
        }
    }
    if (!done)
    {
        THROW_EXCEPTION(CryptoException("PKCS5_PBKDF2_HMAC_" + m_hash.GetName() + " failed"));
    }
    return output;
}
