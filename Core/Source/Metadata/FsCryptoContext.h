#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSystem/FsEntry.h"
#include "Metadata/FsCryptoChain.h"
#include "Metadata/FsCryptoContextBase.h"

#include <cstdint>
#include <memory>
#include <vector>

class AESCrypto;
class RawFileSystemManagerBase;
struct FileMetadataTemplate;

// The filespace's crypto context: owns the record cipher and the key chain built over it, and
// forwards to them (see FsCryptoContextBase). The decryptions refuse an empty key before the
// cipher sees it, so an entry whose key the chain could not supply fails with an authorization
// error, not with a cipher error or garbage. One per filespace, built by the file-system actor;
// used on that actor's fiber only.
class FsCryptoContext : public FsCryptoContextBase
{
public:
    // Builds the key chain of the process's filespace version (MakeFsCryptoChain) over the
    // shares and the cipher, with no raw manager yet and `capacity` cached entries. Throws as
    // MakeFsCryptoChain (unknown or unsupported filespace version).
    FsCryptoContext(const std::vector<ShareAccess>& shares, std::unique_ptr<AESCrypto> crypto,
                    std::uint32_t capacity);
    ~FsCryptoContext() override;

    FsCryptoContext(const FsCryptoContext&) = delete;
    FsCryptoContext& operator=(const FsCryptoContext&) = delete;

    // Keeps the raw manager (not owned; it must outlive the context) and hands it to the chain,
    // which walks backward records with it. Until then the chain answers only from its cache and
    // its shares.
    void SetRawFileSystemManager(RawFileSystemManagerBase* rawManager);

    void UpdateShares(const std::vector<ShareAccess>& shares) override;
    SecureString GetFwdCryptoKey(const LinkId& link) override;
    SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints) override;
    SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                      const StoredEntryKeys& stored) override;
    ShareAccess::Access GetAccessData(const LinkId& link) override;
    Permissions GetPermissions(const LinkId& link) override;

    // The HMAC of the last name and key asked is kept: a create hashes the new name to check it is
    // free and again to write it, and a reader of one file hashes its name on every call.
    MutableBuffer ComputeNameHmac(const std::string& name, const SecureString& key) override;
    EncryptedData EncryptString(const std::string& text, const AESCryptoKey& key) override;
    EncryptedData EncryptSecureString(const SecureString& text, const AESCryptoKey& key) override;
    std::string DecryptBlob(const MemRange& data, const AESCryptoKey& key) override;
    SecureString DecryptKey(const MemRange& data, const AESCryptoKey& key) override;
    SecureString GenerateKey() override;

private:
    // Declared before the chain, which holds a plain pointer to it: released after the chain.
    std::unique_ptr<AESCrypto> m_crypto;
    RawFileSystemManagerBase* m_rawManager = nullptr;
    std::unique_ptr<FsCryptoChain> m_chain;

    // The last name HMAC computed and what it was computed from, valid while m_lastHmacKnown.
    // They are written over in place, so the next name and key of the usual sizes allocate
    // nothing.
    bool m_lastHmacKnown = false;
    std::string m_lastHmacName;
    SecureString m_lastHmacKey;
    MutableBuffer m_lastHmac;
};

// The keys of a new entry: its forward key, and its backward key (a directory's own key; for any
// other entry a copy of the forward key).
struct EntryKeyPair
{
    SecureString fwdKey;
    SecureString bwdKey;
};

// Fresh keys for a new entry of `type`: one generated key, and for a directory a second one as
// its backward key. Throws the cipher's CryptoException when random bytes cannot be drawn.
EntryKeyPair MakeEntryKeys(FsEntry::Type type, FsCryptoContextBase& context);

// The keys of an entry made from a template: the template's forward key, and its backward key
// when it carries one (whatever `type` says); otherwise as MakeEntryKeys does for `type`.
EntryKeyPair MakeTemplateEntryKeys(const FileMetadataTemplate& templateEntry, FsEntry::Type type,
                                   FsCryptoContextBase& context);
