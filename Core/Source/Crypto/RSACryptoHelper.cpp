#include "Crypto/RSACryptoHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"

#include <Poco/Exception.h>

namespace {

constexpr uint8_t AllCapabilities = RSACryptoHelper::CanEncrypt | RSACryptoHelper::CanDecrypt |
                                    RSACryptoHelper::CanSign | RSACryptoHelper::CanVerify;
constexpr uint8_t PublicCapabilities = RSACryptoHelper::CanEncrypt | RSACryptoHelper::CanVerify;

// Filespaces of version 6 and later encrypt with OAEP; 3 and 4 with PKCS#1 v1.5.
bool UsesOaep(FilespaceVersion version)
{
    return version > FilespaceVersion::V4;
}

// The length of the single-line Base64 text of `bytes` bytes.
std::size_t Base64Length(std::size_t bytes)
{
    return 4 * (bytes / 3) + (bytes % 3 != 0 ? 4 : 0);
}

} // namespace

RSACryptoHelper::RSACryptoHelper(std::unique_ptr<RSACipher> cipher, FilespaceVersion version,
                                 uint8_t capabilities)
    : m_cipher(std::move(cipher))
    , m_oaepPadding(UsesOaep(version))
    , m_capabilities(capabilities)
{}

RSACryptoHelper::RSACryptoHelper(const PublicKey& publicKey, FilespaceVersion version)
    : RSACryptoHelper(std::make_unique<RSACipher>(publicKey), version, PublicCapabilities)
{}

RSACryptoHelper::RSACryptoHelper(const PrivateKey& privateKey, FilespaceVersion version)
    : RSACryptoHelper(std::make_unique<RSACipher>(privateKey), version, AllCapabilities)
{}

RSACryptoHelper::RSACryptoHelper(const PrivateKey& privateKey, const SecureString& passphrase,
                                 FilespaceVersion version)
    : RSACryptoHelper(std::make_unique<RSACipher>(privateKey, passphrase), version, AllCapabilities)
{}

RSACryptoHelper::RSACryptoHelper(FilespaceVersion version)
    : RSACryptoHelper(MakeRsaCipher(), version, AllCapabilities)
{}

std::unique_ptr<RSACryptoHelper> RSACryptoHelper::Create(const std::string& privateKey,
                                                         FilespaceVersion version)
{
    return std::make_unique<RSACryptoHelper>(PrivateKey{privateKey}, version);
}

std::unique_ptr<RSACryptoHelper> RSACryptoHelper::Create(const SecureString& privateKey,
                                                         FilespaceVersion version)
{
    const WipedString text(std::string(privateKey.begin(), privateKey.end()));
    return Create(text.Get(), version);
}

std::string RSACryptoHelper::Encrypt(const std::string& text) const
{
    MutableBuffer block(static_cast<std::size_t>(m_cipher->GetKeySize()));
    const MemRange ciphertext =
        m_cipher->PublicEncrypt(Buffer(text.data(), text.size()), &block, GetEncryptionPadding());
    return Base64Encode(ciphertext.ToStringView());
}

std::string RSACryptoHelper::Decrypt(const std::string& block) const
{
    if ((m_capabilities & CanDecrypt) == 0)
    {
        THROW_EXCEPTION(InvalidStateException(
            "RSA crypto initialized only with public key and cannot decrypt"));
    }
    std::string ciphertext;
    try
    {
        ciphertext = Base64Decode(block);
    }
    catch (const Poco::Exception& error)
    {
        THROW_EXCEPTION(CryptoException("RSA block is not valid Base64 text"), error.message());
    }
    const auto padding = GetEncryptionPadding();
    MutableBuffer output(static_cast<std::size_t>(m_cipher->GetMaxBytesDecrypted(padding)));
    const MemRange plaintext =
        m_cipher->PrivateDecrypt(Buffer(ciphertext.data(), ciphertext.size()), &output, padding);
    std::string result(plaintext.GetBegin(), plaintext.GetSize());
    WipeMemory(output.GetData(), output.GetSize());
    return result;
}

int RSACryptoHelper::GetMaxBlockSize() const
{
    return m_cipher->GetMaxBytesDecrypted(GetEncryptionPadding());
}

std::string RSACryptoHelper::DecryptBlocked(const std::string& blocks) const
{
    const std::size_t blockLength = Base64Length(static_cast<std::size_t>(m_cipher->GetKeySize()));
    if (blocks.size() % blockLength != 0)
    {
        THROW_EXCEPTION(CryptoException("Ciphertext size is not aligned on blocks."), blocks.size(),
                        blockLength);
    }
    std::string plaintext;
    for (std::size_t offset = 0; offset < blocks.size(); offset += blockLength)
    {
        plaintext += Decrypt(blocks.substr(offset, blockLength));
    }
    return plaintext;
}

std::string RSACryptoHelper::Sign(const std::string& data) const
{
    if ((m_capabilities & CanSign) == 0)
    {
        THROW_EXCEPTION(InvalidStateException(
            "RSA crypto initialized only with public key and can only perform verification"));
    }
    MutableBuffer signature(static_cast<std::size_t>(m_cipher->GetKeySize()));
    const MemRange written =
        m_cipher->Sign(Buffer(data.data(), data.size()), &signature, m_signingPadding);
    return Base64Encode(written.ToStringView());
}

std::pair<std::string, std::string> RSACryptoHelper::ExportKeys() const
{
    return {m_cipher->WritePublicKey(), m_cipher->WritePrivateKey(nullptr)};
}

std::pair<std::string, std::string>
RSACryptoHelper::ExportKeysProtected(const SecureString& passphrase) const
{
    return {m_cipher->WritePublicKey(), m_cipher->WritePrivateKey(&passphrase)};
}

std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelper(FilespaceVersion version)
{
    return std::make_unique<RSACryptoHelper>(version);
}

std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelperFromPublicKey(const std::string& publicKey,
                                                                  FilespaceVersion version)
{
    return std::make_unique<RSACryptoHelper>(PublicKey{publicKey}, version);
}

std::unique_ptr<RSACryptoHelper> MakeRsaCryptoHelperFromKeys(const std::string& privateKey,
                                                             const SecureString& passphrase,
                                                             FilespaceVersion version)
{
    return std::make_unique<RSACryptoHelper>(PrivateKey{privateKey}, passphrase, version);
}
