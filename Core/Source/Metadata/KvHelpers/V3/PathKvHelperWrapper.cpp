/*
 * Turns plain names, entry keys and link targets into version-3 records and back. Writing looks up
 * a key in the crypto context, hashes or encrypts with it, and hands the ciphertext to
 * PathKvHelper for the layout. Reading runs the other way: the layout is parsed first, because the
 * id it yields decides which key is fetched. The context pointer is the sole member, so no call
 * depends on an earlier one, and operations that need no key go straight to PathKvHelper.
 */
#include "Metadata/KvHelpers/V3/PathKvHelperWrapper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Utils/WipeMemory.h"
#include "Crypto/CryptoException.h"

namespace {

// Wipes the key the entry held before it takes the new one: assignment may leave the old bytes
// in the string's own small buffer, which is wiped only when the string is destroyed.
void ReplaceEntryKey(SecureString& held, SecureString&& replacement)
{
    WipeMemory(held.data(), held.capacity());
    held = std::move(replacement);
}

} // namespace

namespace V3 {

PathKvHelperWrapper::PathKvHelperWrapper(FsCryptoContextBase* cryptoContext)
    : cryptoContext(cryptoContext)
{}

// The hash depends only on the name and the parent's key, so the same pair gives the same key
// again and an entry can be found by name without decrypting any record. Renaming or moving an
// entry therefore means a new key, not just a new value.
Tuple PathKvHelperWrapper::MakeFwdKey(const FileId& parent, const std::string& name) const
{
    const SecureString parentKey = cryptoContext->GetFwdCryptoKey(parent);
    const MutableBuffer nameHash = cryptoContext->ComputeNameHmac(name, parentKey);
    return PathKvHelper::MakeFwdKey(parent, nameHash.GetMemRange());
}

MutableBuffer PathKvHelperWrapper::MakeFwdKeyBuffer(const FileId& parent,
                                                    const std::string& name) const
{
    // The temporary tuple lives until the end of this expression, so its bytes are still valid
    // while the buffer is built from them.
    return MutableBuffer(MakeFwdKey(parent, name).GetMemRange());
}

// The parent must be the one used for the record's key: the value does not store it, and
// ParseFwdKeyValue picks the decryption key from the parent it finds in the key.
Tuple PathKvHelperWrapper::MakeFwdValue(const FileId& parent, const std::string& name,
                                        const FsManager::EntryKey& entry) const
{
    const SecureString parentKey = cryptoContext->GetFwdCryptoKey(parent);
    const EncryptedData encrypted = cryptoContext->EncryptString(name, {parentKey, {}});
    return PathKvHelper::MakeFwdValue(encrypted.iv, encrypted.ciphertext.GetMemRange(),
                                      entry.fileId, entry.type);
}

void PathKvHelperWrapper::ParseFwdKeyValue(const ConstTuple& key, const ConstTuple& value,
                                           FileId& parent, std::string& name,
                                           FsManager::EntryKey& entry) const
{
    // Done before anything can return or throw, so a reused entry never keeps a stale flag.
    entry.shared = false;
    MutableBuffer nameHash;
    PathKvHelper::ParseFwdKey(key, parent, nameHash);
    if (value.IsEmpty())
    {
        // The name and the entry's ids and type still hold what the caller passed in.
        return;
    }
    std::string iv;
    MutableBuffer nameCiphertext;
    FileId entryId;
    PathKvHelper::ParseFwdValue(value, iv, nameCiphertext, entryId, entry.type);
    entry.fileId = entryId;
    // The record stores a single id, so it serves as both file id and link id.
    entry.linkId = entryId;

    const SecureString parentKey = cryptoContext->GetFwdCryptoKey(parent);
    name = cryptoContext->DecryptBlob(nameCiphertext.GetMemRange(), {parentKey, iv});
    // Without a tag, a changed ciphertext or a wrong key decrypts to a wrong name without an
    // error: only the hash in the key tells.
    const MutableBuffer computed = cryptoContext->ComputeNameHmac(name, parentKey);
    // For example, a value encrypting "b" stored under the hash of "a" decrypts to "b", whose hash
    // differs from the key's. By then name and entry are already filled, so callers must discard
    // them when this throws.
    if (computed.Compare(nameHash.GetMemRange()) != 0)
    {
        THROW_EXCEPTION(CryptoException("HMAC mismatch."), parent);
    }
}

// The entry id is stored unencrypted, so this works without the parent's key.
void PathKvHelperWrapper::ParseFwdValueEncrypted(const ConstTuple& value, FileId& entry) const
{
    PathKvHelper::ParseFwdValueEncrypted(value, entry);
}

Tuple PathKvHelperWrapper::MakeBwdKey(const FileId& entry) const
{
    return PathKvHelper::MakeBwdKey(entry);
}

void PathKvHelperWrapper::ParseBwdKey(const ConstTuple& key, FileId& entry) const
{
    PathKvHelper::ParseBwdKey(key, entry);
}

Tuple PathKvHelperWrapper::MakeBwdValue(const FsManager::EntryKey& entry, const FileId& parent,
                                        const std::string& name, const SharedToList& sharedTo) const
{
    const SecureString parentKey = cryptoContext->GetFwdCryptoKey(parent);
    // The name has to be encrypted first: its result supplies the IV for the entry's key below.
    const EncryptedData encryptedName = cryptoContext->EncryptString(name, {parentKey, {}});
    MutableBuffer keyCiphertext;
    if (!entry.fwdKey.empty())
    {
        // The same IV as the name's: the record has room for one.
        keyCiphertext = std::move(
            cryptoContext->EncryptSecureString(entry.fwdKey, {parentKey, encryptedName.iv})
                .ciphertext);
    }
    // With neither key nor list the value has 3 elements, with a key alone 4. A list without a key
    // gives 5, with the empty element at index 3.
    return PathKvHelper::MakeBwdValue(parent, encryptedName.iv,
                                      encryptedName.ciphertext.GetMemRange(),
                                      keyCiphertext.GetMemRange(), sharedTo);
}

void PathKvHelperWrapper::ParseBwdKeyValue(const ConstTuple& key, const ConstTuple& value,
                                           FsManager::EntryKey& entry, FileId& parent,
                                           std::string& name, SharedToList* sharedTo) const
{
    // Of the entry, only the file id and possibly the key are set here; link id, type and shared
    // flag stay as passed in.
    PathKvHelper::ParseBwdKey(key, entry.fileId);
    std::string iv;
    MutableBuffer nameCiphertext;
    MutableBuffer keyCiphertext;
    PathKvHelper::ParseBwdValue(value, parent, iv, nameCiphertext, keyCiphertext, sharedTo);

    const SecureString parentKey = cryptoContext->GetFwdCryptoKey(parent);
    name = cryptoContext->DecryptBlob(nameCiphertext.GetMemRange(), {parentKey, iv});
    // Without a key ciphertext a reused entry still holds the key from an earlier record, so a
    // caller that must notice a missing key has to pass the entry in with an empty one.
    if (keyCiphertext.GetSize() != 0)
    {
        // The new key is decrypted before ReplaceEntryKey runs, so the old key survives if
        // decryption throws.
        ReplaceEntryKey(entry.fwdKey,
                        cryptoContext->DecryptKey(keyCiphertext.GetMemRange(), {parentKey, iv}));
    }
}

FileId PathKvHelperWrapper::BwdGetParentId(const ConstTuple& value) const
{
    return PathKvHelper::BwdGetParentId(value);
}

void PathKvHelperWrapper::BwdGetSharedTo(const ConstTuple& value, SharedToList& sharedTo) const
{
    PathKvHelper::BwdGetSharedTo(value, sharedTo);
}

// The list is stored as plain UUIDs, so it can change without a key lookup or re-encryption.
Tuple PathKvHelperWrapper::BwdSetSharedTo(const ConstTuple& value,
                                          const SharedToList& sharedTo) const
{
    return PathKvHelper::BwdSetSharedTo(value, sharedTo);
}

Tuple PathKvHelperWrapper::MakeLinkKey(const FileId& entry, const OptionalParentId& parent) const
{
    // The argument order turns round here: entry first in this class, parent first in
    // PathKvHelper.
    return PathKvHelper::MakeLinkKey(parent, entry);
}

Tuple PathKvHelperWrapper::MakeLinkValue(const FsManager::EntryKey& entry,
                                         const std::string& target) const
{
    // The entry's key must already be filled in, and must be the one the context returns for its
    // file id, since ParseLinkKeyValue looks it up by that id.
    const EncryptedData encrypted = cryptoContext->EncryptString(target, {entry.fwdKey, {}});
    return PathKvHelper::MakeLinkValue(encrypted.iv, encrypted.ciphertext.GetMemRange());
}

void PathKvHelperWrapper::ParseLinkKeyValue(const ConstTuple& key, const ConstTuple& value,
                                            FsManager::EntryKey& entry, OptionalParentId& parent,
                                            std::string& target) const
{
    PathKvHelper::ParseLinkKey(key, parent, entry.fileId);
    std::string iv;
    MutableBuffer ciphertext;
    PathKvHelper::ParseLinkValue(value, iv, ciphertext);
    // Needs the file id parsed above. A malformed record throws before this point and leaves the
    // old key in place.
    ReplaceEntryKey(entry.fwdKey, cryptoContext->GetFwdCryptoKey(entry.fileId));
    target = cryptoContext->DecryptBlob(ciphertext.GetMemRange(), {entry.fwdKey, iv});
}

TupleRange PathKvHelperWrapper::FwdRangeOfParent(const FileId& parent) const
{
    return PathKvHelper::FwdRangeOfParent(parent);
}

std::function<bool(const ConstTuple&)> PathKvHelperWrapper::PathSpaceFilter() const
{
    return PathKvHelper::PathSpaceFilter();
}

bool PathKvHelperWrapper::IsFwdKey(const ConstTuple& key) const
{
    return PathKvHelper::IsFwdKey(key);
}

bool PathKvHelperWrapper::IsBwdKey(const ConstTuple& key) const
{
    return PathKvHelper::IsBwdKey(key);
}

bool PathKvHelperWrapper::IsPathKey(const ConstTuple& key) const
{
    return PathKvHelper::IsPathKey(key);
}

std::uint8_t PathKvHelperWrapper::GetRecordType(const ConstTuple& key) const
{
    return PathKvHelper::GetRecordType(key);
}

} // namespace V3
