#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MemRange.h"
#include "Crypto/OpenSslHandles.h"

#include <cstdint>
#include <memory>
#include <string>

// A PEM public key in SubjectPublicKeyInfo form ("-----BEGIN PUBLIC KEY-----").
struct PublicKey
{
    std::string text;
};

// A PEM private key, traditional RSA or PKCS#8, plain or passphrase-protected.
struct PrivateKey
{
    std::string text;
};

// RSA encryption schemes, with the largest plaintext for a key of k bytes.
enum class RsaEncryptionPadding : uint8_t
{
    Pkcs1 = 0, // PKCS#1 v1.5: k - 11
    Oaep = 1,  // OAEP with SHA-1 and MGF1 with SHA-1, empty label: k - 42
};

// RSA signature schemes.
enum class RsaSigningPadding : uint8_t
{
    // RSASSA-PSS with SHA-256 as message and MGF1 digest and the largest salt the key allows.
    Pss = 0,
};

// One RSA key: a key pair or a public key alone. It generates the pair or reads it from PEM,
// writes it back as PEM and performs the raw operations. Reading never prompts for a passphrase:
// the library always gets a password callback. Every operation is const and uses its own library
// contexts, so one instance serves concurrent callers. Not copyable.
//
// Failures are CryptoException "<step> failed: <error>" unless stated otherwise; sizes above
// 2^31 - 1 bytes give "bad numeric conversion: positive overflow".
class BioBox;

class RSACipher
{
public:
    // PBKDF2 rounds of every private key written under a passphrase: each guess at the
    // passphrase of a stolen key costs an attacker this many HMAC-SHA-256 rounds.
    static constexpr int PrivateKeyPbkdf2Iterations = 600000;

    // Generates a new pair with public exponent 65537. Throws CryptoException
    // "RSA_generate_key_ex failed: <error>" (also for a size the library refuses).
    explicit RSACipher(int keyBits = 2048);

    // Reads a PEM public key. Throws CryptoException "PEM_read_bio_RSA_PUBKEY failed: <error>"
    // for text that is not a PEM RSA public key.
    explicit RSACipher(const PublicKey& publicKey);

    // Reads an unencrypted PEM private key. Throws CryptoException
    // "PEM_read_bio_RSAPrivateKey failed: <error>" for text that is not a PEM RSA private key,
    // including a passphrase-protected one.
    explicit RSACipher(const PrivateKey& privateKey);

    // Reads a passphrase-protected (or unencrypted) PEM private key. Throws
    // WrongCredentialsException when the key cannot be read with the passphrase.
    RSACipher(const PrivateKey& privateKey, const SecureString& passphrase);

    virtual ~RSACipher() = default;

    RSACipher(const RSACipher&) = delete;
    RSACipher& operator=(const RSACipher&) = delete;

    // Whether the private half is held.
    bool HasPrivateKey() const { return m_hasPrivateKey; }

    // The public key as PEM (SubjectPublicKeyInfo). Throws "PEM_write_bio_RSA_PUBKEY failed".
    std::string WritePublicKey() const;

    // The private key as PKCS#8 PEM, encrypted with AES-256-CBC (PBES2, PBKDF2-HMAC-SHA-256 with
    // PrivateKeyPbkdf2Iterations rounds) under the passphrase when one is given, unencrypted
    // otherwise. Throws CryptoException "Keypair is not set." when only
    // the public key is held, "PEM_write_bio_PKCS8PrivateKey failed: <error>" otherwise (an empty
    // passphrase included).
    std::string WritePrivateKey(const SecureString* passphrase) const;

    // Encrypts the plaintext into the first GetKeySize() bytes of `output` and returns them.
    // Throws CryptoException "Plaintext size too big." above GetMaxBytesDecrypted(padding),
    // "Ciphertext buffer is too small" when the output is shorter than the key, and
    // "RSA_public_encrypt failed: <error>".
    MemRange PublicEncrypt(const Buffer& plaintext, BasicMutableBuffer* output,
                           RsaEncryptionPadding padding) const;

    // Decrypts one block into the start of `output` and returns the plaintext there. Throws
    // CryptoException "Ciphertext size too big." for a block longer than the key, "Plaintext
    // buffer is too small" when the output is shorter than GetMaxBytesDecrypted(padding), and
    // "RSA_private_decrypt failed: <error>" (wrong key, damaged data, public key only).
    MemRange PrivateDecrypt(const Buffer& ciphertext, BasicMutableBuffer* output,
                            RsaEncryptionPadding padding) const;

    // Signs the data (hashing it with SHA-256) into the first GetKeySize() bytes of `output`
    // and returns the signature. Throws "Ciphertext buffer is too small" when the output is
    // shorter than the key; the library steps' failures (a public key alone among them).
    MemRange Sign(const Buffer& data, BasicMutableBuffer* output, RsaSigningPadding padding) const;

    // The largest plaintext of one block: key size minus 11 (PKCS#1 v1.5) or minus 42 (OAEP).
    int GetMaxBytesDecrypted(RsaEncryptionPadding padding) const;

    // The key size in bytes (the modulus length).
    int GetKeySize() const;

    // OpenSSL's padding numbers. Throw AssertionFailedException "Unknown padding" / "Unknown
    // signing padding" for a value outside the enumeration.
    static int GetRsaEncryptionPadding(RsaEncryptionPadding padding);
    static int GetRsaSigningPadding(RsaSigningPadding padding);

    // Returns when the passphrase opens the PEM private key; otherwise throws CryptoException
    // "PEM_read_bio_RSAPrivateKey failed: <error>".
    static void VerifyPassphrase(const SecureString& passphrase, const std::string& privateKey);

private:
    PKeyContextPtr NewKeyContext() const;
    void WriteProtectedPrivateKey(BioBox& bio, const SecureString& passphrase) const;

    PKeyPtr m_key;
    bool m_hasPrivateKey = false;
};

// A new cipher with a fresh 2048-bit pair (see RsaKeyMakingOverride).
std::unique_ptr<RSACipher> MakeRsaCipher();

// A test seam over the making of RSA keys in this process. While one is set, MakeRsaCipher takes
// its pair from NextPair (and generates one when that gives none), and protected private keys are
// written with PrivateKeyPbkdf2Rounds rounds. The product sets none; a test that makes many
// principals and checks neither the making of their pairs nor the rounds sets one for its life.
class RsaKeyMakingOverride
{
public:
    virtual ~RsaKeyMakingOverride() = default;
    // REQUIRES: called with the override's lock held (see SetRsaKeyMakingOverride).
    virtual std::unique_ptr<RSACipher> NextPair() = 0;
    virtual int PrivateKeyPbkdf2Rounds() const = 0;
};

// Sets the override (nullptr: none) and returns the one set before. Thread-safe: its methods run
// under one lock, which this takes too, so none is running on the one replaced once this returns.
RsaKeyMakingOverride* SetRsaKeyMakingOverride(RsaKeyMakingOverride* keyMaking);
