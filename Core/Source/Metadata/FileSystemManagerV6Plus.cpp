/*
 * Builds, rewrites and opens forward records, in which each entry's keys are wrapped under its
 * parent's. Both ways of creating an entry meet in CreateEntry, which gets the records from
 * BuildEntryRecords and commits them in one batch; MakeEntryRecords uses the same builder but
 * leaves the writing to its caller. MoveEntry and TryGetDecryptedEntryInfo go the other way:
 * parent forward key, entry forward key, backward key, then the name, whose HMAC confirms the
 * chain. The IV comes from the name's HMAC, so a new name means encrypting every element again.
 */
#include "Metadata/FileSystemManagerV6Plus.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Crypto/CryptoException.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/CreationCommit.h"
#include "Metadata/FileMetadataTemplate.h"
#include "Metadata/FsCryptoContext.h"
#include "Metadata/KvHelpers/KeyValueParseException.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"

#include <optional>
#include <utility>

namespace {

// The keys of an entry's forward record in clear.
struct OpenedEntryKeys
{
    // Wrapped under the parent's forward key; for a directory it also wraps the forward keys of
    // its children.
    SecureString fwdKey;
    // Encrypts the name, the link target and the parent's backward key. Equal to fwdKey unless the
    // entry is a directory.
    SecureString bwdKey;
};

// The entry's forward key under its parent's, and a directory's own backward key under that (any
// other entry's backward key is its forward key). Throws KeyValueParseException for a directory
// record without backward key.
OpenedEntryKeys OpenEntryKeys(FsCryptoContextBase& crypto, const ConstTuple& key, bool directory,
                              const MutableBuffer& encryptedFwdKey,
                              const std::optional<MutableBuffer>& encryptedBwdKey,
                              const SecureString& parentFwdKey, const std::string& iv)
{
    OpenedEntryKeys keys;
    keys.fwdKey = crypto.DecryptKey(encryptedFwdKey.GetMemRange(), {parentFwdKey, iv});
    if (!directory)
    {
        // With both members filled, callers can decrypt the name with bwdKey whatever the entry's
        // type is.
        keys.bwdKey = keys.fwdKey;
        return keys;
    }
    // An absent element and an empty one are treated alike: neither can yield a key.
    if (!encryptedBwdKey || encryptedBwdKey->GetSize() == 0)
    {
        THROW_EXCEPTION(KeyValueParseException(), "directory record without backward key", key);
    }
    // The forward key has to be opened first, since it is the key that wraps this one.
    keys.bwdKey = crypto.DecryptKey(encryptedBwdKey->GetMemRange(), {keys.fwdKey, iv});
    return keys;
}

} // namespace

// A plain creation differs from one made from a template only in its keys, which are made here for
// the entry's type.
FsManager::EntryKey FileSystemManagerV6Plus::DoCreate(const CreateEntryParams& params)
{
    return CreateEntry(params, MakeEntryKeys(params.type, Crypto()));
}

// The entry takes its keys, file id, type and link target from the template; only the parent is
// chosen by the caller. Of the template's path just the entry's name is used, so the directories
// in that path have no effect on where the entry lands.
FsManager::EntryKey
FileSystemManagerV6Plus::CreateFromTemplate(const FileMetadataTemplate& templateEntry,
                                            const LinkId& parentId)
{
    CreateEntryParams params;
    params.type = templateEntry.type;
    params.parentId = parentId;
    params.name = EntryNameOfPath(templateEntry.path);
    params.linkTarget = templateEntry.linkTarget;
    params.explicitId = templateEntry.fileId;
    return CreateEntry(params, MakeTemplateEntryKeys(templateEntry, templateEntry.type, Crypto()));
}

// Writes nothing: the caller gets the records and has to commit them. The entry's ids are
// generated on the way and reach the caller through `created`, which may be null.
std::vector<KeyValue> FileSystemManagerV6Plus::MakeEntryRecords(const CreateEntryParams& params,
                                                                const SecureString& fwdKey,
                                                                FsManager::EntryKey* created)
{
    // A directory's children are keyed under its own keys and id: records naming another
    // directory's key would open nothing below.
    if (params.type == FsEntry::Type::Directory)
    {
        THROW_EXCEPTION(InvalidArgumentException("Only a file or a link is made from a key."),
                        params.parentId);
    }
    // For an entry that is no directory the backward key is the forward key, which is also what
    // OpenEntryKeys assumes when it reads the record back.
    EntryKeyPair keys;
    keys.fwdKey = fwdKey;
    keys.bwdKey = fwdKey;
    FsManager::EntryKey made;
    std::vector<KeyValue> records = BuildEntryRecords(params, keys, made);
    if (created != nullptr)
    {
        *created = made;
    }
    return records;
}

// By default a creation has just its forward record. An override has to append, because
// CreateEntry takes the first record's key as the name's key.
void FileSystemManagerV6Plus::AddCreationRecords(std::vector<KeyValue>&, const FsManager::EntryKey&)
{}

FsManager::EntryKey FileSystemManagerV6Plus::CreateEntry(const CreateEntryParams& params,
                                                         const EntryKeyPair& keys)
{
    FsManager::EntryKey created;
    const std::vector<KeyValue> records = BuildEntryRecords(params, keys, created);
    // Everything the creation writes goes into this one batch, so the entry and its side records
    // are committed together.
    const auto batch = GetStore().CreateWriteBatch();
    if (params.type == FsEntry::Type::Directory)
    {
        // Held locally from the start: a lookup of an absent child needs no trip to the hub.
        batch->AddRange(NodeKvHelper::FwdBase::MakeDirEntriesRange(created.linkId));
    }
    // BuildEntryRecords makes the forward record first: its key is the name's.
    const ConstTuple& fwdKey = records.front().key;
    // RequireAbsent is asked only when the caller wants a taken name refused. If it returns false
    // the name is looked up here instead, and a holder that is found ends the creation before any
    // record is put.
    if (params.refuseTakenName && !batch->RequireAbsent(fwdKey))
    {
        if (const std::optional<FsEntry::Type> holder = NameTakenBy(fwdKey))
        {
            ThrowNameTaken(*holder);
        }
    }
    for (const KeyValue& record : records)
    {
        batch->Put(record.key, record.value);
    }
    // The caller's additions join the same batch, after the entry's own records, and can use the
    // new ids and keys in `created`.
    if (params.addToBatch)
    {
        params.addToBatch(batch, created);
    }
    // The lambda reads fwdKey, a reference into `records`, so `records` has to stay alive and
    // unchanged until the commit is over.
    CommitCreation(GetStore(), batch, [&] { return NameTakenBy(fwdKey); });
    return created;
}

// Reads just the type byte; the null arguments stand for the fields that are not wanted. No key is
// needed, because the type is stored in clear.
std::optional<FsEntry::Type> FileSystemManagerV6Plus::NameTakenBy(const ConstTuple& fwdKey)
{
    std::uint8_t type = 0;
    if (!ReadFwdEntry(fwdKey, FwdEntryFields(nullptr, nullptr, nullptr, &type, nullptr, nullptr),
                      nullptr))
    {
        return std::nullopt;
    }
    return static_cast<FsEntry::Type>(type);
}

// Wraps the keys as a chain. For a directory, the parent's forward key opens the entry's forward
// key, that opens the backward key, and that opens the name and the parent's backward key. For a
// file the two entry keys are equal, so the middle step is left out.
std::vector<KeyValue> FileSystemManagerV6Plus::BuildEntryRecords(const CreateEntryParams& params,
                                                                 const EntryKeyPair& keys,
                                                                 FsManager::EntryKey& created)
{
    const bool directory = params.type == FsEntry::Type::Directory;
    const auto [linkId, fileId] = GenerateEntryIds(params);
    created.fwdKey = keys.fwdKey;
    created.fileId = fileId;
    created.linkId = linkId;
    created.type = params.type;

    FsCryptoContextBase& crypto = Crypto();
    const SecureString parentFwdKey = crypto.GetFwdCryptoKey(params.parentId);
    // The parent's backward key is stored inside the entry, so whoever holds the entry's backward
    // key can climb to the parent.
    const SecureString parentBwdKey = crypto.GetBwdCryptoKey(params.parentId, FsEntryHints());
    // The HMAC becomes part of the record key. The same name under the same parent therefore gives
    // the same key, which is how a taken name shows up.
    const MutableBuffer hmac = crypto.ComputeNameHmac(params.name, parentFwdKey);
    const std::string iv = MakeNameIv(hmac.GetMemRange());

    // One IV for every element, in this order: the stored form that other clients read.
    const EncryptedData name = crypto.EncryptString(params.name, {keys.bwdKey, iv});
    const EncryptedData fwdKey = crypto.EncryptSecureString(keys.fwdKey, {parentFwdKey, iv});
    // Stays empty for a file or link; OpenEntryKeys demands this element of directories alone.
    std::optional<EncryptedData> bwdKey;
    if (directory)
    {
        bwdKey = crypto.EncryptSecureString(keys.bwdKey, {keys.fwdKey, iv});
    }
    const EncryptedData parentKey = crypto.EncryptSecureString(parentBwdKey, {keys.bwdKey, iv});
    // Stays an empty buffer for an entry without a link target.
    MutableBuffer linkTarget;
    if (params.linkTarget)
    {
        linkTarget = crypto.EncryptString(*params.linkTarget, {keys.bwdKey, iv}).ciphertext;
    }

    std::optional<MemRange> bwdKeyBytes;
    if (bwdKey)
    {
        bwdKeyBytes = bwdKey->ciphertext.GetMemRange();
    }
    std::vector<KeyValue> records;
    records.emplace_back(NodeKvHelper::FwdBase::MakeKey(params.parentId, hmac.GetMemRange()),
                         MakeFwdValue(FwdValueParams(name.ciphertext.GetMemRange(), linkId, fileId,
                                                     static_cast<std::uint8_t>(params.type),
                                                     fwdKey.ciphertext.GetMemRange(), bwdKeyBytes,
                                                     parentKey.ciphertext.GetMemRange(),
                                                     linkTarget.GetMemRange(), false)));
    // Called after the forward record is in place, which keeps that record first.
    AddCreationRecords(records, created);
    return records;
}

// Rewraps the entry for its new parent and name, while its own two keys, ids and type stay as they
// are. A moved directory's children are wrapped under those unchanged keys and keyed by its
// unchanged link id, so none of their records needs rewriting.
void FileSystemManagerV6Plus::MoveEntry(const MoveEntryParams& params)
{
    FsCryptoContextBase& crypto = Crypto();
    const NodeKvHelper::FwdBase& fwd = Helpers().GetFwdHelper();

    // Everything is read and decrypted before the one batch is built: a move that fails on the
    // way has written nothing.
    const MoveEnd src = NameMoveEnd(params.srcParentId, params.srcName);
    const Tuple srcValue = ReadFwdValue(src.key);

    MutableBuffer encryptedName;
    FileId fileId;
    std::uint8_t typeByte = 0;
    MutableBuffer encryptedFwdKey;
    std::optional<MutableBuffer> encryptedBwdKey;
    MutableBuffer encryptedTarget;
    bool shared = false;
    // The null argument is the stored parent key: it belongs to the old parent and is replaced
    // below.
    fwd.ParseValue(srcValue,
                   FwdEntryCryptoFields(&encryptedName, &fileId, &typeByte, &encryptedFwdKey,
                                        &encryptedBwdKey, nullptr, &encryptedTarget, &shared));
    // The link id stays: from version 11 a directory's children are keyed by it.
    const LinkId linkId = fwd.GetLinkId(srcValue);
    const bool directory = static_cast<FsEntry::Type>(typeByte) == FsEntry::Type::Directory;

    const MoveEnd dst = NameMoveEnd(params.dstParentId, params.dstName);
    const SecureString dstParentBwdKey = crypto.GetBwdCryptoKey(params.dstParentId, FsEntryHints());

    // Opening uses the source's parent key and IV; all encryption further down uses the
    // destination's IV.
    const OpenedEntryKeys keys = OpenEntryKeys(crypto, src.key, directory, encryptedFwdKey,
                                               encryptedBwdKey, src.parentFwdKey, src.iv);
    const SecureString& entryFwdKey = keys.fwdKey;
    const SecureString& entryBwdKey = keys.bwdKey;
    // Without a tag a wrong key decrypts to garbage; re-encrypting garbage keys would lose the
    // entry and, for a directory, everything below it. The stored name is the check.
    CheckNameHmac(crypto.DecryptBlob(encryptedName.GetMemRange(), {entryBwdKey, src.iv}),
                  src.parentFwdKey, src.hmac.GetMemRange());

    const EncryptedData newFwdKey =
        crypto.EncryptSecureString(entryFwdKey, {dst.parentFwdKey, dst.iv});
    std::optional<EncryptedData> newBwdKey;
    std::optional<MemRange> newBwdKeyBytes;
    if (directory)
    {
        // The wrapping key is the same as before, but the IV follows the new name, so this element
        // has to be encrypted again too.
        newBwdKey = crypto.EncryptSecureString(entryBwdKey, {entryFwdKey, dst.iv});
        newBwdKeyBytes = newBwdKey->ciphertext.GetMemRange();
    }
    const EncryptedData newParentKey =
        crypto.EncryptSecureString(dstParentBwdKey, {entryBwdKey, dst.iv});
    const EncryptedData newName = crypto.EncryptString(dst.name, {entryBwdKey, dst.iv});
    // Same key, new IV: the target's text does not change, yet its old ciphertext could not be
    // read with the IV of the new name.
    const MutableBuffer newTarget =
        ReencryptField(encryptedTarget.GetMemRange(), entryBwdKey, src.iv, dst.iv);
    const Tuple value = MakeFwdValue(
        FwdValueParams(newName.ciphertext.GetMemRange(), linkId, fileId, typeByte,
                       newFwdKey.ciphertext.GetMemRange(), newBwdKeyBytes,
                       newParentKey.ciphertext.GetMemRange(), newTarget.GetMemRange(), shared));

    const auto batch = GetStore().CreateWriteBatch();
    // The replaced entry's forward record is the destination key, which the put below
    // overwrites in the same batch; a replaced directory's children go with it. An entry never
    // replaces itself (a rename that only changes letter case names the same record).
    if (!params.replacedId.IsNil() && params.replacedId != linkId)
    {
        batch->Delete(dst.key);
        // Other entry types have no children, so deleting their forward record is enough.
        if (params.replacedType == FsEntry::Type::Directory)
        {
            AddChildrenDeletion(*batch, params.replacedId);
        }
    }
    // When both names lead to the same record, the put alone replaces it. Otherwise the old record
    // has to go, or the entry would be listed under both names.
    if (ConstTuple(src.key).Compare(dst.key) != 0)
    {
        batch->Delete(src.key);
    }
    batch->Put(dst.key, value);
    GetStore().Commit(batch);
}

// The parent is not needed, because the context finds the backward key from the entry's link id.
SecureString FileSystemManagerV6Plus::GetNameCryptoKey(const LinkId& entry, const LinkId&,
                                                       const FsEntryHints& hints)
{
    return Crypto().GetBwdCryptoKey(entry, hints);
}

SecureString FileSystemManagerV6Plus::GetEntryCryptoKey(const LinkId& entry, const LinkId&)
{
    return Crypto().GetBwdCryptoKey(entry, FsEntryHints());
}

// Works from one record plus the parent's forward key. Each output pointer may be null when the
// caller does not want that value.
void FileSystemManagerV6Plus::TryGetDecryptedEntryInfo(const ConstTuple& key,
                                                       const ConstTuple& value, FsEntry::Type* type,
                                                       FileId* parentId, FileId* entryId,
                                                       std::string* name)
{
    FsCryptoContextBase& crypto = Crypto();
    FileId parent;
    MutableBuffer hmac;
    NodeKvHelper::FwdBase::ParseKey(key, &parent, &hmac);
    if (parentId != nullptr)
    {
        *parentId = parent;
    }
    // The IV is not stored as a field: it is derived again from the HMAC in the record's key, just
    // as it was when the record was written.
    const std::string iv = MakeNameIv(hmac.GetMemRange());

    MutableBuffer encryptedName;
    FileId file;
    std::uint8_t typeByte = 0;
    MutableBuffer encryptedFwdKey;
    std::optional<MutableBuffer> encryptedBwdKey;
    Helpers().GetFwdHelper().ParseValue(
        value, FwdEntryCryptoFields(&encryptedName, &file, &typeByte, &encryptedFwdKey,
                                    &encryptedBwdKey, nullptr, nullptr, nullptr));
    if (entryId != nullptr)
    {
        *entryId = file;
    }
    if (type != nullptr)
    {
        *type = static_cast<FsEntry::Type>(typeByte);
    }
    const SecureString parentFwdKey = crypto.GetFwdCryptoKey(parent);
    const OpenedEntryKeys keys =
        OpenEntryKeys(crypto, key, static_cast<FsEntry::Type>(typeByte) == FsEntry::Type::Directory,
                      encryptedFwdKey, encryptedBwdKey, parentFwdKey, iv);
    // Decrypted even if the caller wants no name, since the HMAC check below needs the clear text.
    std::string decrypted = crypto.DecryptBlob(encryptedName.GetMemRange(), {keys.bwdKey, iv});
    if (name != nullptr)
    {
        *name = decrypted;
    }
    CheckNameHmac(decrypted, parentFwdKey, hmac.GetMemRange());
}
