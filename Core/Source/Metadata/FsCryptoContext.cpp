#include "Metadata/FsCryptoContext.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/AESCrypto.h"
#include "Metadata/FileMetadataTemplate.h"

#include <string>
#include <utility>

namespace {

// The chain hands out an empty key for an entry it reached without key material (an ancestor
// of a share): refuse it here, as an access failure, instead of letting the cipher fail on it.
void CheckDecryptionKey(const AESCryptoKey& key)
{
    if (key.key.empty())
    {
        THROW_EXCEPTION(AuthorizationException(
            "Cannot find a crypto key that decrypts the currently used object."));
    }
}

} // namespace

FsCryptoContext::FsCryptoContext(const std::vector<ShareAccess>& shares,
                                 std::unique_ptr<AESCrypto> crypto, std::uint32_t capacity)
    : m_crypto(std::move(crypto))
    , m_chain(MakeFsCryptoChain(shares, nullptr, m_crypto.get(), capacity))
{}

FsCryptoContext::~FsCryptoContext()
{
    // The chain points at the cipher: it goes first.
    m_chain.reset();
    m_crypto.reset();
}

void FsCryptoContext::SetRawFileSystemManager(RawFileSystemManagerBase* rawManager)
{
    m_rawManager = rawManager;
    m_chain->SetRawFileSystemManager(rawManager);
}

void FsCryptoContext::UpdateShares(const std::vector<ShareAccess>& shares)
{
    m_chain->UpdateShares(shares);
}

SecureString FsCryptoContext::GetFwdCryptoKey(const LinkId& link)
{
    return m_chain->GetFwdCryptoKey(link);
}

SecureString FsCryptoContext::GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints)
{
    return m_chain->GetBwdCryptoKey(link, hints);
}

SecureString FsCryptoContext::GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                                   const StoredEntryKeys& stored)
{
    return m_chain->GetChildBwdCryptoKey(link, parent, stored);
}

ShareAccess::Access FsCryptoContext::GetAccessData(const LinkId& link)
{
    return m_chain->GetAccessData(link);
}

Permissions FsCryptoContext::GetPermissions(const LinkId& link)
{
    return m_chain->GetPermissions(link);
}

MutableBuffer FsCryptoContext::ComputeNameHmac(const std::string& name, const SecureString& key)
{
    if (m_lastHmacKnown && name == m_lastHmacName && key == m_lastHmacKey)
    {
        return m_lastHmac;
    }
    // The key is lent to the HMAC: no plain copy of it is left to wipe.
    MutableBuffer hmac = m_crypto->HashTextUnderSecureKey(name, key);
    // Forgotten first: should an assignment throw, no HMAC stands for a half-written name or key.
    m_lastHmacKnown = false;
    m_lastHmacName.assign(name);
    m_lastHmacKey.assign(key);
    m_lastHmac.SetBufferSize(hmac.GetSize());
    m_lastHmac.Copy(hmac.GetMemRange(), 0, 0);
    m_lastHmacKnown = true;
    return hmac;
}

EncryptedData FsCryptoContext::EncryptString(const std::string& text, const AESCryptoKey& key)
{
    return m_crypto->EncryptString(text, key);
}

EncryptedData FsCryptoContext::EncryptSecureString(const SecureString& text,
                                                   const AESCryptoKey& key)
{
    return m_crypto->EncryptSecure(text, key);
}

std::string FsCryptoContext::DecryptBlob(const MemRange& data, const AESCryptoKey& key)
{
    CheckDecryptionKey(key);
    return m_crypto->DecryptBlob(data, key);
}

SecureString FsCryptoContext::DecryptKey(const MemRange& data, const AESCryptoKey& key)
{
    CheckDecryptionKey(key);
    return m_crypto->DecryptSecure(data, key);
}

SecureString FsCryptoContext::GenerateKey()
{
    return m_crypto->GenerateKey();
}

namespace {

SecureString MakeBwdKey(FsEntry::Type type, const SecureString& fwdKey,
                        FsCryptoContextBase& context)
{
    // Only a directory has a backward key of its own: its children's names and keys are
    // encrypted under it, apart from the entries that reach it through shares.
    return type == FsEntry::Type::Directory ? context.GenerateKey() : fwdKey;
}

} // namespace

EntryKeyPair MakeEntryKeys(FsEntry::Type type, FsCryptoContextBase& context)
{
    EntryKeyPair keys;
    keys.fwdKey = context.GenerateKey();
    keys.bwdKey = MakeBwdKey(type, keys.fwdKey, context);
    return keys;
}

EntryKeyPair MakeTemplateEntryKeys(const FileMetadataTemplate& templateEntry, FsEntry::Type type,
                                   FsCryptoContextBase& context)
{
    EntryKeyPair keys;
    keys.fwdKey = templateEntry.fwdKey;
    keys.bwdKey =
        templateEntry.bwdKey ? *templateEntry.bwdKey : MakeBwdKey(type, keys.fwdKey, context);
    return keys;
}
