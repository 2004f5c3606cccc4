#pragma once

// A crypto context for attribute tests: the real record cipher, forward and backward keys that a
// test registers per link, and counters of the key lookups, so a test sees which key was asked
// for and whether any was. A missing key throws as the real key chain does.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/AESCrypto.h"
#include "Metadata/FsCryptoContextBase.h"

#include <map>

namespace MetadataTest {

class TestCryptoContext : public FsCryptoContextBase
{
public:
    std::map<FileId, SecureString> fwdKeys;
    std::map<FileId, SecureString> bwdKeys;
    int fwdLookups = 0;
    int bwdLookups = 0;
    int encryptions = 0;

    void UpdateShares(const std::vector<ShareAccess>&) override {}

    SecureString GetFwdCryptoKey(const LinkId& link) override
    {
        ++fwdLookups;
        return Find(fwdKeys, link, "Could not find fwd crypto key for ");
    }

    SecureString GetBwdCryptoKey(const LinkId& link, const FsEntryHints&) override
    {
        ++bwdLookups;
        return Find(bwdKeys, link, "Could not find bwd crypto key for ");
    }

    SecureString GetChildBwdCryptoKey(const LinkId& link, const LinkId&,
                                      const StoredEntryKeys&) override
    {
        return GetBwdCryptoKey(link, FsEntryHints());
    }

    ShareAccess::Access GetAccessData(const LinkId& link) override
    {
        return {GetFwdCryptoKey(link), {}, {}, {}};
    }

    MutableBuffer ComputeNameHmac(const std::string& name, const SecureString& key) override
    {
        return crypto.HashText(name, std::string(key.data(), key.size()));
    }

    EncryptedData EncryptString(const std::string& text, const AESCryptoKey& key) override
    {
        ++encryptions;
        return crypto.EncryptString(text, key);
    }

    EncryptedData EncryptSecureString(const SecureString& text, const AESCryptoKey& key) override
    {
        ++encryptions;
        return crypto.EncryptSecure(text, key);
    }

    std::string DecryptBlob(const MemRange& data, const AESCryptoKey& key) override
    {
        RefuseEmptyKey(key);
        return crypto.DecryptBlob(data, key);
    }

    SecureString DecryptKey(const MemRange& data, const AESCryptoKey& key) override
    {
        RefuseEmptyKey(key);
        return crypto.DecryptSecure(data, key);
    }

    SecureString GenerateKey() override { return crypto.GenerateKey(); }

private:
    static SecureString Find(const std::map<FileId, SecureString>& keys, const LinkId& link,
                             const char* missing)
    {
        const auto found = keys.find(link);
        if (found == keys.end())
        {
            THROW_EXCEPTION(InvalidKeyException(std::string(missing) + link.ToString()));
        }
        return found->second;
    }

    static void RefuseEmptyKey(const AESCryptoKey& key)
    {
        if (key.key.empty())
        {
            THROW_EXCEPTION(AuthorizationException(
                "Cannot find a crypto key that decrypts the currently used object."));
        }
    }

    AESCrypto crypto;
};

} // namespace MetadataTest
