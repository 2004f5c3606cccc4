/*
 * Reads one encrypted forward record into clear fields and writes it again under a new name.
 * Parsing goes down a chain: the parent's forward key opens the entry's forward key, which opens a
 * directory's backward key, and the last key reached opens the name and link target.
 * MakeConflictedEntry runs that parse first, so a record that fails its check is never renamed,
 * then picks a free name and encrypts the fields up the same chain. Both directions take their IV
 * from the name's HMAC in the record key.
 */
#include "Metadata/FileSystemConflicts.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/CryptoException.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <cstring>
#include <utility>

namespace {

bool SameHmacBytes(const MemRange& left, const MemRange& right)
{
    // Two empty ranges count as equal without calling memcmp, whose pointers must be valid even
    // for a length of zero.
    return left.GetSize() == right.GetSize() &&
           (left.GetSize() == 0 ||
            std::memcmp(left.GetData(), right.GetData(), left.GetSize()) == 0);
}

} // namespace

FileSystemConflicts::FileSystemConflicts(FsCryptoContextBase* cryptoContext,
                                         const NodeKvHelper* helpers, const TupleKeyStore* store)
    : FileSystemConflictsBase(cryptoContext, helpers)
    , store(store)
{}

FileSystemConflicts::~FileSystemConflicts() = default;

void FileSystemConflicts::ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value,
                                            FileId* parentId, FsManager::EntryKey* entry,
                                            std::string* name, std::string* linkTarget) const
{
    std::optional<SecureString> bwdKey;
    // The backward key is still decrypted for a directory, since the name hangs on it; this
    // overload only drops it afterwards.
    ParsePathKeyValue(key, value, parentId, entry, &bwdKey, name, linkTarget);
}

void FileSystemConflicts::ParsePathKeyValue(const ConstTuple& key, const ConstTuple& value,
                                            FileId* parentId, FsManager::EntryKey* entry,
                                            std::optional<SecureString>* bwdKey, std::string* name,
                                            std::string* linkTarget) const
{
    MutableBuffer storedHmac;
    NodeKvHelper::FwdBase::ParseKey(key, parentId, &storedHmac);
    // One IV serves every field of the record and comes from the stored HMAC, so fields cannot be
    // carried to another name without encrypting them again.
    const std::string iv = MakeNameIv(storedHmac.GetMemRange());

    MutableBuffer encryptedName;
    std::uint8_t type = 0;
    MutableBuffer encryptedFwdKey;
    std::optional<MutableBuffer> encryptedBwdKey;
    MutableBuffer encryptedTarget;
    bool shared = false;
    FwdEntryCryptoFields fields(&encryptedName, &entry->fileId, &type, &encryptedFwdKey,
                                &encryptedBwdKey, nullptr, &encryptedTarget, &shared);
    // Read as well, so that a renamed entry keeps the link its children lie under.
    fields.linkId = &entry->linkId;
    Helpers().GetFwdHelper().ParseValue(value, fields);
    entry->type = static_cast<FsEntry::Type>(type);

    FsCryptoContextBase& crypto = Crypto();
    const SecureString parentFwdKey = crypto.GetFwdCryptoKey(*parentId);
    // Must come before the backward key and the name: both are decrypted with keys that start from
    // this one.
    entry->fwdKey = crypto.DecryptKey(encryptedFwdKey.GetMemRange(), {parentFwdKey, iv});
    bwdKey->reset();
    if (entry->type == FsEntry::Type::Directory)
    {
        const MemRange stored =
            encryptedBwdKey ? encryptedBwdKey->GetMemRange() : MemRange(nullptr, 0);
        *bwdKey = crypto.DecryptKey(stored, {entry->fwdKey, iv});
    }
    // Only a directory has a backward key of its own; for other types the forward key takes its
    // place for the name and link target.
    const SecureString& entryBwdKey = bwdKey->has_value() ? **bwdKey : entry->fwdKey;
    *name = crypto.DecryptBlob(encryptedName.GetMemRange(), {entryBwdKey, iv});

    const MutableBuffer computed = crypto.ComputeNameHmac(*name, parentFwdKey);
    // The name is hashed under the parent's forward key and must give the HMAC in the record key.
    // On a mismatch linkTarget and entry->shared have not been assigned yet, while the ids, keys
    // and name have.
    if (!SameHmacBytes(computed.GetMemRange(), storedHmac.GetMemRange()))
    {
        THROW_EXCEPTION(CryptoException("HMAC mismatch."));
    }
    linkTarget->clear();
    if (encryptedTarget.GetSize() != 0)
    {
        *linkTarget = crypto.DecryptBlob(encryptedTarget.GetMemRange(), {entryBwdKey, iv});
    }
    entry->shared = shared;
}

KeyValue FileSystemConflicts::MakeConflictedEntry(const ConstTuple& key,
                                                  const ConstTuple& value) const
{
    FileId parentId;
    FsManager::EntryKey entry;
    std::optional<SecureString> bwdKey;
    std::string name;
    std::string linkTarget;
    ParsePathKeyValue(key, value, &parentId, &entry, &bwdKey, &name, &linkTarget);

    if (LogsAt(6))
    {
        Log(LogLevel::Info, "Resolved name conflict by renaming our entry to '_conflicted'");
    }

    FsCryptoContextBase& crypto = Crypto();
    const SecureString parentFwdKey = crypto.GetFwdCryptoKey(parentId);
    const SecureString parentBwdKey = crypto.GetBwdCryptoKey(parentId, FsEntryHints());

    // The name must be settled before anything is encrypted, because its HMAC gives both the new
    // record key and the IV below.
    ConflictedName chosen = ChooseConflictedName(store, parentId, name, parentFwdKey);
    const MutableBuffer& hmac = chosen.hmac;
    const std::string iv = MakeNameIv(hmac.GetMemRange());

    const SecureString& entryBwdKey = bwdKey.has_value() ? *bwdKey : entry.fwdKey;
    const EncryptedData encryptedName = crypto.EncryptString(chosen.name, {entryBwdKey, iv});
    const EncryptedData encryptedFwdKey =
        crypto.EncryptSecureString(entry.fwdKey, {parentFwdKey, iv});
    std::optional<EncryptedData> encryptedBwdKey;
    if (bwdKey.has_value())
    {
        encryptedBwdKey = crypto.EncryptSecureString(*bwdKey, {entry.fwdKey, iv});
    }
    // The parse does not read this field out; it is made afresh from the directory's backward key,
    // which is the same directory as before.
    const EncryptedData encryptedParentKey =
        crypto.EncryptSecureString(parentBwdKey, {entryBwdKey, iv});
    MutableBuffer encryptedTarget;
    // An entry without a target keeps an empty buffer, which the parse reads back as no link
    // target.
    if (!linkTarget.empty())
    {
        encryptedTarget = crypto.EncryptString(linkTarget, {entryBwdKey, iv}).ciphertext;
    }

    // Only a view: encryptedBwdKey has to stay alive until MakeValue has built the tuple.
    std::optional<MemRange> bwdKeyBytes;
    if (encryptedBwdKey)
    {
        bwdKeyBytes = encryptedBwdKey->ciphertext.GetMemRange();
    }
    Tuple newValue = Helpers().GetFwdHelper().MakeValue(FwdValueParams(
        encryptedName.ciphertext.GetMemRange(), entry.linkId, entry.fileId,
        static_cast<std::uint8_t>(entry.type), encryptedFwdKey.ciphertext.GetMemRange(),
        bwdKeyBytes, encryptedParentKey.ciphertext.GetMemRange(), encryptedTarget.GetMemRange(),
        entry.shared));
    return KeyValue(std::move(chosen.key), std::move(newValue));
}
