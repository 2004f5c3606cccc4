#pragma once

// HMAC (RFC 2104) over the library's plain hash calls, which it marks as deprecated in favour of
// its provider interface. A provider's digest state is copied by allocating a new one and wiping
// and freeing the old, and a MAC copies two of them (the library's PBKDF2 three a round): that
// cost several times the hashing itself for short input. A plain state is a structure copied by
// value.
// REQUIRES: the including source defines OPENSSL_SUPPRESS_DEPRECATED before its first OpenSSL
// include and is compiled outside the unity batches, where an earlier source may have included
// the library's headers without it.

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstddef>

// The plain calls of one hash, named at compile time.
template <typename StateType, std::size_t BlockSize, std::size_t DigestSize,
          int (*InitCall)(StateType*), int (*UpdateCall)(StateType*, const void*, std::size_t),
          int (*FinalCall)(unsigned char*, StateType*)>
struct PlainHashCalls
{
    using State = StateType;
    static constexpr std::size_t blockSize = BlockSize;
    static constexpr std::size_t digestSize = DigestSize;
    static int Init(State* state) { return InitCall(state); }
    static int Update(State* state, const void* data, std::size_t length)
    {
        return UpdateCall(state, data, length);
    }
    static int Final(unsigned char* out, State* state) { return FinalCall(out, state); }
};

using Sha1Calls =
    PlainHashCalls<SHA_CTX, SHA_CBLOCK, SHA_DIGEST_LENGTH, SHA1_Init, SHA1_Update, SHA1_Final>;
using Sha256Calls = PlainHashCalls<SHA256_CTX, SHA256_CBLOCK, SHA256_DIGEST_LENGTH, SHA256_Init,
                                   SHA256_Update, SHA256_Final>;
using Sha512Calls = PlainHashCalls<SHA512_CTX, SHA512_CBLOCK, SHA512_DIGEST_LENGTH, SHA512_Init,
                                   SHA512_Update, SHA512_Final>;

// The digest states of one key after its padded inner and outer blocks; every MAC under the key
// starts from copies of them. As secret as the key: wiped when rekeyed, forgotten or destroyed.
// Not thread-safe; not copyable.
template <typename Hash>
class HmacStates
{
public:
    using Digest = std::array<unsigned char, Hash::digestSize>;

    HmacStates() = default;
    HmacStates(const HmacStates&) = delete;
    HmacStates& operator=(const HmacStates&) = delete;
    ~HmacStates() { Forget(); }

    // Keys the states afresh; false when the library fails (the states are then not to be used).
    // HMAC hashes a key longer than the block first and pads every key with zeros to the block,
    // so the empty key and a key of zeros are the same key.
    bool Key(const unsigned char* key, std::size_t length)
    {
        std::array<unsigned char, Hash::blockSize> block{};
        bool done = true;
        if (length > Hash::blockSize)
        {
            typename Hash::State state;
            done = Hash::Init(&state) == 1 && Hash::Update(&state, key, length) == 1 &&
                   Hash::Final(block.data(), &state) == 1;
            OPENSSL_cleanse(&state, sizeof(state));
        }
        else
        {
            std::copy(key, key + length, block.begin());
        }
        done = done && KeyState(m_inner, block, 0x36) && KeyState(m_outer, block, 0x5c);
        OPENSSL_cleanse(block.data(), block.size());
        return done;
    }

    void Forget()
    {
        OPENSSL_cleanse(&m_inner, sizeof(m_inner));
        OPENSSL_cleanse(&m_outer, sizeof(m_outer));
    }

    // The MAC of the concatenation of the two pieces (the second may be empty) into `out`
    // (digestSize bytes), computed in `work`, which then holds what the caller must wipe (a
    // loop of MACs wipes it once at its end); false when the library fails. `out` may be the
    // first piece.
    bool Mac(const unsigned char* data, std::size_t length, const unsigned char* more,
             std::size_t moreLength, unsigned char* out, typename Hash::State& work) const
    {
        work = m_inner;
        bool done = Hash::Update(&work, data, length) == 1 &&
                    (moreLength == 0 || Hash::Update(&work, more, moreLength) == 1) &&
                    Hash::Final(out, &work) == 1;
        work = m_outer;
        return done && Hash::Update(&work, out, Hash::digestSize) == 1 &&
               Hash::Final(out, &work) == 1;
    }

    // Mac in a working state of its own, wiped before it returns.
    bool Mac(const unsigned char* data, std::size_t length, const unsigned char* more,
             std::size_t moreLength, unsigned char* out) const
    {
        typename Hash::State work;
        const bool done = Mac(data, length, more, moreLength, out, work);
        OPENSSL_cleanse(&work, sizeof(work));
        return done;
    }

private:
    static bool KeyState(typename Hash::State& state,
                         const std::array<unsigned char, Hash::blockSize>& block,
                         unsigned char pad)
    {
        std::array<unsigned char, Hash::blockSize> padded{};
        for (std::size_t index = 0; index < Hash::blockSize; ++index)
        {
            padded[index] = block[index] ^ pad;
        }
        const bool done =
            Hash::Init(&state) == 1 && Hash::Update(&state, padded.data(), padded.size()) == 1;
        OPENSSL_cleanse(padded.data(), padded.size());
        return done;
    }

    typename Hash::State m_inner{};
    typename Hash::State m_outer{};
};
