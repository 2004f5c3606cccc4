#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Log/Logger.h"
#include "Crypto/OpenSslHandles.h"

#include <openssl/evp.h>

#include <cstddef>
#include <string>

// AES-256 in Galois/Counter Mode over byte ranges: the cipher of file blocks and, through the
// record cipher, of small encrypted records. It keeps no per-call state (each thread runs its
// calls through a cipher context of its own), so one instance serves any number of threads at
// once.
//
// Sizes: the key is KeySize bytes, every IV IvSize bytes and every tag TagSize bytes;
// other sizes are refused with CryptoException before anything is read. Ciphertext is exactly as
// long as the plaintext; no associated data is authenticated.
class AESCipher : public Logger
{
public:
    static constexpr std::size_t KeySize = 32;
    static constexpr std::size_t IvSize = 12;
    static constexpr std::size_t TagSize = 16;

    // Logs the crypto library's version and the cipher's name at debug level.
    AESCipher();

    // Encrypts the plaintext into the first plaintext-size bytes of `output` (which is not
    // resized; bytes past them are kept) and returns the 16-byte tag.
    // Throws CryptoException "ctext buffer is too small" when the output is shorter than the
    // plaintext, "<step> failed: <error>" for a failed library step, and for a key or IV of the
    // wrong size; "bad numeric conversion: positive overflow" above 2^31 - 1 bytes.
    std::string Encrypt(const Buffer& plaintext, BasicMutableBuffer* output,
                        const SecureString& key, const std::string& iv) const;

    // Decrypts the ciphertext into the first ciphertext-size bytes of `output` and verifies the
    // tag: a mismatch (changed ciphertext, tag, key or IV) throws CryptoException
    // "EVP_DecryptFinal_ex failed: <error>", and a tag that is not TagSize bytes, the empty one
    // included, throws CryptoException "Invalid AES-GCM tag size" before anything is read.
    // Throws "ptext buffer is too small" when the output is shorter than the ciphertext;
    // otherwise as Encrypt.
    void Decrypt(const Buffer& ciphertext, BasicMutableBuffer* output, const SecureString& key,
                 const std::string& iv, const std::string& tag) const;

    // Decrypt without verification, for stored formats that keep no tag (the record cipher's
    // records and the configuration values encrypted under the common key): changed input
    // decrypts to changed bytes. Never use it where a tag is at hand. Throws as Decrypt.
    void DecryptTagless(const Buffer& ciphertext, BasicMutableBuffer* output,
                        const SecureString& key, const std::string& iv) const;

    // The ciphertext Encrypt writes, for formats that drop the tag. Throws as Encrypt.
    void EncryptTagless(const Buffer& plaintext, BasicMutableBuffer* output,
                        const SecureString& key, const std::string& iv) const;

    // 32 random bytes from the operating system's random source. Throws CryptoException
    // "RAND_bytes failed: <error>" when the source fails.
    static SecureString GenerateKey();

private:
    // The steps encryption and decryption share: the calling thread's context of the cipher
    // (which has no padding), set for the direction, key and IV, through which the whole input
    // has run into the start of the output. Valid on this thread until its next call.
    static EVP_CIPHER_CTX* RunCipher(const EVP_CIPHER* cipher, bool encrypt, const Buffer& input,
                                     BasicMutableBuffer* output, const SecureString& key,
                                     const unsigned char* iv);

    // The tagless calls: the counter mode that GCM encrypts with, without the tag's hashing.
    static void RunCounterMode(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                               const SecureString& key, const std::string& iv);
    // The same bytes for a short input, from the block cipher run over its counter blocks.
    static void RunShortCounterMode(bool encrypt, const Buffer& input, BasicMutableBuffer* output,
                                    const SecureString& key, const std::string& iv);

    // The final step; for decryption, the tag's verification.
    static void FinishCipher(bool encrypt, EVP_CIPHER_CTX* context);

    const EVP_CIPHER* m_cipher;
};
