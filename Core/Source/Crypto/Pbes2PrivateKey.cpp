#include "Crypto/Pbes2PrivateKey.h"

#include "Crypto/BioBox.h"
#include "Crypto/CryptoHash.h"
#include "Crypto/Pbkdf2.h"

#include <boost/numeric/conversion/cast.hpp>
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <climits>
#include <string>

namespace {

// What a PBES2 algorithm names, when it is one of the schemes read here.
struct Pbes2Scheme
{
    const EVP_CIPHER* cipher = nullptr;
    const CryptoHash* hash = nullptr;
    std::string salt;
    int iterations = 0;
    std::string iv;
};

const CryptoHash* PrfHash(int nid)
{
    static const CryptoHash sha1("SHA1", EVP_sha1(), 20);
    static const CryptoHash sha256("SHA256", EVP_sha256(), 32);
    switch (nid)
    {
    case NID_hmacWithSHA1:
        return &sha1;
    case NID_hmacWithSHA256:
        return &sha256;
    case NID_hmacWithSHA512:
        return &CryptoHash::Sha512();
    default:
        return nullptr;
    }
}

const EVP_CIPHER* CbcCipher(int nid)
{
    switch (nid)
    {
    case NID_aes_128_cbc:
        return EVP_aes_128_cbc();
    case NID_aes_192_cbc:
        return EVP_aes_192_cbc();
    case NID_aes_256_cbc:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

std::string OctetsOf(const ASN1_OCTET_STRING& octets)
{
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(&octets)),
                       static_cast<std::size_t>(ASN1_STRING_length(&octets)));
}

// The scheme of the algorithm, or nothing when it is not PBES2 with PBKDF2, a PRF and a cipher
// known here, a salt given in place, a key length (when named) that is the cipher's and an IV of
// the cipher's size.
std::optional<Pbes2Scheme> ReadScheme(const X509_ALGOR& algorithm)
{
    if (OBJ_obj2nid(algorithm.algorithm) != NID_pbes2 || algorithm.parameter == nullptr)
    {
        return std::nullopt;
    }
    const std::unique_ptr<PBE2PARAM, OpenSslDeleter<PBE2PARAM_free>> pbe2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM),
                                                          algorithm.parameter)));
    if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2 ||
        pbe2->keyfunc->parameter == nullptr)
    {
        return std::nullopt;
    }
    const std::unique_ptr<PBKDF2PARAM, OpenSslDeleter<PBKDF2PARAM_free>> kdf(
        static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM),
                                                            pbe2->keyfunc->parameter)));
    if (!kdf || kdf->salt == nullptr || kdf->salt->type != V_ASN1_OCTET_STRING)
    {
        return std::nullopt;
    }
    Pbes2Scheme scheme;
    // RFC 8018: HMAC-SHA-1 when the parameters name no PRF.
    scheme.hash = PrfHash(kdf->prf == nullptr ? NID_hmacWithSHA1 : OBJ_obj2nid(kdf->prf->algorithm));
    scheme.cipher = CbcCipher(OBJ_obj2nid(pbe2->encryption->algorithm));
    const long iterations = ASN1_INTEGER_get(kdf->iter);
    const ASN1_TYPE* ivParameter = pbe2->encryption->parameter;
    if (scheme.hash == nullptr || scheme.cipher == nullptr || iterations < 1 ||
        iterations > INT_MAX || ivParameter == nullptr || ivParameter->type != V_ASN1_OCTET_STRING ||
        (kdf->keylength != nullptr &&
         ASN1_INTEGER_get(kdf->keylength) != EVP_CIPHER_get_key_length(scheme.cipher)))
    {
        return std::nullopt;
    }
    scheme.iterations = static_cast<int>(iterations);
    scheme.salt = OctetsOf(*kdf->salt->value.octet_string);
    scheme.iv = OctetsOf(*ivParameter->value.octet_string);
    if (scheme.iv.size() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(scheme.cipher)))
    {
        return std::nullopt;
    }
    return scheme;
}

// The input run through the scheme's cipher under the key derived from the passphrase, into a
// wiping string (what it decrypts is a private key); false when the library fails, which
// decrypting under a wrong key mostly does (its padding).
bool RunCipher(const Pbes2Scheme& scheme, const SecureString& passphrase, bool encrypt,
               const unsigned char* input, int length, SecureString& output)
{
    const SecureString key = Pbkdf2(*scheme.hash)
                                 .Digest(passphrase, scheme.salt, scheme.iterations,
                                         EVP_CIPHER_get_key_length(scheme.cipher));
    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    output.assign(static_cast<std::size_t>(length + EVP_CIPHER_get_block_size(scheme.cipher)), '\0');
    int written = 0;
    int last = 0;
    const bool done =
        context &&
        EVP_CipherInit_ex(context.get(), scheme.cipher, nullptr, AsBytes(key.data()),
                          reinterpret_cast<const unsigned char*>(scheme.iv.data()),
                          encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(context.get(), AsBytes(output.data()), &written, input, length) == 1 &&
        EVP_CipherFinal_ex(context.get(), AsBytes(output.data()) + written, &last) == 1;
    output.resize(done ? static_cast<std::size_t>(written + last) : output.size());
    return done;
}

} // namespace

std::optional<PKeyPtr> OpenPbes2PrivateKey(std::string_view text, const SecureString& passphrase)
{
    // The library's reader takes the text's first key, and the PKCS#8 one skips blocks of other
    // kinds: only a text whose first block is the protected key is read here.
    constexpr std::string_view begin = "-----BEGIN ";
    const std::size_t first = text.find(begin);
    if (first == std::string_view::npos ||
        text.substr(first + begin.size()).rfind("ENCRYPTED PRIVATE KEY-----", 0) != 0)
    {
        return std::nullopt;
    }
    BioBox bio(text);
    const X509SigPtr sealed(PEM_read_bio_PKCS8(bio.Get(), nullptr, nullptr, nullptr));
    if (!sealed)
    {
        ERR_clear_error();
        return std::nullopt;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* content = nullptr;
    X509_SIG_get0(sealed.get(), &algorithm, &content);
    const std::optional<Pbes2Scheme> scheme = ReadScheme(*algorithm);
    if (!scheme)
    {
        ERR_clear_error();
        return std::nullopt;
    }
    SecureString plain;
    PKeyPtr key;
    if (RunCipher(*scheme, passphrase, false, ASN1_STRING_get0_data(content),
                  ASN1_STRING_length(content), plain))
    {
        const unsigned char* next = AsBytes(plain.data());
        const std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>> info(
            d2i_PKCS8_PRIV_KEY_INFO(nullptr, &next, boost::numeric_cast<long>(plain.size())));
        if (info && next == AsBytes(plain.data()) + plain.size())
        {
            key.reset(EVP_PKCS82PKEY(info.get()));
        }
    }
    ERR_clear_error();
    return key;
}

X509SigPtr SealPbes2PrivateKey(const PKCS8_PRIV_KEY_INFO& info, const X509_ALGOR& scheme,
                               const SecureString& passphrase)
{
    const std::optional<Pbes2Scheme> read = ReadScheme(scheme);
    unsigned char* der = nullptr;
    const int length = read ? i2d_PKCS8_PRIV_KEY_INFO(&info, &der) : -1;
    if (length <= 0)
    {
        return nullptr;
    }
    // The plain key is wiped and freed on every way out, the key derivation's exceptions too.
    const auto wipeAndFree = [length](unsigned char* bytes) {
        OPENSSL_clear_free(bytes, static_cast<std::size_t>(length));
    };
    const std::unique_ptr<unsigned char, decltype(wipeAndFree)> plainKey(der, wipeAndFree);
    SecureString sealedBytes;
    const bool encrypted = RunCipher(*read, passphrase, true, plainKey.get(), length, sealedBytes);
    X509SigPtr sealed(X509_SIG_new());
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* content = nullptr;
    if (sealed)
    {
        X509_SIG_getm(sealed.get(), &algorithm, &content);
    }
    if (!encrypted || !sealed || X509_ALGOR_copy(algorithm, &scheme) != 1 ||
        ASN1_OCTET_STRING_set(content, AsBytes(sealedBytes.data()),
                              boost::numeric_cast<int>(sealedBytes.size())) != 1)
    {
        return nullptr;
    }
    return sealed;
}
