/*
 * Reads one forward record in clear and builds its replacement under a conflicted name.
 * ParsePathKeyValue decrypts the name with the parent's key and proves it against the stored HMAC
 * before unwrapping the entry key. MakeConflictedEntry starts with that parse, then encrypts name,
 * entry key and link target again, since all three use an IV derived from the name's HMAC. It
 * returns the new key and value and does not write them to the store.
 */
#include "Metadata/V4/FileSystemConflicts.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/CryptoException.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <cstdint>
#include <utility>

namespace V4 {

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
    // Serves twice: as the source of the IV and as the value the decrypted name is checked
    // against.
    MutableBuffer storedHmac;
    NodeKvHelper::FwdBase::ParseKey(key, parentId, &storedHmac);
    const std::string iv = MakeNameIv(storedHmac.GetMemRange());

    MutableBuffer encryptedName;
    std::uint8_t type = 0;
    MutableBuffer wrappedKey;
    MutableBuffer encryptedTarget;
    bool shared = false;
    Helpers().GetFwdHelper().ParseValue(
        value, V4::FwdEntryCryptoFields(&encryptedName, &entry->fileId, &type, &wrappedKey,
                                        &encryptedTarget, &shared));
    entry->linkId = entry->fileId;
    entry->type = static_cast<FsEntry::Type>(type);

    FsCryptoContextBase& crypto = Crypto();
    const SecureString parentKey = crypto.GetAccessData(*parentId).key;
    *name = crypto.DecryptBlob(encryptedName.GetMemRange(), {parentKey, iv});
    // A wrong parent key can decrypt the name to garbage without an error. The recomputed HMAC
    // exposes that before the same key is used to unwrap the entry key.
    const MutableBuffer computed = crypto.ComputeNameHmac(*name, parentKey);
    if (computed.Compare(storedHmac.GetMemRange()) != 0)
    {
        THROW_EXCEPTION(CryptoException("HMAC mismatch."), *parentId);
    }
    // Has to precede the link target, which is encrypted under this key and not under the
    // parent's.
    entry->fwdKey = crypto.DecryptKey(wrappedKey.GetMemRange(), {parentKey, iv});
    // Cleared first, so that a string the caller reuses does not keep an earlier target when this
    // record has none.
    linkTarget->clear();
    if (encryptedTarget.GetSize() != 0)
    {
        *linkTarget = crypto.DecryptBlob(encryptedTarget.GetMemRange(), {entry->fwdKey, iv});
    }
    entry->shared = shared;
}

KeyValue FileSystemConflicts::MakeConflictedEntry(const ConstTuple& key,
                                                  const ConstTuple& value) const
{
    FileId parentId;
    FsManager::EntryKey entry;
    std::string name;
    std::string linkTarget;
    ParsePathKeyValue(key, value, &parentId, &entry, &name, &linkTarget);

    if (LogsAt(6))
    {
        Log(LogLevel::Info, "Resolved name conflict by renaming our entry to '_conflicted'");
    }

    FsCryptoContextBase& crypto = Crypto();
    // Fetched again because ParsePathKeyValue does not hand the parent's key out.
    const SecureString parentKey = crypto.GetAccessData(parentId).key;
    ConflictedName chosen = ChooseConflictedName(store, parentId, name, parentKey);
    const std::string iv = MakeNameIv(chosen.hmac.GetMemRange());
    const EncryptedData encryptedName = crypto.EncryptString(chosen.name, {parentKey, iv});
    // Only the wrapping changes. The entry key stays the same, so whatever is encrypted under it,
    // such as a directory's child names, remains readable.
    const EncryptedData wrappedKey = crypto.EncryptSecureString(entry.fwdKey, {parentKey, iv});
    MutableBuffer encryptedTarget;
    // An empty target is stored as an empty field, which ParsePathKeyValue reads back as no
    // target.
    if (!linkTarget.empty())
    {
        encryptedTarget = crypto.EncryptString(linkTarget, {entry.fwdKey, iv}).ciphertext;
    }
    Tuple newValue = Helpers().GetFwdHelper().MakeValue(V4::FwdValueParams(
        encryptedName.ciphertext.GetMemRange(), entry.fileId, static_cast<std::uint8_t>(entry.type),
        wrappedKey.ciphertext.GetMemRange(), encryptedTarget.GetMemRange(), entry.shared));
    return KeyValue(std::move(chosen.key), std::move(newValue));
}

} // namespace V4
