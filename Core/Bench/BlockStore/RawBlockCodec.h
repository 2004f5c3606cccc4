#pragma once

#include <lz4.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstddef>
#include <cstring>
#include <vector>

// The work of the compression and encryption stages on one block, done with liblz4 and OpenSSL
// directly: the yardstick the benchmarks hold the actor chain against.
namespace RawBlockCodec {

constexpr std::size_t IvSize = 12;
constexpr std::size_t TagSize = 16;

// One block's raw work area, allocated once for blocks of `blockSize` plain bytes: the
// compressed form (LZ4's bound), the ciphertext, the IV and the tag.
struct RawBlock
{
    explicit RawBlock(std::size_t blockSize)
        : compressed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(blockSize))))
        , encrypted(compressed.size())
    {}

    std::vector<char> compressed;
    std::size_t compressedSize = 0;
    std::vector<char> encrypted;
    std::size_t encryptedSize = 0;
    unsigned char iv[IvSize] = {};
    unsigned char tag[TagSize] = {};
};

// AES-256-GCM of `size` bytes with a fresh IV; `key` holds 32 bytes.
inline bool EncryptRaw(EVP_CIPHER_CTX* context, const unsigned char* key, const char* in,
                       std::size_t size, RawBlock& block)
{
    int length = 0;
    block.encryptedSize = size;
    return RAND_bytes(block.iv, sizeof(block.iv)) == 1 &&
           EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, block.iv) == 1 &&
           EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(block.encrypted.data()),
                             &length, reinterpret_cast<const unsigned char*>(in),
                             static_cast<int>(size)) == 1 &&
           EVP_EncryptFinal_ex(context, nullptr, &length) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, TagSize, block.tag) == 1;
}

// Opens the block into `out` (at least the block's encrypted size); false when the tag fails.
inline bool DecryptRaw(EVP_CIPHER_CTX* context, const unsigned char* key, const RawBlock& block,
                       std::vector<char>& out)
{
    int length = 0;
    return EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key, block.iv) == 1 &&
           EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                             reinterpret_cast<const unsigned char*>(block.encrypted.data()),
                             static_cast<int>(block.encryptedSize)) == 1 &&
           EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, TagSize,
                               const_cast<unsigned char*>(block.tag)) == 1 &&
           EVP_DecryptFinal_ex(context, nullptr, &length) == 1;
}

// Compresses (keeping the result only when it is smaller, as the compression stage does) and
// encrypts `size` plain bytes.
inline bool PutRaw(EVP_CIPHER_CTX* context, const unsigned char* key, const char* plain,
                   std::size_t size, RawBlock& block)
{
    const int compressed = LZ4_compress_fast(plain, block.compressed.data(), static_cast<int>(size),
                                             static_cast<int>(block.compressed.size()), 1);
    block.compressedSize = compressed > 0 ? static_cast<std::size_t>(compressed) : 0;
    if (compressed > 0 && block.compressedSize < size)
    {
        return EncryptRaw(context, key, block.compressed.data(), block.compressedSize, block);
    }
    return EncryptRaw(context, key, plain, size, block);
}

// Decrypts into `decrypted`, then decompresses when the block was compressed; `plain` receives
// the block's `size` plain bytes.
inline bool GetRaw(EVP_CIPHER_CTX* context, const unsigned char* key, const RawBlock& block,
                   std::size_t size, std::vector<char>& decrypted, char* plain)
{
    if (!DecryptRaw(context, key, block, decrypted))
    {
        return false;
    }
    if (block.encryptedSize == size)
    {
        std::memcpy(plain, decrypted.data(), size);
        return true;
    }
    return LZ4_decompress_safe(decrypted.data(), plain, static_cast<int>(block.encryptedSize),
                               static_cast<int>(size)) == static_cast<int>(size);
}

} // namespace RawBlockCodec
