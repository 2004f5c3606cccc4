#include "Metadata/V4/FileSystemManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleWriteBatch.h"
#include "Metadata/CreationCommit.h"
#include "Metadata/FileIdGeneratorBase.h"
#include "Metadata/FsCryptoContextBase.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/NameIv.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <cstdint>
#include <optional>

namespace V4 {

FsManager::EntryKey FileSystemManager::Create(const CreateEntryParams& params)
{
    return ProfiledCreate("V4::FileSystemManager::Create", params);
}

FsManager::EntryKey FileSystemManager::DoCreate(const CreateEntryParams& params)
{
    FsCryptoContextBase& crypto = Crypto();
    FsManager::EntryKey created;
    created.fileId = params.explicitId
                         ? *params.explicitId
                         : Generator().GenerateFileId(::EntryKey{params.parentId, params.name});
    created.linkId = created.fileId;
    created.type = params.type;
    created.fwdKey = crypto.GenerateKey();

    const SecureString parentKey = crypto.GetFwdCryptoKey(params.parentId);
    const MutableBuffer hmac = crypto.ComputeNameHmac(params.name, parentKey);
    const std::string iv = MakeNameIv(hmac.GetMemRange());
    const EncryptedData name = crypto.EncryptString(params.name, {parentKey, iv});
    const EncryptedData wrappedKey = crypto.EncryptSecureString(created.fwdKey, {parentKey, iv});
    MutableBuffer target;
    if (params.linkTarget)
    {
        target = crypto.EncryptString(*params.linkTarget, {created.fwdKey, iv}).ciphertext;
    }
    const Tuple value = Helpers().GetFwdHelper().MakeValue(V4::FwdValueParams(
        name.ciphertext.GetMemRange(), created.fileId, static_cast<std::uint8_t>(params.type),
        wrappedKey.ciphertext.GetMemRange(), target.GetMemRange(), false));

    const auto batch = GetStore().CreateWriteBatch();
    if (params.type == FsEntry::Type::Directory)
    {
        // Held locally from the start: a lookup of an absent child needs no trip to the hub.
        batch->AddRange(NodeKvHelper::FwdBase::MakeDirEntriesRange(created.fileId));
    }
    const Tuple fwdKey = NodeKvHelper::FwdBase::MakeKey(params.parentId, hmac.GetMemRange());
    const auto holder = [&] { return TypeOfName(*this, params.parentId, params.name); };
    if (params.refuseTakenName && !batch->RequireAbsent(fwdKey))
    {
        if (const std::optional<FsEntry::Type> taken = holder())
        {
            ThrowNameTaken(*taken);
        }
    }
    batch->Put(fwdKey, value);
    CommitCreation(GetStore(), batch, holder);
    return created;
}

void FileSystemManager::MoveEntry(const MoveEntryParams& params)
{
    FsCryptoContextBase& crypto = Crypto();

    const MoveEnd src = NameMoveEnd(params.srcParentId, params.srcName);
    const Tuple srcValue = ReadFwdValue(src.key);
    MutableBuffer encryptedName;
    FileId fileId;
    std::uint8_t typeByte = 0;
    MutableBuffer wrappedKey;
    MutableBuffer encryptedTarget;
    bool shared = false;
    Helpers().GetFwdHelper().ParseValue(
        srcValue, V4::FwdEntryCryptoFields(&encryptedName, &fileId, &typeByte, &wrappedKey,
                                           &encryptedTarget, &shared));
    // Without a tag a wrong key decrypts to garbage; re-wrapping a garbage key would lose the
    // entry and, for a directory, everything below it. The stored name is the check.
    CheckNameHmac(crypto.DecryptBlob(encryptedName.GetMemRange(), {src.parentFwdKey, src.iv}),
                  src.parentFwdKey, src.hmac.GetMemRange());
    const SecureString entryKey =
        crypto.DecryptKey(wrappedKey.GetMemRange(), {src.parentFwdKey, src.iv});

    const MoveEnd dst = NameMoveEnd(params.dstParentId, params.dstName);

    const EncryptedData newName = crypto.EncryptString(dst.name, {dst.parentFwdKey, dst.iv});
    const EncryptedData newWrappedKey =
        crypto.EncryptSecureString(entryKey, {dst.parentFwdKey, dst.iv});
    const MutableBuffer newTarget =
        ReencryptField(encryptedTarget.GetMemRange(), entryKey, src.iv, dst.iv);
    const Tuple value = Helpers().GetFwdHelper().MakeValue(V4::FwdValueParams(
        newName.ciphertext.GetMemRange(), fileId, typeByte, newWrappedKey.ciphertext.GetMemRange(),
        newTarget.GetMemRange(), shared));

    const auto batch = GetStore().CreateWriteBatch();
    // The replaced entry goes in the move's own batch: committed apart, a move that then failed
    // would leave the destination name gone and the source where it was. Its forward record is
    // usually the destination key, and the batch keeps the last operation of a key, so the
    // deletions go first. An entry never replaces itself (a rename that only changes letter case
    // names the same record), or its own children would go.
    if (!params.replacedId.IsNil() && params.replacedId != fileId)
    {
        AddEntryDeletion(*batch, params.replacedId, params.replacedType);
    }
    if (ConstTuple(src.key).Compare(dst.key) != 0)
    {
        batch->Delete(src.key);
    }
    batch->Put(dst.key, value);
    GetStore().Commit(batch);
}

SecureString FileSystemManager::GetNameCryptoKey(const LinkId&, const LinkId& parent,
                                                 const FsEntryHints&)
{
    return Crypto().GetFwdCryptoKey(parent);
}

SecureString FileSystemManager::GetEntryCryptoKey(const LinkId& entry, const LinkId&)
{
    return Crypto().GetFwdCryptoKey(entry);
}

void FileSystemManager::TryGetDecryptedEntryInfo(const ConstTuple& key, const ConstTuple& value,
                                                 FsEntry::Type* type, FileId* parentId,
                                                 FileId* entryId, std::string* name)
{
    GetFsEntryInfo(key, value, type, parentId, entryId, name);
}

} // namespace V4
