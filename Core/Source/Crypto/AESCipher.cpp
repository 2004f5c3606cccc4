#include "Crypto/AESCipher.h"

#include "Common/Thread/UsableCores.h"
#include "Crypto/CryptoRandom.h"
#include "Crypto/OpenSslError.h"
#include "Crypto/OpenSslHandles.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

void CheckSizes(const SecureString& key, const std::string& iv)
{
    if (key.size() != AESCipher::KeySize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES key size"), key.size());
    }
    if (iv.size() != AESCipher::IvSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES IV size"), iv.size());
    }
}

// A cipher fetched from the provider once for the process. The library's static cipher objects
// would make every initialisation look the implementation up again, which costs more than
// decrypting a small record.
EVP_CIPHER* FetchCipher(const char* name)
{
    EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (fetched == nullptr)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_fetch");
    }
    return fetched;
}

const EVP_CIPHER* FetchedGcm()
{
    static EVP_CIPHER* const cipher = FetchCipher("AES-256-GCM");
    return cipher;
}

const EVP_CIPHER* FetchedCtr()
{
    static EVP_CIPHER* const cipher = FetchCipher("AES-256-CTR");
    return cipher;
}

const EVP_CIPHER* FetchedEcb()
{
    static EVP_CIPHER* const cipher = FetchCipher("AES-256-ECB");
    return cipher;
}

// Encryptions into at least this many bytes take their output over piece by piece, each piece
// just before the cipher writes it (see WriteThroughCipher).
constexpr std::size_t ClaimedOutputSize = 4096;
constexpr std::size_t ClaimPiece = 64 * 1024;
// Whether the process may run on several cores: read from the affinity mask of the thread that
// loads it, before any thread of it can be pinned to a core of its own, so that a pinned thread
// encrypting first does not decide for the whole process.
const bool SeveralCores = UsableCores() > 1;

// Inputs up to this size take their keystream from the block cipher alone (see
// RunShortCounterMode); longer ones, file blocks among them, run through the library's counter
// mode, whose pipelined code wins once the set-up no longer dominates.
constexpr std::size_t ShortInputSize = 256;

// The context every call on this thread runs through for the cipher. Each call sets the IV and
// direction afresh, which resets the cipher's state, so a call that failed half way leaves nothing
// for the next one; creating a context per call was the largest cost of a small record.
// Both ciphers are stream modes (block size 1): padding never applies to them, and switching it
// off only made every later initialisation pass the setting to the provider again.
struct ThreadCipher
{
    CipherContextPtr context;
    // The key the context was last keyed with, for the direction it was keyed in: a key chain
    // decrypts a directory's backward key and its child's forward key under one key, one call
    // after the other, and keying (the key schedule, GCM's hash key and the provider's length
    // queries) costs about as much as the decryption of a short record. Wiped when it changes
    // and when the thread ends; the context holds the same secret in its key schedule anyway.
    SecureString key;
    bool keyed = false;
    bool encrypt = false;
};

ThreadCipher& ThreadContext(const EVP_CIPHER* cipher)
{
    thread_local ThreadCipher gcm;
    thread_local ThreadCipher counter;
    thread_local ThreadCipher block;
    ThreadCipher& slot = cipher == FetchedGcm() ? gcm : cipher == FetchedCtr() ? counter : block;
    if (!slot.context)
    {
        CipherContextPtr fresh = NewCipherContext();
        if (EVP_CipherInit_ex(fresh.get(), cipher, nullptr, nullptr, nullptr, 0) != 1)
        {
            THROW_OPENSSL_ERROR("EVP_CipherInit_ex");
        }
        slot.context = std::move(fresh);
    }
    return slot;
}

// Sets key, IV and direction. Under the key and direction of the thread's previous call only
// the IV is set, which restarts the cipher as a full initialisation does; the comparison takes
// the same time wherever the keys differ.
bool StartCipher(ThreadCipher& slot, bool encrypt, const SecureString& key, const unsigned char* iv)
{
    const int direction = encrypt ? 1 : 0;
    if (slot.keyed && slot.encrypt == encrypt && slot.key.size() == key.size() &&
        CRYPTO_memcmp(slot.key.data(), key.data(), key.size()) == 0)
    {
        return EVP_CipherInit_ex(slot.context.get(), nullptr, nullptr, nullptr, iv, direction) == 1;
    }
    slot.keyed = false;
    // No cipher: the context keeps the one it was made with.
    if (EVP_CipherInit_ex(slot.context.get(), nullptr, nullptr, AsBytes(key.data()), iv,
                          direction) != 1)
    {
        return false;
    }
    slot.key.assign(key.data(), key.size());
    slot.encrypt = encrypt;
    slot.keyed = true;
    return true;
}

bool Overlap(const unsigned char* first, const unsigned char* second, std::size_t size)
{
    const auto a = reinterpret_cast<std::uintptr_t>(first);
    const auto b = reinterpret_cast<std::uintptr_t>(second);
    return a < b + size && b < a + size;
}

// Runs the whole input through the started context into the output. The output of an
// encryption of a file block is mostly memory that other cores have just read: the buffer pool
// hands out the buffer the block before was encrypted from, whose lines then sit shared in the
// cache of the core that read it and of the one that wrote it. The cipher's own stores stall on
// taking such lines over: with the chain on four cores, half the blocks took 2.7 times as long
// to encrypt as on one. Plain stores of zeros take the same lines over at a small part of that
// cost, and then the cipher writes lines that are this core's alone; where they are so already,
// the clearing adds about 5 % to the cipher's time. The pieces keep each cleared range in the
// cache until the cipher writes it, whatever the size of the input. A decryption's output is
// written as it is: it is mostly the reader's own memory, often not in any cache, where the
// clearing would wait for each line alone instead of beside the cipher's work (a cold read on one
// core lost a sixth of its speed). So is an output that shares bytes with the input: clearing it
// would destroy input not yet read. And so is every output of a process confined to one core (as
// taskset confines it): no other core holds its lines, and the clearing would only add its 5 %.
bool WriteThroughCipher(EVP_CIPHER_CTX* context, bool encrypt, const unsigned char* input,
                        unsigned char* output, int length)
{
    const auto size = static_cast<std::size_t>(length);
    // Only a stream mode writes each piece's bytes where the piece is: a block mode with padding
    // holds back a block from one update to the next.
    const int mode = EVP_CIPHER_CTX_get_mode(context);
    const bool stream = mode == EVP_CIPH_GCM_MODE || mode == EVP_CIPH_CTR_MODE;
    if (!encrypt || !stream || !SeveralCores || size < ClaimedOutputSize ||
        Overlap(input, output, size))
    {
        int written = 0;
        return EVP_CipherUpdate(context, output, &written, input, length) == 1;
    }
    for (std::size_t done = 0; done < size;)
    {
        const std::size_t piece = std::min(ClaimPiece, size - done);
        std::memset(output + done, 0, piece);
        int written = 0;
        if (EVP_CipherUpdate(context, output + done, &written, input + done,
                             static_cast<int>(piece)) != 1)
        {
            return false;
        }
        done += piece;
    }
    return true;
}

} // namespace

AESCipher::AESCipher()
    : Logger("AESCipher")
    , m_cipher(FetchedGcm())
{
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Crypto API: ", OpenSSL_version(OPENSSL_VERSION));
        Log(LogLevel::Debug, "Cipher: ", OBJ_nid2sn(EVP_CIPHER_get_nid(m_cipher)));
    }
}

std::string AESCipher::Encrypt(const Buffer& plaintext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    CheckSizes(key, iv);
    EVP_CIPHER_CTX* context = RunCipher(m_cipher, true, plaintext, output, key, AsBytes(iv.data()));
    FinishCipher(true, context);
    std::string tag(TagSize, '\0');
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(TagSize), tag.data()) !=
        1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    return tag;
}

void AESCipher::Decrypt(const Buffer& ciphertext, BasicMutableBuffer* output,
                        const SecureString& key, const std::string& iv,
                        const std::string& tag) const
{
    // An empty tag is refused like a short one: skipping the check for it would let anyone who
    // can drop the tag change the ciphertext unnoticed.
    if (tag.size() != TagSize)
    {
        THROW_EXCEPTION(CryptoException("Invalid AES-GCM tag size"), tag.size());
    }
    CheckSizes(key, iv);
    EVP_CIPHER_CTX* context =
        RunCipher(m_cipher, false, ciphertext, output, key, AsBytes(iv.data()));
    std::string expectedTag = tag;
    if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(TagSize),
                            expectedTag.data()) != 1)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_ctrl");
    }
    FinishCipher(false, context);
}

void AESCipher::DecryptTagless(const Buffer& ciphertext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    RunCounterMode(false, ciphertext, output, key, iv);
}

void AESCipher::EncryptTagless(const Buffer& plaintext, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv) const
{
    RunCounterMode(true, plaintext, output, key, iv);
}

void AESCipher::RunCounterMode(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv)
{
    CheckSizes(key, iv);
    // GCM encrypts with AES-CTR from the counter block IV || 2 (block 1 masks the tag), so the
    // counter mode alone gives the same bytes at about half the set-up cost of GCM, which also
    // prepares the tag's hash key. GCM steps only the last 32 bits of the counter, CTR all 128;
    // they agree below 2^32 - 2 blocks, far above the 2^31 bytes a call can take.
    if (input.GetSize() <= ShortInputSize)
    {
        RunShortCounterMode(encrypt, input, output, key, iv);
        return;
    }
    std::array<unsigned char, 16> counter{};
    std::copy(iv.begin(), iv.end(), counter.begin());
    counter[15] = 2;
    RunCipher(FetchedCtr(), encrypt, input, output, key, counter.data());
}

void AESCipher::RunShortCounterMode(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                                    const SecureString& key, const std::string& iv)
{
    // Setting a new IV makes the library ask the provider for the IV's length and rebuild its
    // parameters, which cost more than encrypting a key-sized record. The keystream of a short
    // input is its few counter blocks IV || 2, IV || 3, ... encrypted one by one, and a block
    // cipher context needs no IV: under the key of the thread's previous call it is not
    // initialised at all. Both directions encrypt the counter blocks, so they share the context.
    if (input.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(
            CryptoException(encrypt ? "ctext buffer is too small" : "ptext buffer is too small"),
            input.GetSize(), output->GetSize());
    }
    const std::size_t size = input.GetSize();
    if (size == 0)
    {
        return;
    }
    ThreadCipher& slot = ThreadContext(FetchedEcb());
    if (!slot.keyed || slot.key.size() != key.size() ||
        CRYPTO_memcmp(slot.key.data(), key.data(), key.size()) != 0)
    {
        slot.keyed = false;
        if (EVP_CipherInit_ex(slot.context.get(), nullptr, nullptr, AsBytes(key.data()), nullptr,
                              1) != 1)
        {
            THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex");
        }
        slot.key.assign(key.data(), key.size());
        slot.encrypt = true;
        slot.keyed = true;
    }
    constexpr std::size_t block = 16;
    const std::size_t blocks = (size + block - 1) / block;
    // At most 16 blocks, so the counter's last byte never carries: the bytes are those of the
    // 32-bit counter GCM steps and of the 128-bit one the counter mode steps.
    std::array<unsigned char, ShortInputSize> counters;
    std::array<unsigned char, ShortInputSize> keystream;
    for (std::size_t n = 0; n < blocks; ++n)
    {
        unsigned char* counter = counters.data() + n * block;
        std::copy(iv.begin(), iv.end(), counter);
        counter[12] = 0;
        counter[13] = 0;
        counter[14] = 0;
        counter[15] = static_cast<unsigned char>(2 + n);
    }
    int written = 0;
    const int length = static_cast<int>(blocks * block);
    // Whole blocks only: the context never holds a partial block back for the next call.
    if (EVP_CipherUpdate(slot.context.get(), keystream.data(), &written, counters.data(), length) !=
            1 ||
        written != length)
    {
        OPENSSL_cleanse(keystream.data(), keystream.size());
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate");
    }
    const unsigned char* in = AsBytes(input.GetBegin());
    unsigned char* out = AsBytes(output->GetData());
    // Eight bytes a step; the words are copied in and out, as the buffers need no alignment and
    // may be one buffer.
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= size; at += sizeof(std::uint64_t))
    {
        std::uint64_t word = 0;
        std::uint64_t mask = 0;
        std::memcpy(&word, in + at, sizeof word);
        std::memcpy(&mask, keystream.data() + at, sizeof mask);
        word ^= mask;
        std::memcpy(out + at, &word, sizeof word);
    }
    for (; at < size; ++at)
    {
        out[at] = static_cast<unsigned char>(in[at] ^ keystream[at]);
    }
    // The keystream opens the record as the key does.
    OPENSSL_cleanse(keystream.data(), length);
}

EVP_CIPHER_CTX* AESCipher::RunCipher(const EVP_CIPHER* cipher, bool encrypt, const Buffer& input,
                                     BasicMutableBuffer* output, const SecureString& key,
                                     const unsigned char* iv)
{
    ThreadCipher& slot = ThreadContext(cipher);
    EVP_CIPHER_CTX* context = slot.context.get();
    if (!StartCipher(slot, encrypt, key, iv))
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptInit_ex" : "EVP_DecryptInit_ex");
    }
    if (input.GetSize() > output->GetSize())
    {
        THROW_EXCEPTION(
            CryptoException(encrypt ? "ctext buffer is too small" : "ptext buffer is too small"),
            input.GetSize(), output->GetSize());
    }
    const int length = boost::numeric_cast<int>(input.GetSize());
    if (length > 0 && !WriteThroughCipher(context, encrypt, AsBytes(input.GetBegin()),
                                          AsBytes(output->GetData()), length))
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptUpdate" : "EVP_DecryptUpdate");
    }
    return context;
}

void AESCipher::FinishCipher(bool encrypt, EVP_CIPHER_CTX* context)
{
    // GCM writes nothing here; the scratch block keeps the output pointer valid for an empty
    // output buffer.
    std::array<unsigned char, 16> finalBlock{};
    int finalLength = 0;
    if (EVP_CipherFinal_ex(context, finalBlock.data(), &finalLength) != 1)
    {
        THROW_OPENSSL_ERROR(encrypt ? "EVP_EncryptFinal_ex" : "EVP_DecryptFinal_ex");
    }
}

SecureString AESCipher::GenerateKey()
{
    SecureString key(KeySize, '\0');
    FillCryptoRandom(key.data(), key.size());
    return key;
}
