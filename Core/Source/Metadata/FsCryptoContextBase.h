#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Crypto/AESCryptoBase.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "Metadata/FsEntryHints.h"
#include "Metadata/StoredEntryKeys.h"

#include <string>
#include <vector>

// The one object through which a filespace's metadata code reaches keys and ciphers: the key
// chain's operations (which key opens which entry) and the record cipher's, behind one interface.
// Used on the fiber of the file-system actor that owns it; implementations need no locks.
class FsCryptoContextBase
{
public:
    virtual ~FsCryptoContextBase() = default;

    // Replaces the user's shares that the key chain starts from.
    virtual void UpdateShares(const std::vector<ShareAccess>& shares) = 0;

    // The entry's forward key (the key its children's keys are wrapped with). Throws when the
    // chain cannot find it, for example "Could not find fwd crypto key for " and the id.
    virtual SecureString GetFwdCryptoKey(const LinkId& link) = 0;
    // The entry's backward key; the hints may spare the chain a walk. Throws as GetFwdCryptoKey.
    virtual SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints& hints) = 0;
    // The backward key of an entry of `parent` from the keys its forward record carries; the
    // chain's answer to GetBwdCryptoKey without hints. Throws as GetBwdCryptoKey.
    virtual SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId& parent,
                                              const StoredEntryKeys& stored) = 0;
    virtual ShareAccess::Access GetAccessData(const LinkId& link) = 0;

    // HMAC-SHA-1 (20 bytes) of the name under the key.
    virtual MutableBuffer ComputeNameHmac(const std::string& name, const SecureString& key) = 0;
    // AES-256-GCM without tag under key.key and key.iv, or a fresh 12-byte IV when key.iv is
    // empty; the result carries the ciphertext and the IV used.
    virtual EncryptedData EncryptString(const std::string& text, const AESCryptoKey& key) = 0;
    virtual EncryptedData EncryptSecureString(const SecureString& text,
                                              const AESCryptoKey& key) = 0;
    // Decrypt with key.key and key.iv. Throw AuthorizationException "Cannot find a crypto key that
    // decrypts the currently used object." when key.key is empty, before any cipher work.
    virtual std::string DecryptBlob(const MemRange& data, const AESCryptoKey& key) = 0;
    virtual SecureString DecryptKey(const MemRange& data, const AESCryptoKey& key) = 0;
    // 32 random bytes.
    virtual SecureString GenerateKey() = 0;

    // GetAccessData's permissions, with its failures; a context that can read them without
    // copying the keys does.
    virtual Permissions GetPermissions(const LinkId& link)
    {
        return GetAccessData(link).permissions;
    }
};
